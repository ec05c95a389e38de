// What the link makes of the machine's reports: report fields, machine messages, replies,
// stop events, and how a burst is taken apart. What the unit decides from each event is the
// table in tests/unit/MachineEventsTest.cpp.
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

// The message's text reaches the unit trimmed; the unit raises it with its gravity.
TEST_F(TCommTest, AMachineMessagesTextReachesTheUnitTrimmed) {
  TDbLease local = dm.LeaseLocalDatabase();
  local.Db().Execute(
      "insert into Actions (Number, Attended, Unattended, Description) "
      "values(4501, 1, 1, 'Progress')");
  inst->Props().AssumeError = true;
  SetState(S::Preparing);
  vq->HandleProgramMessages(Doc(MachineMessage("4501", "W", " HOME ")));
  EXPECT_EQ(test::QueryText(Db(), "select Alarm_Text from AlarmLog where Alarm_Code = 4501"),
            "W: HOME");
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

// An error message puts the report in alarm; once the unit resumed its job (the machine runs
// it), the program's end counts without a START of this connection.
TEST_F(TCommTest, AGravityAlarmIsReportedAndTheResumedJobsEndCounts) {
  ConnectToPeer();
  AddJob(Row(1, 1));
  Assign(Row(1, 1));
  inst->JobTimes.Start = Now();
  SetState(S::RunningJob);
  vq->HandleProgramMessages(Doc(MachineMessage("2001", "E", "WIRE BREAK")));
  EXPECT_TRUE(vq->Report().Alarm);
  inst->WaitForMachine();
  vq->HandleProgramMessages(Doc("<Report><Alarm>False</Alarm></Report>"));
  vq->HandleProgramMessages(Doc("<Report><MachineState>RUN</MachineState></Report>"));
  inst->WaitForMachine();
  vq->HandleProgramMessages(Doc(MachineMessage("4501", "W", "JOB END")));
  EXPECT_EQ(State(), S::CleanUp);
}

// While the machine reports a program executing, there is nothing to clean up.
TEST_F(TCommTest, AnExecutionReportHoldsTheCleanUp) {
  SetState(S::Ready);
  vq->HandleProgramMessages(Doc("<Report><ExecutionStart/><Result>OK</Result></Report>"));
  EXPECT_FALSE(vq->CleanUp());
}

// A stop event's type is read in any letter case; the machine's ExecutionStart took the job's
// START, so the program's end counts after the stops.
TEST_F(TCommTest, StopEventsAreReadInAnyCaseAndAnExecutionStartCountsTheEnd) {
  AddJob(Row(1, 1));
  Assign(Row(1, 1));
  inst->JobTimes.Start = Now();
  SetState(S::RunningJob);
  vq->HandleProgramMessages(Doc("<Report><ExecutionStart/></Report>"));
  vq->HandleProgramMessages(Doc("<Report><Event Type=\"PROGRAMMEDSTOP\"/></Report>"));
  vq->HandleProgramMessages(Doc("<Report><State>RUN</State></Report>"));

  // Stopped again by the operator, then the program ends without a RUN in between.
  vq->HandleProgramMessages(Doc("<Report><Event Type=\"manualstop\">now</Event></Report>"));
  EXPECT_EQ(State(), S::Running);
  vq->HandleProgramMessages(Doc(MachineMessage("4501", "W", "JOB DONE")));
  EXPECT_EQ(State(), S::CleanUp);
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

TEST_F(TCommTest, AnEnabledUnitThatHearsOfItsMachineGoesOnToConnect) {
  SetState(S::Online);
  Step();
  EXPECT_EQ(State(), S::Initializing);
  Step();
  EXPECT_EQ(inst->Status->Message(0), "Not in full remote mode");
}

}  // namespace
}  // namespace zv::test
