// The machine link alone, with a fake owner and no unit: it turns the machine's bytes into
// events, writes the commands, and changes nothing of its owner.
#include "comm/CommFixture.h"
#include "comm/MachinePeer.h"
#include "comm/VelquantisComm.h"
#include "comm/VqFraming.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace zv::test {
namespace {

using K = TMachineEvent::TKind;
using S = TProcessState;

// An owner that answers from plain fields and records what the link tells it.
class TFakeOwner : public TMachineLinkOwner {
public:
  // The owner reports a running job on pallet 7, job 1, with the command file "/jobs/P7J1.ISO";
  // StartProgram below sends that file's name under FilePath, as "D:\Programs\P7J1.ISO".
  const TProperties& Settings() const override { return Props; }
  std::string MachineName() const override { return Props.MachineName; }
  int16_t CellNumber() const override { return 1; }
  int16_t UnitNumber() const override { return 1; }
  // Posts and events are only recorded, so the tests can check that the link speaks through its
  // owner alone.
  void Post(const std::string& text, bool /*historyOnly*/) override { Posts.push_back(text); }
  void Trace(const char* /*step*/) override {}
  void NoteCommunication(const std::string& /*text*/) override {}
  uint8_t State() const override { return StateCode(TProcessState::RunningJob); }
  bool SwitchedOn() const override { return true; }
  bool Initialised() const override { return true; }
  bool ExecutionRunning() const override { return false; }
  bool HasJob() const override { return true; }
  int32_t JobPallet() const override { return 7; }
  int32_t JobNumber() const override { return 1; }
  std::string JobCommandFile() const override { return "/jobs/P7J1.ISO"; }
  std::string JobFileList() const override { return {}; }
  int16_t JobStatus() const override { return 6; }
  void OnMachineEvent(const TMachineEvent& event) override { Events.push_back(event); }

