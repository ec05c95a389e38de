// The machine connection on real sockets: the bytes it writes, connecting and logging in, a
// lost line, and re-sending a command the machine does not confirm.
#include "comm/CommFixture.h"
#include "platform/NameResolver.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

#include <cstdlib>
#include <thread>

namespace zv::test {
namespace {

using S = TProcessState;

const std::string kEnd = "\x03\r\n.\r\n";

TEST_F(TCommTest, WritesEachMessageAsTheMachineExpectsIt) {
  inst->Props().ProtocolLevel = 3;
  ConnectToPeer();
  EXPECT_EQ(logins[0],
            "<?xml version=\"1.0\"?>\r\n<LOGIN>\r\n  <Password>quillmot</Password>\r\n"
            "  <ProtocolLevelSupervision>3</ProtocolLevelSupervision>\r\n</LOGIN>" +
                kEnd);
  EXPECT_EQ(logins[1],
            "<?xml version=\"1.0\"?>\r\n<LOGIN>\r\n  <Password>quillmot</Password>\r\n"
            "  <ProtocolLevelControl>3</ProtocolLevelControl>\r\n</LOGIN>" +
                kEnd);
  // The log shows the login with the password masked.
  EXPECT_TRUE(
      Posted("Send: <?xml version=\"1.0\"?><LOGIN>  <Password>********</Password>"
             "  <ProtocolLevelControl>3</ProtocolLevelControl></LOGIN>[ETX]"));

  SetState(S::CheckingStatus);
  vq->RequestStatus();
  EXPECT_EQ(peer.ReadMessage(kSupervisionKind), "<?xml version=\"1.0\"?>\r\n<STATUS_RQ/>" + kEnd);

  ASSERT_TRUE(vq->RunProgram("D:\\Programs\\a&b<c>.iso"));
  EXPECT_EQ(peer.ReadMessage(kControlKind),
            "<?xml version=\"1.0\"?>\r\n<Command Name=\"SELECT\">\r\n"
            "<FileName>D:\\Programs\\a&amp;b&lt;c&gt;.iso</FileName>\r\n</Command>" +
                kEnd);
  vq->HandleProgramMessages(Doc("<SELECT_END><Result>OK</Result></SELECT_END>"));
  EXPECT_EQ(peer.ReadMessage(kControlKind),
            "<?xml version=\"1.0\"?>\r\n<Command Name=\"START\"/>" + kEnd);

  // Keep-alive queries on either line are answered on that line.
  Receive(kSupervisionKind, Doc("<KEEP_ALIVE/>"));
  EXPECT_EQ(peer.ReadMessage(kSupervisionKind),
            "<?xml version=\"1.0\"?>\r\n<KEEP_ALIVE_ACK/>" + kEnd);
  Receive(kControlKind, Doc("<KEEP_ALIVE/>"));
  EXPECT_EQ(peer.ReadMessage(kControlKind), "<?xml version=\"1.0\"?>\r\n<KEEP_ALIVE_ACK/>" + kEnd);
  EXPECT_EQ(inst->MStatus().LastCommunicationText(), "keep alive");
}

TEST_F(TCommTest, ASecondSelectEndDoesNotStartTheProgramAgain) {
  ConnectToPeer();
  ASSERT_TRUE(vq->RunProgram("D:\\Programs\\P1.ISO"));
  peer.ReadMessage(kControlKind);
  EXPECT_TRUE(vq->ResendTimerEnabled());
  vq->HandleProgramMessages(Doc("<SELECT_END><Result>OK</Result></SELECT_END>"));
  EXPECT_NE(peer.ReadMessage(kControlKind).find("START"), std::string::npos);
  vq->HandleProgramMessages(Doc("<START_END><Result>OK</Result></START_END>"));
  EXPECT_FALSE(vq->ResendTimerEnabled());
  vq->HandleProgramMessages(Doc("<SELECT_END><Result>OK</Result></SELECT_END>"));
  // Nothing more was written: the next bytes on the line are the keep-alive answer.
  Receive(kControlKind, Doc("<KEEP_ALIVE/>"));
  EXPECT_NE(peer.ReadMessage(kControlKind).find("KEEP_ALIVE_ACK"), std::string::npos);
}

TEST_F(TCommTest, ConnectNeedsFullRemoteModeAndReportsARefusal) {
  vq->SetMachineField("ControlMode", "LOCAL");
  EXPECT_FALSE(vq->Connect());
  EXPECT_EQ(inst->Status->Message(0), "Not in full remote mode");
  EXPECT_TRUE(inst->Status->Enabled);

  // Lower case is full remote mode too; a machine that refuses the line takes the unit off.
  vq->SetMachineField("ControlMode", "full_remote");
  inst->Props().Host = "127.255.255.254";  // no machine there
  EXPECT_FALSE(ConnectNow());
  EXPECT_TRUE(Posted("Connecting to supervision port..."));
  EXPECT_TRUE(Posted("Unable to connect to supervision port"));
}

TEST_F(TCommTest, APasswordWithAControlCharacterIsNeverSent) {
  setenv("ZORVANE_MACHINE_PASSWORD", "quill\x03mot", 1);
  vq->SetMachineField("ControlMode", "FULL_REMOTE");
  EXPECT_FALSE(vq->Connect());
  unsetenv("ZORVANE_MACHINE_PASSWORD");
  EXPECT_FALSE(vq->SupervisionClient().Connected());
  EXPECT_FALSE(inst->Status->Enabled);
}

TEST_F(TCommTest, ConnectingAgainKeepsTheOpenLinesAndTheirReceiveThreads) {
  ConnectToPeer();
  EXPECT_TRUE(vq->Listening());
  // A stale broadcast row took the unit back to 0; the next fresh one leads to Connect.
  EXPECT_TRUE(ConnectNow());
  EXPECT_TRUE(vq->Listening());
  // No second login: the next thing on the line is what the unit sends next.
  SetState(S::CheckingStatus);
  vq->RequestStatus();
  EXPECT_NE(peer.ReadMessage(kSupervisionKind).find("STATUS_RQ"), std::string::npos);
}

TEST_F(TCommTest, ALostLineClosesBoth) {
  ConnectToPeer();
  SetState(S::Ready);
  peer.Drop(kControlKind);
  // The receive thread only records the loss; the beat's first step handles it.
  for (int i = 0; i < 100 && vq->Listening(); ++i) {
    vq->ServiceConnection();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_FALSE(vq->Listening());
  EXPECT_FALSE(vq->SupervisionClient().Connected());
  EXPECT_TRUE(Posted("Disconnected."));
  EXPECT_EQ(vq->Report().ControlMode, "LOCAL");
  EXPECT_EQ(vq->BroadcastStamp(), Now());
  // Not in full remote mode any more: no reconnect before the machine says so again.
  EXPECT_FALSE(vq->Connect());
}

TEST_F(TCommTest, DisconnectFromTwoThreadsAtOnceIsSafe) {
  ConnectToPeer();
  std::thread other([this] { vq->Disconnect(); });
  vq->Disconnect();
  other.join();
  vq->Disconnect();
  EXPECT_FALSE(vq->Listening());
  EXPECT_FALSE(vq->ControlClient().Connected());
}

TEST_F(TCommTest, AnUnconfirmedCommandIsSentAgainAfterTheSendPause) {
  inst->Props().SendPause = 45;
  ConnectToPeer();
  SetState(S::FilesSent);
  ASSERT_TRUE(vq->RunProgram("D:\\Programs\\P1.ISO"));
  const std::string select = peer.ReadMessage(kControlKind);

  clock.Advance(44'000);
  vq->ServiceConnection();
  EXPECT_TRUE(vq->ResendTimerEnabled());
  clock.Advance(1'000);
  vq->ServiceConnection();
  EXPECT_EQ(peer.ReadMessage(kControlKind), select);
  EXPECT_TRUE(vq->ResendTimerEnabled());  // again every pause until the machine answers

  // Waiting for an alarm to be cleared, nothing is sent and the timer stays off.
  SetState(S::WaitingForAlarmClear);
  clock.Advance(45'000);
  vq->ServiceConnection();
  EXPECT_FALSE(vq->ResendTimerEnabled());
  ASSERT_TRUE(vq->RunProgram("D:\\Programs\\P2.ISO"));
  EXPECT_NE(peer.ReadMessage(kControlKind).find("P2.ISO"), std::string::npos);
}

TEST_F(TCommTest, TenFailedWritesAreASocketError) {
  AddJob(Row(1, 1));
  Assign(Row(1, 1));
  ConnectToPeer();
  SetState(S::FilesSent);
  vq->Disconnect();  // every write fails from here on
  EXPECT_FALSE(vq->RunProgram("D:\\Programs\\P1.ISO"));
  EXPECT_EQ(AlarmRows(kAlarmSocketError), 1);
  EXPECT_FALSE(vq->ResendTimerEnabled());
}

TEST_F(TCommTest, AProgramPathWithAControlCharacterIsRefused) {
  ConnectToPeer();
  EXPECT_FALSE(vq->RunProgram("D:\\Programs\\P1\x03.ISO"));
  EXPECT_EQ(inst->Status->Message(0), "Program path refused: it holds a control character");
  EXPECT_TRUE(vq->LastControlMessage().empty());
}

}  // namespace
}  // namespace zv::test

namespace zv::test {
namespace {

// A name lookup that waits until the test lets it go, as one whose name server does not
// answer would.
class THeldResolver : public TNameResolver {
public:
  std::vector<asio::ip::tcp::endpoint> Resolve(const std::string& host, uint16_t port) override {
    {
      std::unique_lock lock(mutex_);
      ++lookups_;
      changed_.notify_all();
      changed_.wait(lock, [this] { return released_; });
    }
    return TSystemNameResolver().Resolve(host, port);
  }
  bool WaitForLookup() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(5), [this] { return lookups_ > 0; });
  }
  void Release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int lookups_ = 0;
  bool released_ = false;
};

TEST_F(TCommTest, AHangingNameLookupHoldsNoLockAndTheUnitConnectsOnceItAnswers) {
  THeldResolver resolver;
  SetNameResolver(&resolver);
  vq->SetMachineField("ControlMode", "FULL_REMOTE");
  SetState(S::Initializing);
  // The beat's step, under the instance lock as the heartbeat runs it.
  std::atomic<bool> stepped{false};
  std::thread beat([&] {
    inst->ProcessMachineStep();
    stepped = true;
  });
  ASSERT_TRUE(resolver.WaitForLookup());
  // The step ends while the name is still being looked up; one that waited for the lookup
  // would still hold the lock here.
  for (int i = 0; i < 1000 && !stepped.load(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(stepped.load());
  bool lockFree = false;
  {
    // Another unit, or the host's thread, gets the lock while the name is looked up.
    std::unique_lock lock(InstanceLock(), std::try_to_lock);
    lockFree = lock.owns_lock();
  }
  EXPECT_TRUE(lockFree);
  if (lockFree) {
    inst->ProcessMachineStep();  // a step meanwhile only looks at the attempt
    EXPECT_EQ(State(), S::Initializing);
  }
  resolver.Release();
  beat.join();
  SetNameResolver(nullptr);
  for (int i = 0; i < 400 && State() == S::Initializing; ++i) {
    Step();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(State(), S::CheckingStatus);
  peer.Accept(kSupervisionKind);
  EXPECT_NE(peer.ReadMessage(kSupervisionKind).find("<LOGIN>"), std::string::npos);
}

// A machine controller that restarts refuses the lines for a moment. A unit with a job stays
// on line and tries again, waiting one beat, then twice as long each time; one without a job
// is switched off and says why.
TEST_F(TCommTest, ARefusedReconnectKeepsAUnitWithAJobOnLineAndSwitchesAnIdleOneOff) {
  const std::string machine = inst->Props().Host;
  vq->SetMachineField("ControlMode", "FULL_REMOTE");
  AddJob(Row(1, 1));
  Assign(Row(1, 1));
  inst->Props().Host = "127.255.255.254";  // refused: nothing listens there
  int64_t refusedMs = 0;
  for (const int64_t wait : {500, 1000, 2000, 4000, 8000, 10000, 10000}) {
    EXPECT_FALSE(ConnectNow());
    EXPECT_EQ(vq->ConnectWaitMs(), wait);
    EXPECT_TRUE(inst->Status->Enabled);
    EXPECT_FALSE(inst->Reqs().Disconnect);
    EXPECT_EQ(inst->Status->Message(0), "Unable to connect to supervision port");
    // No attempt before the wait is over.
    clock.Advance(static_cast<int>(wait) - 1);
    EXPECT_FALSE(vq->Connect());
    EXPECT_FALSE(vq->ConnectPending());
    clock.Advance(1);
    refusedMs += wait;
  }
  EXPECT_GE(refusedMs, 3000);
  EXPECT_FALSE(ConnectNow());
  // A lost line (as a fresh broadcast row) ends the wait: the next step tries at once.
  vq->ConnectionStatus(kDisconnectedText);
  EXPECT_EQ(vq->ConnectWaitMs(), 0);
  vq->SetMachineField("ControlMode", "FULL_REMOTE");
  inst->Props().Host = machine;  // the controller is back
  EXPECT_TRUE(ConnectNow());
  EXPECT_EQ(vq->ConnectWaitMs(), 0);
  peer.Accept(kSupervisionKind);
  peer.Accept(kControlKind);

  // Without a job: switched off until someone switches it on, the reason on its message line.
  vq->ConnectionStatus(kDisconnectedText);
  inst->Job.reset();
  vq->SetMachineField("ControlMode", "FULL_REMOTE");
  SetState(S::Initializing);
  inst->Props().Host = "127.255.255.254";
  EXPECT_FALSE(ConnectNow());
  EXPECT_FALSE(inst->Status->Enabled);
  EXPECT_EQ(State(), S::Offline);
  EXPECT_EQ(inst->Status->Message(0), "Unable to connect to supervision port");
  EXPECT_EQ(vq->ConnectWaitMs(), 0);
}

}  // namespace
}  // namespace zv::test
