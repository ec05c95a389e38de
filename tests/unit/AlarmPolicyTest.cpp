// The alarm policy on a real cell with a real job: the order of number, record and action,
// a record that fails once, machine texts in 8-bit characters, the action that goes straight
// on to Ready, and a new machine alarm while the unit already stands in 14.
#include "unit/CycleFixture.h"
#include "unit/ProcessCycle.h"

#include <gtest/gtest.h>

#include <functional>

namespace zv {
namespace {

using namespace test;
using S = TProcessState;

class AlarmPolicy : public TCycleTest {
protected:
  void SetUp() override {
    TCycleTest::SetUp();
    // The MDC link on, so that the stop events the alarms send can be read from its queue.
    TProperties& p = inst->Props();
    p.MdcLink = true;
    for (size_t i = 0; i < kMdcCodeNames.size(); ++i) p.MdcCodes[i] = kMdcCodeNames[i];
    for (size_t i = 0; i < kMdcParamDefaults.size(); ++i) p.MdcParams[i] = kMdcParamDefaults[i];
  }

  void SetAction(int code, int action) {
    TDbLease local = DM().LeaseLocalDatabase();
    local->Execute("insert into Actions (Number, Attended, Unattended) values(?, ?, ?)",
                   {int64_t{code}, int64_t{action}, int64_t{action}});
  }
  // A job of pallet 1 that the machine runs, the unit in `state`.
  void RunningJob(S state) {
    AddJob(Row(1, 1));
    Assign(Row(1, 1));
    SetState(S::Loaded);
    ASSERT_TRUE(inst->StartJob());
    ASSERT_EQ(StatusOf(1, 1), kJobStarted);
    SetState(state);
    Db().Execute("delete from HistoryLog");
  }
  std::vector<std::string> StateRows() {
    TQuery q(Db(), "select Log_Text from HistoryLog where Log_Kind = 2 order by rowid");
    std::vector<std::string> texts;
    for (bool row = q.Open(); row; row = q.Next()) texts.push_back(q.Field(0).AsString());
    return texts;
  }
  // The MDC stop events queued since the last call.
  std::vector<std::string> StopEvents() {
    std::vector<std::string> lines;
    for (const TMdcLink::TOutgoing& out : inst->Mdc.TakeOutbox())
      if (out.Line.rfind("MS", 0) == 0) lines.push_back(out.Line);
    return lines;
  }
};

using TStates = std::vector<std::string>;

struct TAlarmCase {
  const char* Name;
  S From;
  int PreviousAlarm;  // the unit's current error number before the alarm
  int Code;
  std::string Text;
  int Action;             // -1: no Actions row (record and stop)
  bool ThroughSetState;   // a state-6 request, else straight from a machine message
  bool RefuseRecordOnce;  // the AlarmLog insert is refused the first time
  S Expected;
  TStates StateTexts;  // the state changes written to the history
  int64_t JobStatus;
};

TEST_F(AlarmPolicy, NumberRecordAndActionInThatOrder) {
  const std::string machineText =
      "\xDC"
      "berlast";
  const TAlarmCase cases[] = {
      {"insert refused once",
       S::RunningJob,
       0,
       9100,
       "Clamp open",
       -1,
       false,
       true,
       S::SystemError,
       {"System Error"},
       kJobFailed},
      {"8-bit machine text",
       S::RunningJob,
       0,
       2002,
       machineText,
       1,
       false,
       false,
       S::RunningJob,
       {},
       kJobStarted},
      {"go on straight to Ready",
       S::RunningJob,
       0,
       2003,
       "Wire broken",
       3,
       false,
       false,
       S::Ready,
       {"Ready"},
       kJobFailed},
      {"new code while in 14",
       S::SystemError,
       9016,
       9100,
       "Clamp open",
       -1,
       true,
       false,
       S::SystemError,
       {"System Error"},
       kJobFailed},
  };
  for (const TAlarmCase& c : cases) {
    SCOPED_TRACE(c.Name);
    {
      TDbLease local = DM().LeaseLocalDatabase();
      local->Execute("delete from Actions");
    }
    Db().Execute("delete from JobQueue");
    Db().Execute("delete from JobList");
    Db().Execute("delete from AlarmLog");
    inst->Job.reset();
    inst->JobTimes.Reset();
    inst->Mdc.TakeOutbox();
    if (c.Action >= 0) SetAction(c.Code, c.Action);
    RunningJob(c.From);
    inst->MStatus().LastAlarmCode = c.PreviousAlarm;
    if (c.RefuseRecordOnce) cell.FailWrites("AlarmLog", "insert", "disk full");
    clock.Advance(1000);

    auto raise = [&] {
      if (c.ThroughSetState)
        inst->SetState(StateCode(S::MachineError), c.Code, c.Text);
      else
        inst->HandleAlarm(c.Code, c.Text);
    };
    if (c.RefuseRecordOnce) {
      EXPECT_THROW(raise(), std::exception) << "the beat counts the failed record";
      EXPECT_EQ(AlarmRows(c.Code), 0);
      EXPECT_EQ(StopEvents(), TStates{}) << "the stop event goes with its record";
      cell.AllowWrites("AlarmLog");
    } else {
      raise();
    }
    EXPECT_EQ(inst->MStatus().LastAlarmCode, c.Code);
    EXPECT_EQ(static_cast<int>(State()), static_cast<int>(c.Expected));
    EXPECT_EQ(StateRows(), c.StateTexts);
    EXPECT_EQ(StatusOf(1, 1), c.JobStatus);
    if (c.Text == machineText) {
      // The server takes UTF-8 only: the machine's Windows text is stored as the same
      // letters; the embedded file keeps the bytes as received.
      const std::string expected = TestEngine() == TDatabaseEngine::PostgreSQL ? "\xC3\x9C"
                                                                                 "berlast"
                                                                               : machineText;
      EXPECT_EQ(Text("select Alarm_Text from AlarmLog where Alarm_Code = ?", {int64_t{c.Code}}),
                expected);
    }

    // The machine repeats its alarm: a record still owed is written now, the action is not
    // run again.
    clock.Advance(1000);
    inst->HandleAlarm(c.Code, c.Text);
    EXPECT_EQ(AlarmRows(c.Code), 1);
    if (c.RefuseRecordOnce) {
      EXPECT_EQ(StopEvents(), TStates{"MS " + std::to_string(c.Code)});
    }
    EXPECT_EQ(StateRows(), c.StateTexts);
    EXPECT_EQ(static_cast<int>(State()), static_cast<int>(c.Expected));
  }
}

// A job kept in 14 by its alarm's action: the user's abort is an alarm of its own, while the
// policy's repeat of the first one changes nothing.
TEST_F(AlarmPolicy, AnAbortWhileInSystemErrorIsANewAlarm) {
  SetAction(kAlarmRobotLeftTooSoon, 1);
  RunningJob(S::RunningJob);
  // Stop events only for the abort (the link never sends one event twice in a row).
  auto& downtime = inst->Props().MdcSwitches[static_cast<size_t>(TMdcSwitch::Downtime)];
  downtime = false;
  inst->SetState(StateCode(S::MachineError), kAlarmRobotLeftTooSoon, "Robot left too soon");
  ASSERT_EQ(State(), S::SystemError);
  ASSERT_EQ(StatusOf(1, 1), kJobStarted) << "the job stays current";
  inst->SetState(StateCode(S::MachineError), kAlarmRobotLeftTooSoon, "Robot left too soon");
  EXPECT_EQ(StateRows(), TStates{"System Error"});
  downtime = true;

  inst->AbortByUser();
  EXPECT_EQ(AlarmRows(kAlarmAbortedByUser), 1);
  EXPECT_EQ(StopEvents(), TStates{"MS " + std::to_string(kAlarmAbortedByUser)});
  EXPECT_EQ(StateRows(), (TStates{"System Error", "System Error", "Ready"}));
  EXPECT_EQ(StatusOf(1, 1), kJobFailed);
  EXPECT_EQ(HistoryResult(1, 1), "Aborted");
  EXPECT_EQ(ui.QuestionKinds, std::vector<TQuestionKind>{TQuestionKind::Warning});
}

}  // namespace
}  // namespace zv