  TProperties Props;
  std::vector<std::string> Posts;
  std::vector<TMachineEvent> Events;
};

// Each document is the XML declaration, the body and one ETX, the mark the link splits a burst on.
std::string Doc(const std::string& body) { return std::string(kXmlDeclaration) + body + kEtx; }

// Machine message 4501 with gravity W; the burst test checks that this number is kProgressMessage.
std::string JobEnd() {
  return Doc(
      "<MachineMessage><Number>4501</Number><Gravity2>W</Gravity2>"
      "<text_english>JOB END</text_english></MachineMessage>");
}

class MachineLinkAlone : public ::testing::Test {
protected:
  // The machine field is set to FULL_REMOTE before connecting, as the unit fixture's ConnectToPeer
  // also does; Connect is retried every 5 ms while its attempt is pending, both ports are then
  // accepted and their LOGINs read, and the events of connecting are cleared so each test starts
  // with none.
  void SetUp() override {
    owner.Props.Host = peer.Host();
    owner.Props.DemoMode = false;
    owner.Props.MapNetworkDrive = false;
    owner.Props.FilePath = "D:\\Programs";
    link.SetMachineField("ControlMode", "FULL_REMOTE");
    bool connected = false;
    for (int i = 0; i < 1000 && !connected; ++i) {
      connected = link.Connect();
      if (!connected && !link.ConnectPending()) break;
      if (!connected) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(connected);
    peer.Accept(kSupervisionKind);
    peer.Accept(kControlKind);
    peer.ReadMessage(kSupervisionKind);
    peer.ReadMessage(kControlKind);
    owner.Events.clear();
  }

  // A burst as a receive thread queues it, handled as the beat does.
  void Receive(uint8_t kind, const std::string& burst) {
    // Unlike the unit fixture's Receive, no instance lock is taken, since there is no unit here.
    link.Messages().Push(kind, burst);
    link.HandleMachineMessages();
  }

  // Reduces the recorded events to their kinds so that their order fits one assertion.
  std::vector<K> Kinds() const {
    std::vector<K> kinds;
    for (const TMachineEvent& e : owner.Events) kinds.push_back(e.Kind);
    return kinds;
  }

  TMachinePeer peer;
  TFakeOwner owner;
  TVelquantisComm link{owner};
};

TEST_F(MachineLinkAlone, ConnectingReportsTheLineReadyAndItsWordsArePosted) {
  // SetUp connected: the link said so through the owner only.
  EXPECT_EQ(owner.Posts.back(), "Requesting machine status");
  EXPECT_TRUE(link.Listening());
}

TEST_F(MachineLinkAlone, ABurstBecomesEventsInTheOrderOfItsPieces) {
  // One burst with two documents gives two events in document order; the state reaches the event
  // as sent, "Suspend", while the report keeps it as "SUSPEND".
  Receive(kSupervisionKind, Doc("<Status><State>Suspend</State></Status>") + JobEnd());
  ASSERT_EQ(Kinds(), (std::vector<K>{K::MachineState, K::MachineMessage}));
  EXPECT_EQ(owner.Events[0].Text, "Suspend");
  const TMachineEvent& end = owner.Events[1];
  EXPECT_EQ(end.Number, kProgressMessage);
  EXPECT_EQ(end.Text, "JOB END");
  EXPECT_EQ(end.Gravity, "W");
  EXPECT_FALSE(end.StartTaken) << "no START was taken";
  EXPECT_EQ(link.Report().MachineState, "SUSPEND");
}

TEST_F(MachineLinkAlone, SelectEndStartsTheProgramAndTheStartEndCountsItsEnd) {
  // StartProgram writes only the SELECT; the START goes out once the SELECT_END with OK is
  // received, and LastCommand is Start from then on.
  ASSERT_TRUE(link.StartProgram());
  EXPECT_NE(peer.ReadMessage(kControlKind).find("<FileName>D:\\Programs\\P7J1.ISO</FileName>"),
            std::string::npos);
  Receive(kControlKind, Doc("<SELECT_END><Result>OK</Result></SELECT_END>"));
  EXPECT_NE(peer.ReadMessage(kControlKind).find("<Command Name=\"START\"/>"), std::string::npos);
  EXPECT_EQ(link.LastCommand(), TMachineCommand::Start);
  // Events are not cleared between the two receives, so the first CommandFinished is the SELECT's
  // from the earlier burst; the job end that follows an answered START is marked StartTaken.
  Receive(kControlKind, Doc("<START_END><Result>OK</Result></START_END>") + JobEnd());
  ASSERT_EQ(Kinds(), (std::vector<K>{K::CommandFinished, K::CommandFinished, K::MachineMessage}));
  EXPECT_EQ(owner.Events[0].Command, TMachineCommand::Select);
  EXPECT_EQ(owner.Events[1].Command, TMachineCommand::Start);
  EXPECT_FALSE(owner.Events[1].Refused);
  EXPECT_TRUE(owner.Events[2].StartTaken);
  EXPECT_FALSE(link.ResendTimerEnabled()) << "the reply answered the command";
}

TEST_F(MachineLinkAlone, ARefusalAndALostLineAreReportedNotActedOn) {
  // A Result of ERROR makes the event Refused, with ErrorCode 301 as its number and ErrorMessage
  // as its text.
  Receive(kControlKind, Doc("<SELECT_END><Result>ERROR</Result><ErrorCode>301</ErrorCode>"
                            "<ErrorMessage>Machine not ready</ErrorMessage></SELECT_END>"));
  ASSERT_EQ(Kinds(), (std::vector<K>{K::CommandFinished}));
  EXPECT_TRUE(owner.Events[0].Refused);
  EXPECT_EQ(owner.Events[0].Number, 301);
  EXPECT_EQ(owner.Events[0].Text, "Machine not ready");

  owner.Events.clear();
  peer.Drop(kSupervisionKind);
  // ServiceConnection is called up to 400 times 5 ms apart until the loss surfaces; dropping the
  // supervision line alone gives one LineLost, after which the link is no longer listening and
  // ControlMode reads LOCAL.
  for (int i = 0; i < 400 && owner.Events.empty(); ++i) {
    link.ServiceConnection();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(Kinds(), (std::vector<K>{K::LineLost}));
  EXPECT_FALSE(link.Listening()) << "the link closed its own lines";
  EXPECT_EQ(link.Report().ControlMode, "LOCAL");
}

}  // namespace
}  // namespace zv::test

namespace zv::test {
namespace {

// The history a burst leaves: each row's kind and text, oldest first, from row `after` on.
std::vector<std::string> HistoryAfter(TDatabase& db, int64_t after) {
  std::vector<std::string> rows;
  // The left join takes the text from LargeMessage where a row points at one and from the log row
  // otherwise, so long texts are compared whole.
  TQuery q(db,
           "select H.Log_Kind, coalesce(L.Large_Text, H.Log_Text) from HistoryLog H "
           "left join LargeMessage L on L.LM_ID = H.LM_ID where H.rowid > ? order by H.rowid",
           {after});
  for (bool row = q.Open(); row; row = q.Next())
    rows.push_back(std::to_string(q.Field(0).AsInteger()) + " " + q.Field(1).AsString());
  return rows;
}

TEST_F(TCommTest, ASuspendThenAJobEndInOneBurstLeavesItsHistoryInOrder) {
  vq->SetMachineField("ControlMode", "FULL_REMOTE");
  inst->Props().DemoMode = true;  // pieces are handled without a line
  AddJob(Row(1, 1));
  Assign(Row(1, 1));
  inst->JobTimes.Start = Now();
  SetState(S::RunningJob);
  // The START_END is handled before the mark is taken, so the job's start counts for the later job
  // end while its history stays out of the compared rows.
  Receive(kControlKind, Doc("<START_END><Result>OK</Result></START_END>"));
  TQuery last(Db(), "select coalesce(max(rowid), 0) from HistoryLog");
  ASSERT_TRUE(last.Open());
  // With an empty log coalesce makes the mark 0, so every row is compared.
  const int64_t mark = last.Field(0).AsInteger();

  const std::string suspend = Doc("<Status><State>SUSPEND</State></Status>");
  const std::string end = JobEnd();
  Receive(kSupervisionKind, suspend + end);

  // A received piece is logged with its length and text without the trailing ETX, so a 20-byte
  // document logs as "(19)" followed by its first 19 bytes.
  auto received = [](const std::string& doc) {
    return "1 Supr Recv (" + std::to_string(doc.size() - 1) + "): " + doc.substr(0, doc.size() - 1);
  };
  // Each piece's receipt is logged before what it causes, the suspend's rows all come before the
  // job end's, and the job end ends with the Clean-up row of kind 2.
  EXPECT_EQ(HistoryAfter(Db(), mark), (std::vector<std::string>{
                                          received(suspend),
                                          "1 Machine State changed to SUSPEND",
                                          "1 Machine Suspended",
                                          received(end),
                                          "1 Recv: 4501 - JOB END",
                                          "1 Warning: 4501 JOB END",
                                          "2 Clean-up",
                                      }));
  EXPECT_EQ(State(), S::CleanUp);
}

}  // namespace
}  // namespace zv::test
