// The operator's commands on a unit without windows: power on and off (with a job, the
// question and what follows it), clearing a system error, and the choice of view.
#include "config/ConfigStore.h"
#include "unit/CycleFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zv::test {
namespace {

using S = TProcessState;

// A machine connection that counts how often it is closed.
class TCountingComm : public TRecordingComm {
public:
  using TRecordingComm::TRecordingComm;
  // Counts each call and does nothing else: it does not pass the call on to TRecordingComm, so the
  // count is the only trace that the unit closed its link.
  void Disconnect() override { ++Disconnects; }
  int Disconnects = 0;
};

// Every test in this suite starts from a unit that is configured, at protocol level 2 and talking
// through a counting connection, so that power-on is refused only by what the test itself changes.
class Operator : public TCycleTest {
protected:
  void SetUp() override {
    TCycleTest::SetUp();
    // The reset hands the new connection to inst->Comm, and the old connection is freed there. The
    // raw pointer stays usable only while nothing replaces inst->Comm again.
    counting = new TCountingComm(inst->LinkOwner());
    inst->Comm.reset(counting);
    inst->Props().ProtocolLevel = 2;
    inst->Configured = true;  // its beats get past the configuration check
  }
  // Matches the whole log text exactly, bound as a parameter, so a row with a longer or shorter
  // text does not count.
  int64_t HistoryRows(const std::string& text) {
    return Number("select count(*) from HistoryLog where Log_Text = ?", {text});
  }
  TCountingComm* counting = nullptr;  // owned by the unit
};

// The checks run in order on the same unit. Level 1 is refused and the unit stays off. Demo mode
// then lets the same level 1 through. An assigned job is refused last.
TEST_F(Operator, SwitchingOnIsRefusedBelowProtocolTwoAndWithAJob) {
  inst->Status->Enabled = false;
  SetState(S::Offline);
  inst->Props().ProtocolLevel = 1;
  EXPECT_FALSE(inst->SwitchOn());
  EXPECT_EQ(ui.Messages, std::vector<std::string>{"The protocol level must be at least 2"});
  EXPECT_FALSE(inst->Status->Enabled);

  inst->Props().DemoMode = true;  // a unit in demo mode has no protocol to speak
  EXPECT_TRUE(inst->SwitchOn());
  EXPECT_TRUE(inst->Status->Enabled);
  EXPECT_EQ(State(), S::Initializing);

  // Demo mode and level 1 are still set here, so this refusal comes from the assigned job alone.
  inst->Status->Enabled = false;
  AddJob(Row(5, 1));
  Assign(Row(5, 1));
  EXPECT_FALSE(inst->SwitchOn());
  EXPECT_EQ(ui.Messages.back(), "The current job must finish before you can restart this module");
  EXPECT_FALSE(inst->Status->Enabled);
}

// SwitchOff itself does not close the link. It only moves to Offline and flags the power change,
// and the close comes with a later beat.
TEST_F(Operator, SwitchingOffIdleGoesOfflineAndDisconnectsOnceAtTheNextBeat) {
  inst->Vals().ConnectionFlags[kInitialised] = true;
  SetState(S::Ready);
  EXPECT_TRUE(inst->SwitchOff());
  EXPECT_TRUE(ui.Questions.empty()) << "no job, no question";
  EXPECT_EQ(State(), S::Offline);
  EXPECT_FALSE(inst->Status->Enabled);
  EXPECT_TRUE(inst->MUpdates().PowerChanged);
  // Two beats and one Disconnect show that the request is consumed by the first beat and not
  // repeated on the next.
  inst->Beat();
  inst->Beat();
  EXPECT_EQ(counting->Disconnects, 1);
  EXPECT_FALSE(inst->Vals().ConnectionFlags[kInitialised]) << "cleared with the disconnect";
}

// The unit's answer to the question decides everything. No changes nothing. Yes turns the unit off
// at once but keeps the job and its machine until the job ends.
TEST_F(Operator, SwitchingOffWithAJobAsksAndLetsTheJobFinishFirst) {
  AddJob(Row(5, 1));
  Assign(Row(5, 1));
  SetState(S::RunningJob);

  ui.Answer = false;
  EXPECT_FALSE(inst->SwitchOff());
  EXPECT_EQ(ui.Questions.size(), 1U);
  EXPECT_TRUE(inst->Status->Enabled) << "No leaves everything as it was";
  EXPECT_EQ(State(), S::RunningJob);
  EXPECT_FALSE(inst->Reqs().Disconnect);

  ui.Answer = true;
  EXPECT_TRUE(inst->SwitchOff());
  EXPECT_FALSE(inst->Status->Enabled);
  EXPECT_EQ(State(), S::RunningJob) << "the job goes on";
  // No disconnect is requested yet, so the beat below must not close the link under the running
  // job.
  EXPECT_FALSE(inst->Reqs().Disconnect) << "the job still needs its machine";
  EXPECT_EQ(HistoryRows("Finishing current job and stopping"), 1);
  inst->Beat();
  EXPECT_EQ(counting->Disconnects, 0);

  // With the unit already off, ending the job leads to Offline instead of Ready, and only after
  // that does a beat disconnect.
  SetState(S::Done);
  Step();
  EXPECT_EQ(inst->Job, nullptr);
  EXPECT_EQ(State(), S::Offline);
  inst->Beat();
  inst->Beat();
  EXPECT_EQ(counting->Disconnects, 1);
}

// A reset acts only from SystemError. Enabled then picks Ready or Offline. A unit in any other
// state keeps its state and logs nothing.
TEST_F(Operator, ResetClearsOnlyASystemError) {
  struct TCase {
    const char* Name;
    S From;
    bool Enabled;
    S To;
  } cases[] = {
      {"on", S::SystemError, true, S::Ready},
      {"off", S::SystemError, false, S::Offline},
      {"left the error already", S::RunningJob, true, S::RunningJob},
  };
  // The history table is not emptied between cases, so the expected count keeps a running total:
  // 1, 2 and then still 2 after the third case.
  int64_t cleared = 0;
  for (const TCase& c : cases) {
    SetState(c.From);
    inst->Status->Enabled = c.Enabled;
    inst->LogMessage("before");
    inst->ResetSystemError();
    EXPECT_EQ(State(), c.To) << c.Name;
    if (c.From == S::SystemError) ++cleared;
    EXPECT_EQ(HistoryRows("System error cleared by user"), cleared) << c.Name;
  }
}

// Both units share dm's single alarm-log query, and each FilterAlarmLog overwrites it. The row
// count therefore follows whichever unit filtered last: 1 for display number 7, then 2 for display
// number 4.
TEST_F(Operator, TheAlarmLogShowsTheAlarmsOfTheUnitThatAskedLast) {
  TInst other(kCell, 3);
  other.Props().DisplayNumber = 7;
  // Two alarms go to machine 4 and one to machine 7, all in this cell. The doubled quote is SQL's
  // escape for a single apostrophe in the text.
  for (int machine : {4, 4, 7})
    Db().Execute(
        "insert into AlarmLog (TS_Alarm, Alarm_Code, Alarm_Text, Cell_Number, "
        "Machine_Number) values('x', 9001, 'O''Brien', ?, ?)",
        {int64_t{kCell}, int64_t{machine}});
  // Runs the query text and parameters that dm holds at the moment of the call, counting rows from
  // Open through each Next until it returns false.
  auto rows = [this] {
    const TTableQuery& q = dm.QueryAlarmLog();
    TQuery query(Db(), q.Text(), q.Params);
    int n = 0;
    for (bool row = query.Open(); row; row = query.Next()) ++n;
    return n;
  };
  other.FilterAlarmLog();
  EXPECT_EQ(rows(), 1);
  inst->FilterAlarmLog();  // display number 4
  EXPECT_EQ(rows(), 2) << "the other unit's filter is not kept";
}

// The default passed to GetConfigBool is the opposite of the value written. A match therefore
// proves that the stored "True" or "False" was read back, not the default.
TEST_F(Operator, TheViewChoiceIsWrittenAsTrueOrFalseAndReadBack) {
  for (bool compact : {true, false}) {
    inst->SetCompactView(compact);
    EXPECT_EQ(Text("select [Value] from Config where Cell_Number = ? and Unit_Number = ? and "
                   "Item = 'Compact View'",
                   {int64_t{kCell}, int64_t{kUnit}}),
              compact ? "True" : "False");
    EXPECT_EQ(GetConfigBool(Db(), kCell, kUnit, !compact, "Compact View"), compact);
  }
}

}  // namespace
}  // namespace zv::test
