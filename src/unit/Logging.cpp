// How a unit reports what it does: the current message and its history, the HistoryLog
// table, the AlarmLog table and the "torv.log" text file; and the state setter, since every
// state change is logged and alarm states start the alarm policy.
#include "db/CommonServices.h"
#include "db/DataMod.h"
#include "db/DbAccess.h"
#include "jobs/JobInfo.h"
#include "platform/Paths.h"
#include "platform/System.h"
#include "platform/Text.h"
#include "platform/TimeText.h"
#include "unit/Locks.h"
#include "unit/OrvInst.h"

#include <cstdio>
#include <exception>

namespace zv {

namespace {

constexpr size_t kLargeMessageLength = 150;
constexpr int kFlashSeconds = 5;
constexpr const char* kLogFileName = "torv.log";
constexpr const char* kLargeMessageMark = "[LARGE MESSAGE]";
constexpr const char* kClearedText = "(last state cleared)";
constexpr const char* kUnknownAlarm = "Unknown alarm";

// Two units may write the log at the same moment; one writer at a time keeps every line.
std::mutex logFileMutex;

std::string CodeText(int code, const std::string& text) {
  return std::to_string(code) + " - " + text;
}

bool IsAlarmState(uint8_t state) {
  return state == StateCode(TProcessState::MachineError) ||
         state == StateCode(TProcessState::SystemError) ||
         state == StateCode(TProcessState::ExternalControlError);
}

std::string LogFilePath() {
  std::string folder;
  try {
    folder = DM().CellDataFolder();
  } catch (const EDatabaseError&) {
    // No data module (a tool or a test without one): the configured data path still is
    // the cell's folder.
  }
  if (folder.empty()) folder = GetDataPath();
  return JoinPath(folder, kLogFileName);
}

}  // namespace

// --- messages and history -------------------------------------------------------------------

void TOrvInst::LogMessage(const std::string& text, bool historyOnly) {
  const std::string current = Status->Message(0);
  // The messages are kept cut: a long text is compared as it is kept.
  const std::string shown = text.substr(0, kMessageLength);
  if (shown == current) return;
  // A unit that alternates between two messages would otherwise fill the history with them.
  if (shown == Status->Message(1) && shown == Status->Message(3) && Status->Message(2) == current)
    return;
  if (!historyOnly) {
    Status->PushMessage(text);
    Updates->MessageChanged = true;
  }
  if (!text.empty()) {
    std::string logged = ReplaceAll(text, "\x03", "[ETX]");
    logged = ReplaceAll(logged, "\n", "[LF]");
    logged = ReplaceAll(logged, "\r", "[CR]");
    WriteHistory(THistoryKind::Message, logged);
  }
  StatusDirty = true;
}

bool TOrvInst::CanWriteHistory() const {
  if (StopRequested.load()) return false;
  if (const TDatabase* own = ThreadDatabase()) return own->Connected();
  try {
    return DM().Opened();
  } catch (const EDatabaseError&) {
    return false;
  }
}

void TOrvInst::WriteHistory(THistoryKind kind, const std::string& text) {
  if (!CanWriteHistory()) return;
  std::string logged = text.empty() ? std::string(kClearedText) : text;
  logged = ReplaceAll(logged, "\n", "[LF]");
  logged = ReplaceAll(logged, "\r", "[CR]");
  logged = ReplaceAll(logged, std::string(1, '\0'), "[NULL]");
  // Two single quotes in a row are stored as one double quote; a lone single quote stays
  // as it is, since the value is bound and needs no escaping.
  logged = ReplaceAll(logged, "''", "\"");

  try {
    TDbLease lease = LeaseDatabase();
    TDatabase& db = lease.Db();
    bool started = false;
    try {
      // The write lock first (an immediate transaction, or the caller's own): the history
      // lock is never held while waiting for the database, so a thread that logs inside
      // its own transaction cannot make another unit's row wait out the busy time-out.
      if (!db.InTransaction()) {
        db.StartTransaction();
        started = true;
      }
      // Under a savepoint: a history row that cannot be written must not take the caller's
      // transaction with it.
      RunUnderSavepoint(db, [&] {
        int64_t largeMessage = 0;
        int64_t millisecondValue = 0;
        const TDateTime now = Now();
        {
          std::lock_guard historyLock(HistoryLock());
          if (logged.size() > kLargeMessageLength) {
            db.Execute("insert into LargeMessage (Large_Text) values(?)", {logged});
            largeMessage = db.LastInsertId();
            logged = kLargeMessageMark;
          }
          const auto millisecond = static_cast<int16_t>(DecodeDateTime(now).Millisecond);
          millisecondValue = millisecond;
          if (millisecond != HistoryMillisecond) {
            HistoryMillisecond = millisecond;
            HistorySequence = 0;
          } else {
            ++HistorySequence;
            millisecondValue = int64_t{HistoryMillisecond} + HistorySequence;
          }
        }
        db.Execute("insert into HistoryLog values(?, ?, ?, ?, ?, ?, ?, ?)",
                   {DateText(now), TimeText(now), millisecondValue, int64_t{Cell()},
                    int64_t{Unit()}, int64_t{static_cast<uint8_t>(kind)}, logged, largeMessage});
      });
      if (started) db.Commit();
    } catch (...) {
      if (started) {
        try {
          db.Rollback();
        } catch (...) {
          // The history is best effort; the connection reports its own state next time.
        }
      }
    }
  } catch (...) {
    // No connection for this thread: the history entry is dropped, never the caller's work.
  }
}

void TOrvInst::SetRobotText(const std::string& text) {
  if (!Status->StoreRobotText(text)) return;
  WriteHistory(THistoryKind::RobotText, text);
  Updates->StateChanged = true;
  StatusDirty = true;
}

void TOrvInst::SetFlashText(const std::string& text) {
  Status->StoreFlashText(text, Now());
  Updates->MessageChanged = true;
}

void TOrvInst::ExpireFlashText() {
  if (Status->ExpireFlashText(Now(), kFlashSeconds)) Updates->MessageChanged = true;
}

// --- statement executor and text log --------------------------------------------------------

std::string TOrvInst::ExecSql(const std::string& sql, const std::vector<TValue>& params) {
  std::string error;
  try {
    TDbLease lease = LeaseDatabase();
    error = ExecuteStatement(lease.Db(), sql, params);
  } catch (const EDatabaseError&) {
    WriteLogFile("SQL: " + sql + " - No database object");
    return "No database object";
  }
  // Only the statement text is logged: bound values may hold settings that stay private.
  if (!error.empty()) WriteLogFile("SQL: " + sql + "\r\nException: " + error);
  return error;
}

bool TOrvInst::WriteLogFile(const std::string& text) noexcept {
  try {
    const std::string stamp = DateTimeText(Now());
    const std::string line =
        (Session ? stamp + ": " + SessionName() + " - " + text : stamp + ": " + text) + kLineEnd;
    const std::string path = LogFilePath();

    std::lock_guard lock(logFileMutex);
    std::FILE* file = std::fopen(path.c_str(), "ab");
    if (!file) return false;
    const bool written =
        std::fwrite(line.data(), 1, line.size(), file) == line.size() && std::fflush(file) == 0;
    const bool closed = std::fclose(file) == 0;
    return written && closed;
  } catch (...) {
    // The log file is the last resort: when it fails too there is nowhere left to tell.
    return false;
  }
}

bool TOrvInst::GetCellMode() {
  TDbLease lease = LeaseDatabase();
  return CellModeIsManual(ReadCellMode(lease.Db(), Cell()));
}

// --- state setter and alarms ----------------------------------------------------------------

void TMachineInst::SetState(uint8_t state, int code, const std::string& text) {
  const uint8_t machineError = StateCode(TProcessState::MachineError);
  const uint8_t systemError = StateCode(TProcessState::SystemError);
  // A machine alarm always lands in 14; deciding that before the same-state test keeps a
  // repeated request (the alarm policy's own) from logging the state twice.
  const bool machineAlarm = state == machineError && IsMachineAlarm(code);
  if (machineAlarm) state = systemError;

  const uint8_t current = State();
  // In 14 a new machine alarm enters 14 afresh (logged, shown and handled); the alarm
  // already current changes nothing.
  if (state == current && !(machineAlarm && code != MStatus().LastAlarmCode.load())) return;
  if (current == systemError && state == StateCode(TProcessState::WaitingForAlarmClear)) return;
  if (current == StateCode(TProcessState::Held) && state != StateCode(TProcessState::Done)) return;

  if (MProperties().MdcSwitches[static_cast<size_t>(TMdcSwitch::Logon)]) {
    if (state == StateCode(TProcessState::Initializing)) MdcSend(kMdcLogonStart, Job.get());
    if (state == StateCode(TProcessState::Offline)) MdcSend(kMdcLogonEnd, Job.get());
  }

  std::string alarmText = text;
  if (state == StateCode(TProcessState::Loading)) {
    alarmText.clear();
  } else if (state == StateCode(TProcessState::Ready)) {
    if (!MStatus().RobotInMachine && MValues().AccessOK) SetRobotText("");
    MRequests().LookForJob = true;
  } else if (state == StateCode(TProcessState::Offline)) {
    LogMessage("");
  }

  if (state == StateCode(TProcessState::Ready) && MProperties().StressTest)
    state = StateCode(TProcessState::StressTesting);

  MStatus().State = state;
  WriteHistory(THistoryKind::StateChange, StateText());

  // The windows must learn of the new state even when the alarm policy fails below.
  struct TAnnounce {
    TMachineInst& Inst;
    ~TAnnounce() {
      Inst.MUpdates().StateChanged = true;
      Inst.StatusDirty = true;
      Inst.MRequests().RecomputeLight = true;
    }
  } announce{*this};

  if (IsAlarmState(state)) {
    if (alarmText.empty()) alarmText = kUnknownAlarm;
    MStatus().StoreAlarmText(alarmText);
    LogMessage(CodeText(code, alarmText));
    HandleAlarm(code, alarmText);
  }
}

void TMachineInst::SetSimpleState(uint8_t state) {
  const uint8_t current = State();
  if (state == current) return;
  // Sending files ends only in "files sent".
  if (current == StateCode(TProcessState::SendingFiles) &&
      state != StateCode(TProcessState::FilesSent))
    return;
  MStatus().State = state;
  WriteHistory(THistoryKind::StateChange, StateText());
  MUpdates().StateChanged = true;
  StatusDirty = true;
  MRequests().RecomputeLight = true;
}

TAlarmAction TMachineInst::AlarmAction(int code) {
  const bool attended = !GetCellMode();
  TDbLease local = DM().LeaseLocalDatabase();
  TQuery q(local.Db(), "select Attended, Unattended from Actions where Number = ?",
           {int64_t{code}});
  if (!q.Open()) return TAlarmAction::RecordAndStop;
  return static_cast<TAlarmAction>(q.FieldByName(attended ? "Attended" : "Unattended").AsInteger());
}

void TMachineInst::HandleAlarm(int code, const std::string& text) {
  // The actions may end the current job: under the lock, like every job end.
  std::lock_guard lock(InstanceLock());
  // The number is current from here on: the MDC events carry it, and the action's own
  // state change finds the alarm already handled.
  const int32_t previous = MStatus().LastAlarmCode.exchange(code);
  if (previous == code) {
    // An alarm that repeats is handled once; only a record that failed the first time is
    // written now.
    if (alarmRecordOwed_ == code) {
      WriteAlarmRecord(code, text, Job.get());
      alarmRecordOwed_ = 0;
    }
    return;
  }
  alarmRecordOwed_ = 0;

  // Any failure before or in the action puts the previous number back, so that the
  // machine's repeat is handled again.
  auto restorePrevious = [&] {
    int32_t expected = code;
    MStatus().LastAlarmCode.compare_exchange_strong(expected, previous);
  };
  TAlarmAction action = TAlarmAction::RecordAndStop;
  try {
    action = AlarmAction(code);
  } catch (...) {
    restorePrevious();
    throw;
  }
  if (action == TAlarmAction::Ignore) return;

  // A record that cannot be written must not cost the reaction: the unit would run on
  // while its machine stands in alarm.
  std::exception_ptr recordFailure;
  try {
    RecordAlarm(code, text, Job.get());
  } catch (...) {
    recordFailure = std::current_exception();
  }
  try {
    RunAlarmAction(action, code, text);
  } catch (...) {
    restorePrevious();
    throw;
  }
  if (recordFailure) {
    // The machine's repeat of this number writes the record; the failure is the beat's.
    alarmRecordOwed_ = code;
    std::rethrow_exception(recordFailure);
  }
}

void TMachineInst::RunAlarmAction(TAlarmAction action, int code, const std::string& text) {
  if (action == TAlarmAction::RecordAndStop) {
    if (IsMachineAlarm(code)) {
      AbortCurrentJob(code, text);
      SetState(StateCode(TProcessState::MachineError), code, text);
    } else {
      SetState(StateCode(TProcessState::WaitingForAlarmClear), code, text);
    }
  } else if (action == TAlarmAction::RecordAbortAndGoOn) {
    // Straight to Ready: the job ends as failed and the unit looks for the next one.
    AbortCurrentJob(code, text, true);
    SetState(StateCode(TProcessState::Ready));
    MRequests().LookForJob = true;
  }
}

std::string TMachineInst::RecordAlarm(int code, const std::string& text, TJobInfo* job) {
  std::string display;
  if (MProperties().DisplayNumber > 0) {
    display = CodeText(code, text);
    if (job) job->AppendError(display);
  }
  WriteAlarmRecord(code, text, job);
  return display;
}

void TMachineInst::WriteAlarmRecord(int code, const std::string& text, const TJobInfo* job) {
  const int16_t displayNumber = MProperties().DisplayNumber;
  const std::string stamp = DateTimeText(Now());
  {
    TDbLease lease = LeaseDatabase();
    TDatabase& db = lease.Db();
    // Once per code and second for each machine: another unit's alarm of the same code in
    // the same second is its own.
    TQuery count(db,
                 "select count(*) from AlarmLog where TS_Alarm = ? and Alarm_Code = ? and "
                 "Cell_Number = ? and Machine_Number = ?",
                 {stamp, int64_t{code}, int64_t{Cell()}, int64_t{displayNumber}});
    count.Open();
    if (count.Field(0).AsInteger() == 0) {
      // Under a savepoint: a failing alarm row leaves the caller's transaction usable.
      RunUnderSavepoint(db, [&] {
        db.Execute(
            "insert into AlarmLog (TS_Alarm, Alarm_Code, Alarm_Text, Cell_Number, "
            "Machine_Number) values(?, ?, ?, ?, ?)",
            {stamp, int64_t{code}, Trim(text), int64_t{Cell()}, int64_t{displayNumber}});
      });
    }
  }
  // The stop event goes with the record: a record still owed sends it when it is written.
  if (MProperties().MdcSwitches[static_cast<size_t>(TMdcSwitch::Downtime)])
    MdcSend(kMdcMachineStart, job);
}

}  // namespace zv
