// The machine connection used from several threads at once, as a cell uses it: the heartbeat
// answers keep-alives and re-sends while the host's thread runs a program, and the power
// button disconnects while the heartbeat handles a lost line. Meant for ThreadSanitizer too.
#include "comm/CommFixture.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace zv::test {
namespace {

using S = TProcessState;

// Every message the machine reads is whole: one declaration, one ETX, at the very end.
bool Whole(const std::string& message) {
  const std::string body = message.substr(0, message.size() - std::string("\r\n.\r\n").size());
  return message.rfind(kXmlDeclaration, 0) == 0 && body.find(kEtx) == body.size() - 1;
}

TEST_F(TCommTest, TheHostsProgramRunsAndTheHeartbeatsRepliesNeverInterleave) {
  inst->Props().SendPause = 1;
  ConnectToPeer();
  SetState(S::FilesSent);
  std::atomic<bool> done{false};
  std::atomic<int> broken{0};
  std::atomic<int> read{0};
  std::thread machine([&] {
    try {
      while (true) {
        const std::string message = peer.ReadMessage(kControlKind);
        if (!Whole(message)) ++broken;
        ++read;
      }
    } catch (const std::exception&) {
      // The module closed the line at the end.
    }
  });
  std::thread heartbeat([&] {
    while (!done) {
      vq->Messages().Push(kControlKind, TCommTest::Doc("<KEEP_ALIVE/>"));
      {
        std::lock_guard lock(InstanceLock());
        vq->HandleVqMessages();
      }
      clock.Advance(500);  // the re-send comes due every other round
      vq->ServiceConnection();
    }
  });
  for (int i = 0; i < 200; ++i)
    EXPECT_TRUE(vq->RunProgram("D:\\Programs\\P" + std::to_string(i) + ".ISO"));
  // The last command is never answered, so the heartbeat re-sends it even when none of its
  // re-sends fell between the runs on a busy machine.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (read <= 200 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  done = true;
  heartbeat.join();
  vq->Disconnect();
  machine.join();
  EXPECT_EQ(broken, 0);
  EXPECT_GT(read, 200);
}

TEST_F(TCommTest, ThePowerButtonAtALostLineDisconnectsOnce) {
  for (int round = 0; round < 100; ++round) {
    SCOPED_TRACE(round);
    SetState(S::Ready);
    inst->Status->Enabled = true;
    ConnectToPeer();
    peer.Drop(round % 2 == 0 ? kControlKind : kSupervisionKind);
    std::thread power([this] { vq->Disconnect(); });
    for (int i = 0; i < 20; ++i) {
      vq->ServiceConnection();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    power.join();
    vq->ServiceConnection();
    EXPECT_FALSE(vq->Listening());
    EXPECT_FALSE(vq->SupervisionClient().Connected());
    EXPECT_FALSE(vq->ControlClient().Connected());
    peer.Drop(kSupervisionKind);
    peer.Drop(kControlKind);
  }
}

}  // namespace
}  // namespace zv::test
