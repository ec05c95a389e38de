// The machine's broadcast row: fresh rows bring the unit on line, stale ones take an idle
// unit off, each row is handled once.
#include "comm/CommFixture.h"

#include "platform/TimeText.h"

namespace zv::test {
namespace {

using S = TProcessState;

const std::string kBroadcast =
    "<?xml version=\"1.0\"?><Broadcast><ControlMode>FULL_REMOTE</ControlMode>"
    "<MachineState>CLEAR</MachineState>"
    "<CommunicationProtocolLevelMax>3</CommunicationProtocolLevelMax></Broadcast>\x03";

class TBroadcastTest : public TCommTest {
protected:
  void WriteRow(TDateTime received, const std::string& message = kBroadcast) {
    Db().Execute(
        "insert or replace into VelquantisBroadcast (Machine, Received, Message) "
        "values(?, ?, ?)",
        {inst->Props().MachineName, IsoDateTimeText(received), message});
  }
  void Poll() { vq->PollBroadcast(); }
};

class TRecordingUi : public TFakeUi {
public:
  void BroadcastChanged(int cell, int unit) override { ++Changes; }
  int Changes = 0;
};

TEST_F(TBroadcastTest, AFreshRowBringsAnOfflineUnitOnLine) {
  TRecordingUi recording;
  SetUiServices(&recording);
  WriteRow(Now());
  Poll();
  EXPECT_EQ(State(), S::Online);
  EXPECT_EQ(vq->Report().ControlMode, "FULL_REMOTE");
  EXPECT_EQ(inst->Props().MachineProtocolLevel, 3);
  EXPECT_EQ(inst->Status->Message(0), "Status: CLEAR   Mode: FULL_REMOTE");
  EXPECT_EQ(vq->FirstBroadcast(), kBroadcast.substr(0, kBroadcast.size() - 1));
  EXPECT_EQ(recording.Changes, 1);
  SetUiServices(&ui);
}

TEST_F(TBroadcastTest, RowsOlderThanSeventySecondsTakeAnIdleUnitOffline) {
  SetState(S::Ready);
  WriteRow(AddMilliseconds(Now(), -70'000));
  Poll();
  EXPECT_EQ(State(), S::Ready);
  EXPECT_EQ(vq->Report().ControlMode, "FULL_REMOTE");

  WriteRow(AddMilliseconds(Now(), -71'000));
  Poll();
  EXPECT_EQ(State(), S::Offline);
}

TEST_F(TBroadcastTest, InDemoModeTheAgeOfTheRowDoesNotCount) {
  inst->Props().DemoMode = true;
  WriteRow(AddMilliseconds(Now(), -3'600'000));
  Poll();
  EXPECT_EQ(State(), S::Online);
}

TEST_F(TBroadcastTest, EachRowIsHandledOnceAndOnlyRowsAfterALossCount) {
  const TDateTime received = Now();
  WriteRow(received);
  Poll();
  ASSERT_EQ(State(), S::Online);
  EXPECT_EQ(vq->BroadcastStamp(), received);
  SetState(S::Offline);
  Poll();  // the same row again
  EXPECT_EQ(State(), S::Offline);

  // A line lost a second later: the row from before the loss does not count.
  clock.Advance(1'000);
  vq->ConnectionStatus(kDisconnectedText);
  WriteRow(received);
  Poll();
  EXPECT_EQ(State(), S::Offline);
  EXPECT_EQ(vq->Report().ControlMode, "LOCAL");
  clock.Advance(1'000);
  WriteRow(Now());
  Poll();
  EXPECT_EQ(State(), S::Online);
  EXPECT_EQ(vq->Report().ControlMode, "FULL_REMOTE");
}

TEST_F(TBroadcastTest, AnUnreadableBroadcastIsPostedAndNotReadAgain) {
  WriteRow(Now(), "<Broadcast><ControlMode>FULL_REMOTE");
  Poll();
  EXPECT_EQ(State(), S::Offline);
  EXPECT_NE(inst->Status->Message(0).find("Not a valid XML message"), std::string::npos);
  EXPECT_EQ(vq->BroadcastStamp(), Now());
  // No row, two rows (another machine's name), a missing level: nothing breaks.
  Db().Execute("delete from VelquantisBroadcast");
  Poll();
  clock.Advance(1'000);
  WriteRow(Now(), "<B><CommunicationProtocolLevelMax>x</CommunicationProtocolLevelMax></B>");
  Poll();
  EXPECT_EQ(inst->Props().MachineProtocolLevel, 2);
}

TEST_F(TBroadcastTest, AReceivedTimeOfAnotherProgramCountsAndAnUnreadableOneIsPostedOnce) {
  // Six fractional digits, as a server's clock writes them: not minutes in the future.
  Db().Execute("insert into VelquantisBroadcast (Machine, Received, Message) values(?, ?, ?)",
               {inst->Props().MachineName, IsoDateTimeText(Now()) + "456", kBroadcast});
  Poll();
  ASSERT_EQ(State(), S::Online);
  EXPECT_EQ(vq->BroadcastStamp(), Now());

  // An unreadable text is posted once, however often the row is read.
  Db().Execute("update VelquantisBroadcast set Received = ?", {"yesterday at noon"});
  Poll();
  EXPECT_EQ(inst->Status->Message(0), "Unreadable broadcast time: yesterday at noon");
  inst->LogMessage("Something else");
  Poll();
  EXPECT_EQ(inst->Status->Message(0), "Something else");
  Db().Execute("update VelquantisBroadcast set Received = ?", {"2024-04-03 07:05:09 CET"});
  Poll();
  EXPECT_EQ(inst->Status->Message(0), "Unreadable broadcast time: 2024-04-03 07:05:09 CET");
  EXPECT_EQ(State(), S::Online);
}

TEST_F(TBroadcastTest, AFreshRowEndsTheWaitAfterAFailedConnect) {
  AddJob(Row(1, 1));
  Assign(Row(1, 1));
  vq->SetMachineField("ControlMode", "FULL_REMOTE");
  inst->Props().Host = "127.255.255.254";  // refused
  EXPECT_FALSE(ConnectNow());
  EXPECT_EQ(vq->ConnectWaitMs(), 500);
  WriteRow(Now());
  Poll();
  EXPECT_EQ(vq->ConnectWaitMs(), 0);
}

TEST_F(TBroadcastTest, SwitchedOnTheUnitConnectsOnceItsMachineIsHeard) {
  // Broadcast 0 -> 1, switched on -> 2 -> 11 -> 3 -> 5.
  WriteRow(Now());
  Poll();
  ASSERT_EQ(State(), S::Online);
  ASSERT_TRUE(inst->SwitchOn());
  EXPECT_EQ(State(), S::Initializing);
  // The connection is made beside the step; a later step takes its result.
  for (int i = 0; i < 400 && State() == S::Initializing; ++i) {
    Step();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(State(), S::CheckingStatus);
  peer.Accept(kSupervisionKind);
  peer.Accept(kControlKind);
  inst->ServiceRequests();  // the status request goes out at the beat's first step
  peer.ReadMessage(kSupervisionKind);
  EXPECT_NE(peer.ReadMessage(kSupervisionKind).find("STATUS_RQ"), std::string::npos);
  peer.Send(kSupervisionKind,
            Doc("<STATUS_RQ_END><Result>OK</Result><MachineState>CLEAR</MachineState>"
                "<Alarm>False</Alarm></STATUS_RQ_END>"));
  // The reply is queued once the line has been quiet for a moment.
  for (int i = 0; i < 100 && vq->Messages().Size() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  {
    std::lock_guard lock(InstanceLock());
    vq->HandleVqMessages();
  }
  EXPECT_EQ(State(), S::CyclingUnknownJob);
  Step();
  EXPECT_EQ(State(), S::Ready);
}

}  // namespace
}  // namespace zv::test
