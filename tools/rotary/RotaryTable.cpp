// The stand-in's tables: states, timings, settings and the call log.
#include "RotaryTable.h"

#include "platform/IniFile.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "platform/TimeText.h"

#include <zorvane/Indexer.h>

#include <cmath>
#include <fstream>

namespace zv::rotary {

namespace {

// Settings and Control values above one day are refused by ParseSeconds.
constexpr double kMaxSeconds = 24.0 * 60 * 60;

// Formats the cell and unit as they appear in each logged call, e.g. 3 and 1 give "3, 1".
std::string Args(int32_t cell, int32_t unit) {
  return std::to_string(cell) + ", " + std::to_string(unit);
}

}  // namespace

// Rejects NaN, infinities, negatives and anything above a day. On failure `seconds` is left as it
// was, so the caller's current value stays in force.
bool ParseSeconds(const std::string& text, double& seconds) {
  const std::optional<double> value = ParseFloat(text);
  if (!value || !std::isfinite(*value) || *value < 0 || *value > kMaxSeconds) return false;
  seconds = *value;
  return true;
}

void TRotaryStandIn::Initialize(const std::string& libraryFolder, const std::string& cellDataFolder,
                                int32_t hostValue) {
  // The settings are read before the lock is taken; only the assignments and the log line run
  // under mutex_.
  const TIniFile ini(JoinPath(libraryFolder, kSettingsFile));
  std::lock_guard lock(mutex_);
  // A setting that is not a number of seconds keeps its default.
  ParseSeconds(ini.ReadString(kSettingsSection, "ConnectSeconds", ""), connectSeconds_);
  ParseSeconds(ini.ReadString(kSettingsSection, "TurnSeconds", ""), turnSeconds_);
  // Log writes nothing until logPath_ is set here, so calls made before Initialize leave no line.
  logPath_ = JoinPath(cellDataFolder, kLogFile);
  Log("Initialize(" + libraryFolder + ", " + cellDataFolder + ", " + std::to_string(hostValue) +
      ") ConnectSeconds " + std::to_string(connectSeconds_) + ", TurnSeconds " +
      std::to_string(turnSeconds_));
}

// Replaces any existing entry with a fresh Online table, dropping a fault, a countdown under way
// and the last logged answer.
void TRotaryStandIn::CreateInstance(int32_t cell, int32_t unit) {
  std::lock_guard lock(mutex_);
  Table(cell, unit) = TTable{ZV_INDEXER_ONLINE};
  Log("CreateInstance(" + Args(cell, unit) + ")");
}

void TRotaryStandIn::SetRobotHandle(int32_t cell, int32_t unit, intptr_t robotModule) {
  std::lock_guard lock(mutex_);
  Log("SetRobotHandle(" + Args(cell, unit) + ", " + (robotModule != 0 ? "set" : "none") + ")");
}

void TRotaryStandIn::Connect(int32_t cell, int32_t unit) {
  std::lock_guard lock(mutex_);
  TTable& table = Table(cell, unit);
  // A table already Initializing keeps its first Due, so repeated Connect calls do not push
  // readiness back. A Ready, Indexing or faulted table is left as it is.
  if (table.State == ZV_INDEXER_OFFLINE || table.State == ZV_INDEXER_ONLINE ||
      table.State == ZV_INDEXER_DISCONNECTED) {
    table.State = ZV_INDEXER_INITIALIZING;
    table.Due = After(connectSeconds_);
  }
  Log("Connect(" + Args(cell, unit) + ")");
}

void TRotaryStandIn::Disconnect(int32_t cell, int32_t unit) {
  std::lock_guard lock(mutex_);
  // Any state is overwritten, including a fault, so Disconnect followed by Connect also clears a
  // fault.
  Table(cell, unit).State = ZV_INDEXER_DISCONNECTED;
  Log("Disconnect(" + Args(cell, unit) + ")");
}

uint8_t TRotaryStandIn::GetStatus(int32_t cell, int32_t unit) {
  std::lock_guard lock(mutex_);
  TTable& table = Table(cell, unit);
  // Due is checked once, before either change. Only the state under way (Initializing or Indexing)
  // is moved on by it.
  const bool due = TClock::now() >= table.Due;
  if (table.State == ZV_INDEXER_INITIALIZING && due) table.State = ZV_INDEXER_READY;
  if (table.State == ZV_INDEXER_INDEXING && due) table.State = ZV_INDEXER_INDEXED;
  const uint8_t answer = table.State;
  // "Table indexed" is told once: the table is ready for the next job after that.
  if (answer == ZV_INDEXER_INDEXED) table.State = ZV_INDEXER_READY;
  // The module asks every beat: only a changed answer is worth a line.
  if (answer != table.LastAnswer) {
    // LastAnswer starts at 0xFF, which is none of the states set in this file, so the first answer
    // of each table is always logged.
    table.LastAnswer = answer;
    Log("GetStatus(" + Args(cell, unit) + ") = " + std::to_string(answer));
  }
  return answer;
}

void TRotaryStandIn::IndexTable(int32_t cell, int32_t unit, int32_t pallet, int32_t job) {
  std::lock_guard lock(mutex_);
  TTable& table = Table(cell, unit);
  // Every state except a fault starts a turn, including Offline and Disconnected. The call is
  // logged even when a faulted table ignores it.
  if (table.State != ZV_INDEXER_CONTROL_ERROR) {
    table.State = ZV_INDEXER_INDEXING;
    table.Due = After(turnSeconds_);
  }
  Log("IndexTable(" + Args(cell, unit) + ", " + std::to_string(pallet) + ", " +
      std::to_string(job) + ")");
}

void TRotaryStandIn::RobotSignalChanged(int32_t cell, int32_t unit, int32_t signal, uint8_t flag,
                                        uint8_t state) {
  std::lock_guard lock(mutex_);
  Log("RobotSignalChanged(" + Args(cell, unit) + ", " + std::to_string(signal) + ", " +
      std::to_string(flag) + ", " + std::to_string(state) + ")");
}

void TRotaryStandIn::ShowDialog(int32_t cell, int32_t unit) {
  std::lock_guard lock(mutex_);
  Log("ShowDialog(" + Args(cell, unit) + ")");
}

bool TRotaryStandIn::Control(int32_t cell, int32_t unit, const std::string& key,
                             const std::string& value) {
  std::lock_guard lock(mutex_);
  bool known = true;
  // Fault and Clear change only this unit's table, creating it if needed. The two seconds keys
  // change the shared timings used by later Connect and IndexTable calls.
  if (key == "Fault") {
    Table(cell, unit).State = ZV_INDEXER_CONTROL_ERROR;
  } else if (key == "Clear") {
    Table(cell, unit).State = ZV_INDEXER_READY;
  } else if (key == "ConnectSeconds") {
    known = ParseSeconds(value, connectSeconds_);
  } else if (key == "TurnSeconds") {
    known = ParseSeconds(value, turnSeconds_);
  } else {
    known = false;
  }
  Log("Control(" + Args(cell, unit) + ", " + key + ", " + value + ")" + (known ? "" : " refused"));
  return known;
}

TRotaryStandIn::TTable& TRotaryStandIn::Table(int32_t cell, int32_t unit) {
  // operator[] creates a default table (State 0, Due at the clock's epoch) for a unit that was
  // never created.
  return tables_[{cell, unit}];
}

void TRotaryStandIn::Log(const std::string& text) {
  if (logPath_.empty()) return;  // not initialised: nowhere to write
  // The file is opened and closed on each call in append mode, so lines from every unit land in
  // one file in call order.
  std::ofstream log(logPath_, std::ios::app | std::ios::binary);
  // One call, one line, whatever the texts it was given hold.
  log << DateTimeText(Now()) << " " << ReplaceAll(ReplaceAll(text, "\r", "[CR]"), "\n", "[LF]")
      << "\n";
}

TRotaryStandIn::TClock::time_point TRotaryStandIn::After(double seconds) {
  // Fractional seconds become clock ticks, e.g. 0.2 gives now plus 200 ms; duration_cast truncates
  // any remainder below one tick.
  return TClock::now() +
         std::chrono::duration_cast<TClock::duration>(std::chrono::duration<double>(seconds));
}

}  // namespace zv::rotary
