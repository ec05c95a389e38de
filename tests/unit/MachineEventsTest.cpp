// What the unit makes of its machine, as one table: a starting state (and job), what the
// link reports or which check the cycle asks for, what the machine's last report says, and
// the state, posts, alarms, job and flags that follow. The link itself is a fake that
// answers the report and whether the lines are read; the link's own rules (bytes, report
// fields, timers, writes) are tested in tests/comm.
#include "unit/CycleFixture.h"

#include <optional>
#include <utility>

namespace zv::test {
namespace {

using S = TProcessState;
using K = TMachineEvent::TKind;
using C = TMachineCommand;

// A machine link that answers what the unit reads of it as the row says.
class TReportingComm : public TRecordingComm {
public:
  using TRecordingComm::TRecordingComm;
  TMachineReport Report() const override { return Reported; }
  bool Listening() const override { return Heard; }
  void NoteProgramResumed() override { Calls.emplace_back("NoteProgramResumed"); }

  TMachineReport Reported;
  bool Heard = true;
};

// One thing the unit is given: an event of its link, or a check the cycle makes.
struct TInput {
  enum class TKind : uint8_t { Event, CheckMachineStatus, WaitForMachine, Step };
  TKind Kind = TKind::Event;
  TMachineEvent Event{K::Alarm};
};

TInput On(K kind, std::string text = {}, int number = 0) {
  return {TInput::TKind::Event, TMachineEvent(kind, std::move(text), number)};
}
TInput Message(int number, const char* gravity, const char* text, bool startTaken = false) {
  TInput input = On(K::MachineMessage, text, number);
  input.Event.Gravity = gravity;
  input.Event.StartTaken = startTaken;
  return input;
}
TInput Finished(C command) { return {TInput::TKind::Event, TMachineEvent::Finished(command)}; }
TInput Refused(C command, int code, const char* text) {
  return {TInput::TKind::Event, TMachineEvent::Finished(command, true, code, text)};
}
const TInput kCheckStatus{TInput::TKind::CheckMachineStatus};
const TInput kWait{TInput::TKind::WaitForMachine};
const TInput kStep{TInput::TKind::Step};

// The unit's job before the inputs: none, assigned, its program started (the start time
// set; Marked: its row says so too), or its end already recorded.
enum class TJob : uint8_t { None, Assigned, Started, Marked, Ended };

// Flags of the unit a row sets before the inputs or expects after them.
enum class F : uint8_t {
  Suspended,         // the machine condition "suspended"
  Executing,         // the machine runs a program (the link's flag and the robot's condition)
  RobotMayEnter,     // ReadyForRobot(1)
  SwitchedOn,        // the power button
  DisconnectAsked,   // the request to close the connection
  StatusQueryAsked,  // the request to send a status query
  Initialised,       // a connection was made since switching on
  JobKept,           // a job is current
  ResumeNoted,       // the link was told that the job's program runs
};

struct TRow {
  const char* name;
  S from;
  TJob job = TJob::None;
  std::vector<TInput> inputs;
  // The machine's last report, and the unit before the inputs.
  const char* machineState = "";
  const char* controlMode = "";
  bool reportAlarm = false;
  bool listening = true;
  bool assumeError = false;
  std::vector<std::pair<int, int>> actions = {};  // the alarm table's rows: code, action
  std::vector<F> given = {};
  int lastAlarm = 0;
  // What follows.
  S to;
  std::vector<std::string> posts = {};  // every message posted, in order
  std::vector<int> alarms = {};         // every AlarmLog row written, by code
  const char* alarmText = nullptr;      // the first alarm row's text
  int jobStatus = -1;                   // the job's JobList status; -1: not looked at
  const char* history = nullptr;        // the job's JobHistory status
  std::vector<F> set = {};
  std::vector<F> clear = {};
  std::optional<int> lastAlarmAfter = {};
  std::optional<int> protocolLevel = {};
  // Fed after the checks; the state, alarms, job and flags above still hold after them.
  std::vector<TInput> then = {};
};

const char* const kResumed = "Resumed Pallet: 1 - Job: 1 - Part: PART-1";
const char* const kJobEndWarning = "Warning: 4501 JOB END";
const char* const kJobEndLost = "9135 - Job ended while disconnected";

// clang-format off
const std::vector<TRow>& Rows() {
  // Each group names the comm tests (tests/comm) its rows came from; what those tests show of
  // the link itself stayed there.
  static const std::vector<TRow> rows = {
    // From ProgramMessagesTest HomeMovesAPreparingUnitOnAndWarns and
    // AssumeErrorRaisesTheMessageWithItsGravity: HOME moves a preparing unit on; a warning is
    // posted, or raised with its gravity when every message is taken for an error.
    {.name = "HOME in Preparing", .from = S::Preparing, .inputs = {Message(4501, "W", "HOME")},
     .actions = {{4501, 1}}, .to = S::Prepared, .posts = {"Warning: 4501 HOME"}},
    {.name = "HOME in Preparing to unload", .from = S::PreparingToUnload,
     .inputs = {Message(4501, "W", "HOME")}, .actions = {{4501, 1}}, .to = S::PreparedToUnload,
     .posts = {"Warning: 4501 HOME"}},
    {.name = "HOME taken for an error", .from = S::Preparing,
     .inputs = {Message(4501, "W", "HOME")}, .assumeError = true, .actions = {{4501, 1}},
     .to = S::Prepared, .posts = {}, .alarms = {4501}, .alarmText = "W: HOME"},
    {.name = "HOME in Ready", .from = S::Ready, .inputs = {Message(4501, "W", "HOME")},
     .actions = {{4501, 1}}, .to = S::Ready, .posts = {"Warning: 4501 HOME"}},

    // From ProgramMessagesTest AnErrorReplyIsDecidedByTheAlarmTable: a refused SELECT is an
    // alarm with the machine's code, the alarm table decides; the same code again (the
    // status reply that still carries it) is the same alarm.
    {.name = "refused, no row", .from = S::FilesSent, .job = TJob::Assigned,
     .inputs = {Refused(C::Select, 1234, "No such program")}, .to = S::WaitingForAlarmClear,
     .alarms = {1234}, .jobStatus = kJobAssigned,
     .then = {Refused(C::StatusRequest, 1234, "No such program")}},
    {.name = "refused, ignore", .from = S::FilesSent, .job = TJob::Assigned,
     .inputs = {Refused(C::Select, 1234, "No such program")}, .actions = {{1234, 0}},
     .to = S::FilesSent, .alarms = {}, .jobStatus = kJobAssigned,
     .then = {Refused(C::StatusRequest, 1234, "No such program")}},
    {.name = "refused, record only", .from = S::FilesSent, .job = TJob::Assigned,
     .inputs = {Refused(C::Select, 1234, "No such program")}, .actions = {{1234, 1}},
     .to = S::FilesSent, .alarms = {1234}, .jobStatus = kJobAssigned,
     .then = {Refused(C::StatusRequest, 1234, "No such program")}},
    {.name = "refused, record and stop", .from = S::FilesSent, .job = TJob::Assigned,
     .inputs = {Refused(C::Select, 1234, "No such program")}, .actions = {{1234, 2}},
     .to = S::WaitingForAlarmClear, .alarms = {1234}, .jobStatus = kJobAssigned,
     .then = {Refused(C::StatusRequest, 1234, "No such program")}},
    {.name = "refused, record, abort and go on", .from = S::FilesSent, .job = TJob::Assigned,
     .inputs = {Refused(C::Select, 1234, "No such program")}, .actions = {{1234, 3}},
     .to = S::Ready, .alarms = {1234}, .jobStatus = kJobFailed,
     .then = {Refused(C::StatusRequest, 1234, "No such program")}},

    // From ProgramMessagesTest AGravityAlarmWaitsForTheMachineAndTheJobGoesOn: an error
    // message waits for the alarm to clear, a running machine resumes the job, and the job's
    // end ends it.
    {.name = "error message while running", .from = S::RunningJob, .job = TJob::Started,
     .inputs = {Message(2001, "E", "WIRE BREAK")}, .to = S::WaitingForAlarmClear,
     .alarms = {2001}, .set = {F::JobKept}},
    {.name = "alarm still on", .from = S::WaitingForAlarmClear, .job = TJob::Started,
     .inputs = {kWait}, .reportAlarm = true, .to = S::WaitingForAlarmClear, .posts = {}},
    {.name = "alarm cleared, machine runs", .from = S::WaitingForAlarmClear,
     .job = TJob::Started, .inputs = {kWait}, .machineState = "RUN", .to = S::RunningJob,
     .posts = {kResumed}, .set = {F::ResumeNoted}, .clear = {F::Suspended}},
    {.name = "JOB END while running", .from = S::RunningJob, .job = TJob::Started,
     .inputs = {Message(4501, "W", "JOB END", true)}, .to = S::CleanUp,
     .posts = {kJobEndWarning}, .jobStatus = kJobCompleted},

    // From ProgramMessagesTest StatusRepliesFollowTheMachine: the status reply decides.
    {.name = "status: idle, clear", .from = S::CheckingStatus, .inputs = {Finished(C::StatusRequest)},
     .machineState = "CLEAR", .to = S::CyclingUnknownJob},
    {.name = "status: idle, the alarm stays", .from = S::WaitingForAlarmClear,
     .inputs = {Finished(C::StatusRequest)}, .machineState = "CLEAR",
     .to = S::WaitingForAlarmClear},
    {.name = "status: the job resumes", .from = S::CheckingStatus, .job = TJob::Started,
     .inputs = {Finished(C::StatusRequest)}, .machineState = "RUN", .to = S::RunningJob,
     .posts = {kResumed}, .set = {F::ResumeNoted}},
    {.name = "status: the job ended while the line was down", .from = S::CheckingStatus,
     .job = TJob::Started, .inputs = {Finished(C::StatusRequest)}, .machineState = "CLEAR",
     .to = S::SystemError, .posts = {kJobEndLost}, .alarms = {kAlarmJobEndedWhileDisconnected}},
    {.name = "status: an interrupted loading goes on", .from = S::CheckingStatus,
     .job = TJob::Assigned, .inputs = {Finished(C::StatusRequest)}, .machineState = "CLEAR",
     .to = S::Ready},
    {.name = "status: the end is already stored", .from = S::CheckingStatus, .job = TJob::Ended,
     .inputs = {Finished(C::StatusRequest)}, .machineState = "CLEAR", .to = S::CleanUp,
     .alarms = {}},

    // From ProgramMessagesTest AJobEndLostWithTheLineFailsTheJobEveryTime: a started job
    // found ended fails, also when the same alarm is still standing; one whose loading was
    // cut short stays current.
    {.name = "lost end: the job fails", .from = S::CheckingStatus, .job = TJob::Marked,
     .inputs = {Finished(C::StatusRequest)}, .machineState = "CLEAR", .to = S::SystemError,
     .posts = {kJobEndLost}, .alarms = {kAlarmJobEndedWhileDisconnected}, .jobStatus = kJobFailed,
     .history = "Failed", .clear = {F::JobKept}},
    {.name = "lost end again: the job fails, one alarm", .from = S::CheckingStatus,
     .job = TJob::Marked, .inputs = {Finished(C::StatusRequest)}, .machineState = "CLEAR",
     .lastAlarm = kAlarmJobEndedWhileDisconnected, .to = S::SystemError, .posts = {kJobEndLost},
     .alarms = {},
     .jobStatus = kJobFailed, .history = "Failed", .clear = {F::JobKept}},
    {.name = "lost line while preparing: loading goes on", .from = S::CheckingStatus,
     .job = TJob::Assigned, .inputs = {Finished(C::StatusRequest)}, .machineState = "CLEAR",
     .to = S::Ready, .jobStatus = kJobAssigned, .set = {F::JobKept}},

    // From ProgramMessagesTest ExecutionReportsHoldTheRobotAndAClearStatusReleasesIt: a
    // running program keeps the robot out; a machine at rest releases it.
    {.name = "execution start holds the robot", .from = S::Ready, .inputs = {On(K::ExecutionStart)},
     .to = S::Ready, .set = {F::Executing}, .clear = {F::RobotMayEnter}},
    {.name = "a clear status ends the execution", .from = S::CheckingStatus,
     .inputs = {Finished(C::StatusRequest)}, .machineState = "CLEAR", .given = {F::Executing},
     .to = S::CyclingUnknownJob, .clear = {F::Executing}},
    {.name = "then the machine at rest makes the unit ready", .from = S::CyclingUnknownJob,
     .inputs = {kWait}, .machineState = "CLEAR", .to = S::Ready, .then = {kStep}},

    // From ProgramMessagesTest SuspendOutsideAProgramIsIgnored.
    {.name = "SUSPEND in Ready", .from = S::Ready, .inputs = {On(K::MachineState, "SUSPEND")},
     .controlMode = "FULL_REMOTE", .to = S::Ready,
     .posts = {"Machine State changed to SUSPEND", "Suspend message ignored, no program running"},
     .clear = {F::Suspended}},
    {.name = "SUSPEND while running", .from = S::RunningJob,
     .inputs = {On(K::MachineState, "SUSPEND")}, .controlMode = "FULL_REMOTE",
     .to = S::RunningJob, .posts = {"Machine State changed to SUSPEND", "Machine Suspended"},
     .set = {F::Suspended}},
    {.name = "RUN ends the suspension and the alarm", .from = S::RunningJob,
     .inputs = {On(K::MachineState, "RUN")}, .controlMode = "FULL_REMOTE",
     .given = {F::Suspended}, .lastAlarm = 77, .to = S::RunningJob,
     .posts = {"Machine State changed to RUN"}, .clear = {F::Suspended}, .lastAlarmAfter = 0},

    // From ProgramMessagesTest AProgrammedStopResumesAndTheJobCanStillEnd.
    {.name = "execution start while running", .from = S::RunningJob, .job = TJob::Started,
     .inputs = {On(K::ExecutionStart)}, .to = S::RunningJob, .set = {F::Executing}},
    {.name = "programmed stop", .from = S::RunningJob, .job = TJob::Started,
     .inputs = {On(K::ProgramStop, "PROGRAMMEDSTOP")}, .to = S::Running,
     .posts = {"Stopped by program"}, .set = {F::Suspended}},
    {.name = "RUN after a stop goes on", .from = S::Running, .job = TJob::Started,
     .inputs = {On(K::MachineState, "RUN")}, .given = {F::Suspended}, .to = S::RunningJob,
     .posts = {"Machine State changed to RUN"}, .clear = {F::Suspended}},
    {.name = "manual stop", .from = S::RunningJob, .job = TJob::Started,
     .inputs = {On(K::ProgramStop, "MANUALSTOP")}, .to = S::Running,
     .posts = {"Stopped by user"}, .set = {F::Suspended}},
    {.name = "JOB DONE after a stop", .from = S::Running, .job = TJob::Started,
     .inputs = {Message(4501, "W", "JOB DONE", true)}, .given = {F::Suspended},
     .to = S::CleanUp, .posts = {"Warning: 4501 JOB DONE"}, .jobStatus = kJobCompleted},

    // From ProgramMessagesTest APowerFailureIsAnAlarm.
    {.name = "power failure", .from = S::Ready, .inputs = {On(K::ProgramStop, "POWERFAIL")},
     .to = S::SystemError, .posts = {"9007 - Power Failure"}, .alarms = {kAlarmPowerFailure},
     .set = {F::Suspended}},

    // From ProgramMessagesTest WaitingForAnAlarmWithoutAConnectionStartsAgain.
    {.name = "waiting for an alarm on a lost line", .from = S::WaitingForAlarmClear,
     .inputs = {kWait}, .listening = false, .to = S::Initializing},

    // The cycle's own checks of the report in Checking status (no comm test held them).
    {.name = "check: the machine runs a program", .from = S::CheckingStatus,
     .inputs = {kCheckStatus}, .machineState = "RUN", .to = S::CyclingUnknownJob},
    {.name = "check: the machine is suspended", .from = S::CheckingStatus,
     .inputs = {kCheckStatus}, .machineState = "SUSPEND", .to = S::CyclingUnknownJob},
    {.name = "check: at rest, the indexer not ready", .from = S::CheckingStatus,
     .inputs = {kCheckStatus}, .machineState = "CLEAR", .to = S::CheckingStatus},

    // From VelquantisCommTest ALostLineKeepsAUnitWithAJobDisconnected and
    // ALostLineClosesBothAndLeavesAnIdleUnitOffline.
    {.name = "lost line with a job", .from = S::RunningJob, .job = TJob::Assigned,
     .inputs = {On(K::LineLost, "Disconnected.")}, .to = S::Disconnected, .set = {F::JobKept}},
    {.name = "lost line without a job", .from = S::Ready,
     .inputs = {On(K::LineLost, "Disconnected.")}, .to = S::Offline},

    // From VelquantisCommTest ConnectNeedsFullRemoteModeAndTakesTheUnitOfflineWhenRefused,
    // APasswordWithAControlCharacterIsNeverSent and
    // ConnectingAgainKeepsTheOpenLinesAndTheirReceiveThreads.
    {.name = "refused connection without a job", .from = S::Initializing,
     .inputs = {On(K::ConnectFailed, "Unable to connect to supervision port")},
     .to = S::Offline, .posts = {"Unable to connect to supervision port"},
     .set = {F::DisconnectAsked}, .clear = {F::SwitchedOn}},
    {.name = "password refused", .from = S::Initializing, .inputs = {On(K::PasswordRefused)},
     .to = S::Initializing, .set = {F::DisconnectAsked}, .clear = {F::SwitchedOn}},
    {.name = "connected", .from = S::Initializing,
     .inputs = {On(K::Initialised), On(K::Connected)}, .to = S::Initializing,
     .set = {F::Initialised, F::StatusQueryAsked, F::SwitchedOn}},

    // From VelquantisCommTest TenFailedWritesAreASocketError.
    {.name = "a command not written: a machine alarm always lands in 14", .from = S::FilesSent, .job = TJob::Assigned,
     .inputs = {On(K::WriteFailed, kSocketErrorText, kAlarmSocketError)}, .to = S::SystemError,
     .posts = {"9008 - Socket error"}, .alarms = {kAlarmSocketError}},

    // From BroadcastTest RowsOlderThanSeventySecondsTakeAnIdleUnitOffline and
    // AFreshRowBringsAnOfflineUnitOnLine.
    {.name = "stale broadcast, idle", .from = S::Ready, .inputs = {On(K::BroadcastStale)},
     .to = S::Offline},
    {.name = "stale broadcast with a job", .from = S::RunningJob, .job = TJob::Assigned,
     .inputs = {On(K::BroadcastStale)}, .to = S::RunningJob, .set = {F::JobKept}},
    {.name = "fresh broadcast", .from = S::Offline,
     .inputs = {On(K::ProtocolLevel, {}, 3), On(K::BroadcastSeen)}, .to = S::Online,
     .protocolLevel = 3},
  };
  return rows;
}
// clang-format on

class MachineEvents : public TCycleTest {
protected:
  // A fresh unit in the row's starting state, with its job and the machine's report.
  void Start(const TRow& row) {
    // An alarm is written once per code and second: each row has a second of its own.
    clock.Advance(1'000);
    MakeUnit();
    fake = new TReportingComm(inst->LinkOwner());
    inst->Comm.reset(fake);
    comm = fake;
    fake->Reported.MachineState = row.machineState;
    fake->Reported.ControlMode = row.controlMode;
    fake->Reported.Alarm = row.reportAlarm;
    fake->Heard = row.listening;
    inst->Props().AssumeError = row.assumeError;

    TDbLease local = dm.LeaseLocalDatabase();
    local.Db().Execute("delete from Actions");
    for (const auto& [code, action] : row.actions)
      local.Db().Execute(
          "insert into Actions (Number, Attended, Unattended, Description) values(?, ?, ?, '')",
          {int64_t{code}, int64_t{action}, int64_t{action}});

    for (const char* table : {"JobQueue", "JobList", "JobHistory"})
      Db().Execute(std::string("delete from ") + table);
    if (row.job != TJob::None) {
      AddJob(Row(1, 1));
      Assign(Row(1, 1));
      if (row.job != TJob::Assigned) inst->JobTimes.Start = Now();
      if (row.job == TJob::Marked) {
        ASSERT_TRUE(inst->Job->MarkStarted(inst->JobOwner()));
      }
      if (row.job == TJob::Ended) inst->Job->SetFinished("00:00:30", "", "", "");
    }
    for (F flag : row.given) {
      if (flag == F::Suspended) inst->MValues().MachineConditions[kSuspended] = true;
      if (flag == F::Executing) {
        inst->Vals().ConnectionFlags[kExecutionRunning] = true;
        inst->MValues().MachineConditions[kProgramExecuting] = true;
      }
    }
    inst->MStatus().LastAlarmCode = row.lastAlarm;
    SetState(row.from);
    historyMark = LastRow("HistoryLog");
    alarmMark = LastRow("AlarmLog");
  }

  void Feed(const std::vector<TInput>& inputs) {
    for (const TInput& input : inputs) {
      switch (input.Kind) {
        case TInput::TKind::Event: inst->HandleMachineEvent(input.Event); break;
        case TInput::TKind::CheckMachineStatus: inst->CheckMachineStatus(); break;
        case TInput::TKind::WaitForMachine: inst->WaitForMachine(); break;
        case TInput::TKind::Step: Step(); break;
      }
    }
  }

  bool Flag(F flag) {
    switch (flag) {
      case F::Suspended: return inst->MValues().MachineConditions[kSuspended];
      case F::Executing: {
        const bool running = inst->Vals().ConnectionFlags[kExecutionRunning];
        EXPECT_EQ(inst->MValues().MachineConditions[kProgramExecuting], running)
            << "the robot's condition follows the link's flag";
        return running;
      }
      case F::RobotMayEnter: return inst->ReadyForRobot(1);
      case F::SwitchedOn: return inst->Status->Enabled;
      case F::DisconnectAsked: return inst->Reqs().Disconnect;
      case F::StatusQueryAsked: return inst->Reqs().SendStatusQuery;
      case F::Initialised: return inst->Vals().ConnectionFlags[kInitialised];
      case F::JobKept: return inst->Job != nullptr;
      case F::ResumeNoted: return fake->CountOf("NoteProgramResumed") > 0;
    }
    return false;
  }

  // Everything but the posts: what must still hold after the row's `then`.
  void CheckOutcome(const TRow& row) {
    EXPECT_EQ(State(), row.to);
    std::vector<int> alarms;
    TQuery q(Db(), "select Alarm_Code from AlarmLog where rowid > ? order by rowid", {alarmMark});
    for (bool more = q.Open(); more; more = q.Next())
      alarms.push_back(static_cast<int>(q.Field(0).AsInteger()));
    EXPECT_EQ(alarms, row.alarms);
    if (row.alarmText) {
      EXPECT_EQ(Text("select Alarm_Text from AlarmLog where rowid > ? order by rowid", {alarmMark}),
                row.alarmText);
    }
    if (row.jobStatus >= 0) {
      EXPECT_EQ(StatusOf(1, 1), row.jobStatus);
    }
    if (row.history) {
      EXPECT_EQ(HistoryResult(1, 1), row.history);
    }
    for (F flag : row.set) EXPECT_TRUE(Flag(flag)) << "flag " << static_cast<int>(flag);
    for (F flag : row.clear) EXPECT_FALSE(Flag(flag)) << "flag " << static_cast<int>(flag);
    if (row.lastAlarmAfter) {
      EXPECT_EQ(inst->MStatus().LastAlarmCode, *row.lastAlarmAfter);
    }
    if (row.protocolLevel) {
      EXPECT_EQ(inst->Props().MachineProtocolLevel, *row.protocolLevel);
    }
  }

  int64_t LastRow(const std::string& table) {
    return Number("select coalesce(max(rowid), 0) from " + table);
  }

  TReportingComm* fake = nullptr;  // owned by the unit
  int64_t historyMark = 0;
  int64_t alarmMark = 0;
};

TEST_F(MachineEvents, EachEventAndCheckMovesTheUnitAsTheTableSays) {
  for (const TRow& row : Rows()) {
    SCOPED_TRACE(row.name);
    Start(row);
    if (HasFatalFailure()) return;
    Feed(row.inputs);
    CheckOutcome(row);
    EXPECT_EQ(Posts(historyMark), row.posts);
    if (!row.then.empty()) {
      SCOPED_TRACE("then");
      Feed(row.then);
      CheckOutcome(row);
    }
  }
}

}  // namespace
}  // namespace zv::test
