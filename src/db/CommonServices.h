// Small shared services: where programs and data live, the demonstration override, cell
// options, the cell's logged-on user and console rights, ping, a message-pumping wait, the
// tokenizer and the SQL date-time value.
#pragma once

#include "db/Database.h"
#include "platform/Clock.h"

#include <cstdint>
#include <optional>
#include <string>

namespace zv {

// The base folder with a trailing separator, then "ORV" and a separator.
std::string GetProgramPath();
// "Data Path" of [Override] in the program path's "ORV.ini" when set, else the program
// path; always with a trailing separator.
std::string GetDataPath();
// "Demo" of [Override] in the program path's "ORV.ini"; false without the file.
bool IsDemoOverride();
// A secret setting: [Security] of "ORV.ini", else the environment variable, else `def`.
// Secrets are never logged or shown.
std::string GetSecret(const std::string& key, const char* envName, const std::string& def);
// The key of the cell database ("Cell Database Key" / ZORVANE_CELL_DB_KEY).
std::string CellDatabaseKey();
// Where the cell database is, for the module, the cell host, the robot and the viewer:
// [Database] of "ORV.ini" (then the environment) picks the engine. SQLCipher opens `file`
// with the cell key; PostgreSQL the server that "Host", "Port", "Name", "User", "TLS Mode"
// and "TLS Root Certificate" name (ZORVANE_PG_HOST, _PORT, _DATABASE, _USER, _SSLMODE), with
// the password "Database Password" of [Security] (ZORVANE_PG_PASSWORD). A setting that
// cannot be used (an unknown engine, a bad port) raises EDatabaseError naming it.
TDatabaseParams CellDatabaseSettings(const std::string& file, bool create = false);

bool GetOption(TDatabase& db, int optionNumber);
// Cell modes of the cell's CellStatus row (unit 0) that the units act on.
inline constexpr int64_t kCellModeManual = 4;
inline constexpr int64_t kCellModeAutomatic = 5;
inline constexpr int64_t kCellModeAutomaticManual = 6;  // counts as both
// The cell's mode from its CellStatus row (unit 0); none without exactly one such row.
std::optional<int64_t> ReadCellMode(TDatabase& db, int cell);
// The cell is attended by hand (alarms use their "Unattended" action then).
inline bool CellModeIsManual(std::optional<int64_t> mode) {
  return mode == kCellModeManual || mode == kCellModeAutomaticManual;
}
// Units may take jobs from the queue.
inline bool CellModeTakesJobs(std::optional<int64_t> mode) {
  return mode == kCellModeAutomatic || mode == kCellModeAutomaticManual;
}
// The user logged on at `computer` according to the cell status block; "" when none.
std::string GetCellUser(TDatabase& db, const std::string& computer);
// Console rights of a user: the value when exactly one Users row matches, else 0.
int16_t GetUserConsole(TDatabase& db, const std::string& userName);

// Pings an address once and answers the ping program's output, or "Error attempting to
// ping" when it cannot run. An empty address pings 127.0.0.1; an address that could be
// read as an option or holds blanks or control characters is refused.
std::string Ping(const std::string& address);

// Waits `ms` in steps of 50 ms, letting window messages run after each step; below 50 it
// does not wait.
void Wait(int ms);

// The tokenizer: GetFirstToken stores text and separator and returns the first token;
// GetNextToken the next one. An empty token ends a caller's loop. Each caller has its own
// tokenizer, so one loop never disturbs another.
class TTokenizer {
public:
  std::string GetFirstToken(const std::string& text, const std::string& separator);
  std::string GetNextToken();

private:
  std::string text_;
  std::string separator_;
};

// "NULL" for a date-time of exactly 0, else the quoted system date-time text (for logs
// and texts); SqlDateTimeValue is the value to bind for the same meaning.
std::string SqlDateTime(TDateTime t);
TValue SqlDateTimeValue(TDateTime t);

template <typename T>
T IfThen(bool condition, const T& ifTrue, const T& ifFalse) {
  return condition ? ifTrue : ifFalse;
}

}  // namespace zv
