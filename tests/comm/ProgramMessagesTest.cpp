// What the machine's reports do to the unit: report fields, machine messages, replies,
// status replies, stop events, and how a burst is taken apart.
#include "comm/CommFixture.h"
#include "unit/ProcessCycle.h"

#include <limits>

namespace zv::test {
namespace {

using S = TProcessState;

std::string MachineMessage(const std::string& number, const std::string& gravity,
                           const std::string& text) {
  return "<MachineMessage><Number>" + number + "</Number><Gravity2>" + gravity +
         "</Gravity2><text_english>" + text + "</text_english></MachineMessage>";
}

TEST_F(TCommTest, TextElementsBecomeReportFieldsAtAnyDepth) {
  vq->HandleProgramMessages(
      Doc("<Report a=\"1\"><Machine><MachineType>W4</MachineType><Deep><Name>Wire</Name></Deep>"
          "</Machine><MachineState>run</MachineState><TEXT_ENGLISH>hi</TEXT_ENGLISH>"
          "<ErrorMessage>one</ErrorMessage><ErrorMessage_English>two</ErrorMessage_English>"
          "<Unknown>x</Unknown><Alarm>1</Alarm></Report>"));
  const TMachineReport r = vq->Report();
  EXPECT_EQ(r.MachineType, "W4");
  EXPECT_EQ(r.Name, "Wire");
  EXPECT_EQ(r.MachineState, "RUN");
  EXPECT_EQ(r.text_english, "hi");
  EXPECT_EQ(r.ErrorMessage, "two");
  EXPECT_TRUE(r.Alarm);
  // Fields keep their value until an element of the same name comes.
  vq->HandleProgramMessages(Doc("<Report><Alarm>false</Alarm></Report>"));
  EXPECT_EQ(vq->Report().MachineType, "W4");
  EXPECT_FALSE(vq->Report().Alarm);
}

TEST_F(TCommTest, BadMessagesEndTheBurstWithAnError) {
  EXPECT_THROW(vq->HandleProgramMessages(Doc("<Report><Alarm>yes</Alarm></Report>")),
               std::runtime_error);
  EXPECT_THROW(vq->HandleProgramMessages("<Report><Open></Report>"), std::runtime_error);
  // Sixty-four levels are walked; one more is refused, as are a hundred thousand, without
  // the walk using the stack for them.
  auto nested = [](int levels) {
    std::string text;
    for (int i = 0; i < levels; ++i) text += "<L>";
    text += "<Name>deep</Name>";
    for (int i = 0; i < levels; ++i) text += "</L>";
    return text;
  };
  vq->HandleProgramMessages(nested(64));
  EXPECT_EQ(vq->Report().Name, "deep");
  EXPECT_THROW(vq->HandleProgramMessages(nested(65)), std::runtime_error);
  EXPECT_THROW(vq->HandleProgramMessages(nested(100'000)), std::runtime_error);
  // Acknowledgements are not even parsed.
  vq->HandleProgramMessages("<KEEP_ALIVE_ACK/> not xml <");
}

TEST_F(TCommTest, HomeMovesAPreparingUnitOnAndWarns) {
  struct TCase {
    bool assumeError;
    S from, to;
    int alarmRows;
  } cases[] = {
      {false, S::Preparing, S::Prepared, 0},
      {false, S::PreparingToUnload, S::PreparedToUnload, 0},
      {true, S::Preparing, S::Prepared, 1},
      {false, S::Ready, S::Ready, 0},
  };
  // The cell records the message and goes on.
  TDbLease local = dm.LeaseLocalDatabase();
  local.Db().Execute(
      "insert into Actions (Number, Attended, Unattended, Description) "
      "values(4501, 1, 1, 'Progress')");
  for (const TCase& c : cases) {
    SCOPED_TRACE(StateCode(c.from));
    inst->Props().AssumeError = c.assumeError;
    inst->MStatus().LastAlarmCode = 0;
    Db().Execute("delete from AlarmLog");
    Db().Execute("delete from HistoryLog");
    inst->LogMessage("");  // a post that repeats the current message is not written again
    SetState(c.from);
    vq->HandleProgramMessages(Doc(MachineMessage("4501", "W", "HOME")));
    EXPECT_EQ(State(), c.to);
    EXPECT_EQ(AlarmRows(4501), c.alarmRows);
    EXPECT_EQ(Posted("Warning: 4501 HOME"), !c.assumeError);
  }
}

TEST_F(TCommTest, AssumeErrorRaisesTheMessageWithItsGravity) {
  TDbLease local = dm.LeaseLocalDatabase();
  local.Db().Execute(
      "insert into Actions (Number, Attended, Unattended, Description) "
      "values(4501, 1, 1, 'Progress')");
  inst->Props().AssumeError = true;
  SetState(S::Preparing);
  vq->HandleProgramMessages(Doc(MachineMessage("4501", "W", " HOME ")));
  EXPECT_EQ(test::QueryText(Db(), "select Alarm_Text from AlarmLog where Alarm_Code = 4501"),
            "W: HOME");
  EXPECT_EQ(State(), S::Prepared);
}

TEST_F(TCommTest, MachineNumbersThatAreNoNumbersGetTheModulesCodes) {
  SetState(S::Ready);
  vq->HandleProgramMessages(Doc(MachineMessage("99999999999999999999", "E", "BROKEN WIRE")));
  EXPECT_EQ(AlarmRows(kMachineMessageNotANumber), 1);
  EXPECT_TRUE(vq->Report().Alarm);
  vq->HandleProgramMessages(
      Doc("<SELECT_END><Result>ERROR</Result><ErrorCode>x1</ErrorCode></SELECT_END>"));
  EXPECT_EQ(AlarmRows(kErrorCodeNotANumber), 1);
}

// An error reply becomes an alarm with the machine's own code; the alarm table decides.
TEST_F(TCommTest, AnErrorReplyIsDecidedByTheAlarmTable) {
  struct TCase {
    const char* name;
    int action;  // -1: no row
    S state;
    int64_t jobStatus;
    int alarmRows;
  } cases[] = {
      {"no row", -1, S::WaitingForAlarmClear, kJobAssigned, 1},
      {"ignore", 0, S::FilesSent, kJobAssigned, 0},
      {"record only", 1, S::FilesSent, kJobAssigned, 1},
      {"record and stop", 2, S::WaitingForAlarmClear, kJobAssigned, 1},
      {"record, abort, go on", 3, S::Ready, kJobFailed, 1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TDbLease local = dm.LeaseLocalDatabase();
    local.Db().Execute("delete from Actions");
    if (c.action >= 0)
      local.Db().Execute(
          "insert into Actions (Number, Attended, Unattended, Description) values(1234, ?, ?, '')",
          {int64_t{c.action}, int64_t{c.action}});
    Db().Execute("delete from JobQueue");
    Db().Execute("delete from JobList");
    Db().Execute("delete from AlarmLog");
    inst->Job.reset();
    inst->MStatus().LastAlarmCode = 0;
    AddJob(Row(1, 1));
    Assign(Row(1, 1));
    SetState(S::FilesSent);
    vq->HandleProgramMessages(
        Doc("<SELECT_END><Result>ERROR</Result><ErrorCode>1234</ErrorCode>"
            "<ErrorMessage>No such program</ErrorMessage></SELECT_END>"));
    EXPECT_EQ(State(), c.state);
    EXPECT_EQ(StatusOf(1, 1), c.jobStatus);
    EXPECT_EQ(AlarmRows(1234), c.alarmRows);
    // The same code again is the same alarm.
    vq->HandleProgramMessages(
        Doc("<STATUS_RQ_END><MachineState>CLEAR</MachineState></STATUS_RQ_END>"));
    EXPECT_EQ(AlarmRows(1234), c.alarmRows);
  }
}

TEST_F(TCommTest, AGravityAlarmWaitsForTheMachineAndTheJobGoesOn) {
  ConnectToPeer();
  AddJob(Row(1, 1));
  Assign(Row(1, 1));
  inst->JobTimes.Start = Now();
  SetState(S::RunningJob);
  vq->HandleProgramMessages(Doc(MachineMessage("2001", "E", "WIRE BREAK")));
  EXPECT_EQ(State(), S::WaitingForAlarmClear);
  EXPECT_TRUE(vq->Report().Alarm);
  inst->WaitForMachine();
  EXPECT_EQ(State(), S::WaitingForAlarmClear);  // still in alarm
  vq->HandleProgramMessages(Doc("<Report><Alarm>False</Alarm></Report>"));
  vq->HandleProgramMessages(Doc("<Report><MachineState>RUN</MachineState></Report>"));
  inst->WaitForMachine();
  EXPECT_EQ(State(), S::RunningJob);
  EXPECT_TRUE(Posted("Resumed " + inst->Job->Describe()));
  vq->HandleProgramMessages(Doc(MachineMessage("4501", "W", "JOB END")));
  EXPECT_EQ(State(), S::CleanUp);
  EXPECT_EQ(StatusOf(1, 1), kJobCompleted);
}

TEST_F(TCommTest, StatusRepliesFollowTheMachine) {
  struct TCase {
    const char* name;
    bool job;
    bool started;
    bool jobEnded;
    S from;
    const char* machine;
    S to;
  } cases[] = {
      {"idle, clear", false, false, false, S::CheckingStatus, "CLEAR", S::CyclingUnknownJob},
      {"idle, alarm stays", false, false, false, S::WaitingForAlarmClear, "CLEAR",
       S::WaitingForAlarmClear},
      {"job resumes", true, true, false, S::CheckingStatus, "RUN", S::RunningJob},
      {"job ended while the line was down", true, true, false, S::CheckingStatus, "CLEAR",
       S::SystemError},
      {"loading interrupted goes on loading", true, false, false, S::CheckingStatus, "CLEAR",
       S::Ready},
      {"end already stored", true, true, true, S::CheckingStatus, "CLEAR", S::CleanUp},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    Db().Execute("delete from AlarmLog");
    inst->Job.reset();
    inst->MStatus().LastAlarmCode = 0;
    if (c.job) {
      Db().Execute("delete from JobQueue");
      Db().Execute("delete from JobList");
      AddJob(Row(1, 1));
      Assign(Row(1, 1));
      if (c.started) inst->JobTimes.Start = Now();
      if (c.jobEnded) inst->Job->SetFinished("00:00:30", "", "", "");
    }
    SetState(c.from);
    vq->HandleProgramMessages(Doc("<STATUS_RQ_END><Result>OK</Result><MachineState>" +
                                  std::string(c.machine) + "</MachineState></STATUS_RQ_END>"));
    EXPECT_EQ(State(), c.to);
  }
  EXPECT_EQ(AlarmRows(kAlarmJobEndedWhileDisconnected), 0);  // cleared above for the last case
}

// Every job that ran while the line was down and is found ended fails, however often it
// happens; a job whose loading was cut short goes on loading instead.
TEST_F(TCommTest, AJobEndLostWithTheLineFailsTheJobEveryTime) {
  const std::string clear =
      Doc("<STATUS_RQ_END><Result>OK</Result><MachineState>CLEAR</MachineState></STATUS_RQ_END>");
  for (int pallet : {1, 2}) {
    SCOPED_TRACE(pallet);
    AddJob(Row(pallet, 1));
    Assign(Row(pallet, 1));
    inst->JobTimes.Start = Now();
    ASSERT_TRUE(inst->Job->MarkStarted(inst->JobOwner()));
    SetState(S::CheckingStatus);
    vq->HandleProgramMessages(clear);
    EXPECT_EQ(State(), S::SystemError);
    EXPECT_EQ(StatusOf(pallet, 1), kJobFailed);
    EXPECT_EQ(HistoryResult(pallet, 1), "Failed");
    EXPECT_EQ(inst->Job, nullptr);
  }
  EXPECT_EQ(AlarmRows(kAlarmJobEndedWhileDisconnected), 1) << "one alarm until it is cleared";

  // The line went while the machine prepared for the next job's pallet.
  AddJob(Row(3, 1));
  Assign(Row(3, 1));
  SetState(S::Preparing);
  SetState(S::CheckingStatus);
  vq->HandleProgramMessages(clear);
  EXPECT_EQ(State(), S::Ready);
  ASSERT_NE(inst->Job, nullptr);
  EXPECT_EQ(StatusOf(3, 1), kJobAssigned);
}

TEST_F(TCommTest, ExecutionReportsHoldTheRobotAndAClearStatusReleasesIt) {
  SetState(S::Ready);
  vq->HandleProgramMessages(Doc("<Report><ExecutionStart/><Result>OK</Result></Report>"));
  EXPECT_TRUE(inst->Vals().ConnectionFlags[kExecutionRunning]);
  EXPECT_FALSE(inst->ReadyForRobot(1));
  EXPECT_FALSE(vq->CleanUp());
  // ExecutionEnd went missing with a lost line: the status reply after the reconnect says
  // the machine is at rest.
  SetState(S::CheckingStatus);
  vq->HandleProgramMessages(
      Doc("<STATUS_RQ_END><Result>OK</Result><MachineState>CLEAR</MachineState></STATUS_RQ_END>"));
  EXPECT_FALSE(inst->Vals().ConnectionFlags[kExecutionRunning]);
  EXPECT_FALSE(inst->MValues().MachineConditions[kProgramExecuting]);
  inst->WaitForMachine();
  EXPECT_EQ(State(), S::Ready);
  Step();
  EXPECT_EQ(State(), S::Ready);  // stays: no program in progress any more
}

TEST_F(TCommTest, SuspendOutsideAProgramIsIgnored) {
  vq->SetMachineField("ControlMode", "FULL_REMOTE");
  SetState(S::Ready);
  vq->HandleProgramMessages(Doc("<Report><State>SUSPEND</State></Report>"));
  EXPECT_TRUE(Posted("Suspend message ignored, no program running"));
  EXPECT_FALSE(inst->MValues().MachineConditions[kSuspended]);
  SetState(S::RunningJob);
  vq->HandleProgramMessages(Doc("<Report><State>SUSPEND</State></Report>"));
  EXPECT_TRUE(inst->MValues().MachineConditions[kSuspended]);
  inst->MStatus().LastAlarmCode = 77;
  vq->HandleProgramMessages(Doc("<Report><State>RUN</State></Report>"));
  EXPECT_FALSE(inst->MValues().MachineConditions[kSuspended]);
  EXPECT_EQ(inst->MStatus().LastAlarmCode, 0);
  EXPECT_TRUE(Posted("Machine State changed to RUN"));
}

TEST_F(TCommTest, AProgrammedStopResumesAndTheJobCanStillEnd) {
  AddJob(Row(1, 1));
  Assign(Row(1, 1));
  inst->JobTimes.Start = Now();
  SetState(S::RunningJob);
  vq->HandleProgramMessages(Doc("<Report><ExecutionStart/></Report>"));
  vq->HandleProgramMessages(Doc("<Report><Event Type=\"PROGRAMMEDSTOP\"/></Report>"));
  EXPECT_EQ(State(), S::Running);
  EXPECT_TRUE(inst->MValues().MachineConditions[kSuspended]);
  EXPECT_TRUE(Posted("Stopped by program"));
  vq->HandleProgramMessages(Doc("<Report><State>RUN</State></Report>"));
  EXPECT_EQ(State(), S::RunningJob);
  EXPECT_FALSE(inst->MValues().MachineConditions[kSuspended]);

  // Stopped again by the operator, then the program ends without a RUN in between.
  vq->HandleProgramMessages(Doc("<Report><Event Type=\"manualstop\">now</Event></Report>"));
  EXPECT_EQ(State(), S::Running);
  EXPECT_TRUE(Posted("Stopped by user"));
  vq->HandleProgramMessages(Doc(MachineMessage("4501", "W", "JOB DONE")));
  EXPECT_EQ(State(), S::CleanUp);
  EXPECT_EQ(StatusOf(1, 1), kJobCompleted);
}

TEST_F(TCommTest, APowerFailureIsAnAlarm) {
  SetState(S::Ready);
  vq->HandleProgramMessages(Doc("<Report><Event Type=\"POWERFAIL\"/></Report>"));
  EXPECT_EQ(State(), S::SystemError);
  EXPECT_EQ(AlarmRows(kAlarmPowerFailure), 1);
  EXPECT_TRUE(inst->MValues().MachineConditions[kSuspended]);
}

TEST_F(TCommTest, ABurstIsHandledPieceByPiece) {
  vq->SetMachineField("ControlMode", "FULL_REMOTE");
  inst->Props().DemoMode = true;  // pieces are handled without a line
  Receive(kControlKind,
          "<A><Name>one</Name></A>\x03<A><Diameter>0.25</Diameter></A>\x03\x03"
          "<A><Name>never</Name></A>\x03");
  EXPECT_EQ(vq->Report().Name, "one");
  EXPECT_EQ(vq->Report().Diameter, "0.25");  // the empty piece ended the burst
  EXPECT_TRUE(Posted("Ctrl Recv (23): <A><Name>one</Name></A>"));

  // Long pieces are posted cut.
  Receive(kSupervisionKind, "<A><Name>" + std::string(2000, 'x') + "</Name></A>\x03");
  const std::vector<std::string> posts = Posts();
  EXPECT_EQ(posts.back(), "Supr Recv (2020): <A><Name>" + std::string(991, 'x'));

  // A backlog of many pieces is handled in one call, a group of 64 pieces at a time.
  auto many = [](int broken) {
    std::string text;
    for (int i = 0; i < 70; ++i)
      text += i == broken ? "<A><Open></A>\x03"
                          : "<A><Number>" + std::to_string(i) + "</Number></A>\x03";
    return text;
  };
  auto handle = [&] {
    std::lock_guard lock(InstanceLock());
    vq->HandleVqMessages();
  };
  vq->Messages().Push(kControlKind, many(-1));
  vq->Messages().Push(kControlKind, "<A><Number>after</Number></A>\x03");
  handle();
  EXPECT_EQ(vq->Report().Number, "after");
  EXPECT_EQ(vq->Messages().Size(), 0U);
  // A piece that is no message loses the rest of its group; the next call goes on after it.
  vq->Messages().Push(kControlKind, many(10));
  EXPECT_THROW(handle(), std::runtime_error);
  EXPECT_EQ(vq->Report().Number, "9");
  handle();
  EXPECT_EQ(vq->Report().Number, "69");
}

TEST_F(TCommTest, AMessageGluedToAnUnterminatedReplyIsStillHandled) {
  vq->SetMachineField("ControlMode", "FULL_REMOTE");
  inst->Props().DemoMode = true;  // pieces are handled without a line
  SetState(S::Preparing);
  // The broken reply fails the burst as before, but the HOME behind it is heard.
  EXPECT_THROW(Receive(kControlKind, std::string(kXmlDeclaration) + "<SELECT_END><Result>OK</Res" +
                                         Doc(MachineMessage("4501", "W", "HOME"))),
               std::runtime_error);
  EXPECT_EQ(State(), S::Prepared);
}

TEST_F(TCommTest, AJobEndCountsOnlyOnceTheJobsStartWasTaken) {
  AddJob(Row(1, 1));
  Assign(Row(1, 1));
  inst->JobTimes.Start = Now();
  ConnectToPeer();
  SetState(S::RunningJob);
  const std::string jobEnd = Doc(MachineMessage("4501", "W", "JOB END"));
  ASSERT_TRUE(vq->RunProgram("D:\\Programs\\P1.ISO"));
  // A CYCLE START before this job's START belongs to the last program.
  vq->HandleProgramMessages(Doc(MachineMessage("4501", "W", "CYCLE START")));
  vq->HandleProgramMessages(Doc("<SELECT_END><Result>OK</Result></SELECT_END>"));
  // The last program's end, repeated by the machine before this START is answered.
  vq->HandleProgramMessages(jobEnd);
  EXPECT_EQ(State(), S::RunningJob);
  EXPECT_NE(StatusOf(1, 1), kJobCompleted);
  EXPECT_TRUE(Posted("Job end ignored: the job's program has not started yet"));
  vq->HandleProgramMessages(Doc("<START_END><Result>OK</Result></START_END>"));
  vq->HandleProgramMessages(jobEnd);
  EXPECT_EQ(State(), S::CleanUp);
  EXPECT_EQ(StatusOf(1, 1), kJobCompleted);
}

TEST_F(TCommTest, AnAnsweredCommandIsNeverSentAgain) {
  inst->Props().SendPause = 10;
  AddJob(Row(1, 1));
  Assign(Row(1, 1));
  ConnectToPeer();
  SetState(S::RunningJob);
  auto thirtySeconds = [&] {
    for (int i = 0; i < 30; ++i) {
      clock.Advance(1000);
      vq->ServiceConnection();
    }
  };
  // A refusal answers the SELECT: the job fails and nothing is sent again.
  ASSERT_TRUE(vq->RunProgram("D:\\Programs\\P1.ISO"));
  peer.ReadMessage(kControlKind);
  vq->HandleProgramMessages(
      Doc("<SELECT_END><Result>ERROR</Result><ErrorCode>201</ErrorCode>"
          "<ErrorMessage>File not found</ErrorMessage></SELECT_END>"));
  EXPECT_FALSE(vq->ResendTimerEnabled());
  thirtySeconds();
  // In System Error a command still waiting is not repeated either.
  ASSERT_TRUE(vq->RunProgram("D:\\Programs\\P2.ISO"));
  peer.ReadMessage(kControlKind);
  SetState(S::SystemError);
  thirtySeconds();
  EXPECT_FALSE(vq->ResendTimerEnabled());
  // Nothing was written: the next bytes on the line are the keep-alive answer.
  Receive(kControlKind, Doc("<KEEP_ALIVE/>"));
  EXPECT_NE(peer.ReadMessage(kControlKind).find("KEEP_ALIVE_ACK"), std::string::npos);
}

TEST_F(TCommTest, AnUnansweredPrepareIsSentOnceMoreThenFails) {
  AddJob(Row(1, 1));
  Assign(Row(1, 1));
  ConnectToPeer();
  SetState(S::Ready);
  auto step = [&] {
    std::lock_guard lock(InstanceLock());
    inst->ProcessMachine();
  };
  ASSERT_TRUE(inst->PrepareMachine(1, false));
  const std::string prepare = peer.ReadMessage(kControlKind);
  ASSERT_NE(prepare.find("HOME.ISO"), std::string::npos);
  step();
  clock.Advance(59'000);
  step();
  EXPECT_EQ(State(), S::Preparing);
  clock.Advance(1'000);
  step();
  EXPECT_EQ(peer.ReadMessage(kControlKind), prepare);
  EXPECT_EQ(State(), S::Preparing);
  clock.Advance(60'000);
  step();
  EXPECT_EQ(AlarmRows(kAlarmPrepareFailed), 1);
  EXPECT_EQ(StatusOf(1, 1), kJobFailed);
}

TEST_F(TCommTest, PiecesOfAClosedLineAreDropped) {
  Receive(kControlKind, "<A><Name>dropped</Name></A>\x03");
  EXPECT_EQ(vq->Report().Name, "");
  EXPECT_EQ(vq->Messages().Size(), 0U);
}

TEST_F(TCommTest, WaitingForAnAlarmWithoutAConnectionStartsAgain) {
  SetState(S::WaitingForAlarmClear);
  inst->WaitForMachine();
  EXPECT_EQ(State(), S::Initializing);
}

TEST_F(TCommTest, AnEnabledUnitThatHearsOfItsMachineGoesOnToConnect) {
  SetState(S::Online);
  Step();
  EXPECT_EQ(State(), S::Initializing);
  Step();
  EXPECT_EQ(inst->Status->Message(0), "Not in full remote mode");
}

}  // namespace
}  // namespace zv::test
