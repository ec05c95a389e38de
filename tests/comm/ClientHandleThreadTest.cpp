// Receive threads against a peer on loopback: bursts queued in order under their connection's
// kind, a loss recorded once and only when the peer goes, and a flood that drops the line
// instead of filling the memory.
#include "comm/ClientHandleThread.h"
#include "comm/LoopbackPeer.h"
#include "comm/VqFraming.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace zv {
namespace {

using namespace std::chrono_literals;
using test::TPeer;

// Polls the condition every 20 ms for up to 20 seconds and checks it once more after the deadline,
// so a condition that turns true at the last moment still passes; a quick condition returns at
// once, and the long limit only matters on a slow machine.
bool WaitFor(const std::function<bool()>& condition) {
  const auto end = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return condition();
}

class ClientHandleThread : public ::testing::Test {
protected:
  // The client connects first and Accept then takes the pending connection from the peer's
  // listening acceptor, so both calls run on this one thread without waiting on each other.
  void SetUp() override {
    client.Connect("127.0.0.1", peer.Port());
    socket = &peer.Accept();
  }
  TPeer peer;
  test::Tcp::socket* socket = nullptr;
  TVqClient client{kControlKind};
  TVqMessageQueue messages;
};

TEST_F(ClientHandleThread, QueuesEachBurstAndRecordsALossOnce) {
  TClientHandleThread thread(client, kControlKind, messages);
  const std::string etx(1, kEtx);
  asio::write(*socket, asio::buffer("<SELECT_END/>" + etx));
  ASSERT_TRUE(WaitFor([&] { return messages.Size() == 1; }));
  EXPECT_EQ(thread.TakeLoss(), "") << "a connected line has lost nothing";

  asio::write(*socket, asio::buffer("<START_END/>" + etx));
  socket->close();
  ASSERT_TRUE(WaitFor([&] { return messages.Size() == 2; }));
  std::string loss;
  // The loss is polled apart from the queue because the second burst can be queued before the
  // thread notices the close; the call 600 ms later must come back empty, so each loss is handed
  // out only once.
  ASSERT_TRUE(WaitFor([&] { return !(loss = thread.TakeLoss()).empty(); }));
  EXPECT_EQ(loss, "Disconnected.");
  std::this_thread::sleep_for(600ms);
  EXPECT_EQ(thread.TakeLoss(), "") << "told once";

  const auto first = messages.Take();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->Kind, kControlKind);
  EXPECT_EQ(first->Text, "<SELECT_END/>" + etx);
  EXPECT_EQ(messages.Take()->Text, "<START_END/>" + etx);
  EXPECT_FALSE(messages.Take().has_value());
}

TEST_F(ClientHandleThread, OurOwnShutDownIsNoLossAndStopsTheThreadAtOnce) {
  TClientHandleThread thread(client, kControlKind, messages);
  std::this_thread::sleep_for(400ms);  // the thread is inside its read now
  // RequestStop comes before Shutdown so that the read failing on the closed socket counts as the
  // thread's own stop and not as a loss; nothing is queued either.
  thread.RequestStop();
  client.Shutdown();
  thread.Join();
  EXPECT_EQ(thread.TakeLoss(), "");
  EXPECT_EQ(messages.Size(), 0u);
}

TEST_F(ClientHandleThread, AFloodWithoutMessageEndsDropsTheLine) {
  TClientHandleThread thread(client, kSupervisionKind, messages);
  // The writer gets its own thread because asio::write blocks once the socket buffers are full; it
  // sends up to 8 MiB of 'x' with no ETX and stops at the first write error.
  std::thread flood([&] {
    const std::string chunk(1024 * 1024, 'x');
    asio::error_code ec;
    for (int i = 0; i < 8 && !ec; ++i) asio::write(*socket, asio::buffer(chunk), ec);
  });
  std::string loss;
  const bool dropped = WaitFor([&] { return !(loss = thread.TakeLoss()).empty(); });
  // Connected is read before Shutdown, which would make it false whatever the thread did.
  const bool connected = client.Connected();
  client.Shutdown();  // ends the flood whatever happened
  flood.join();
  ASSERT_TRUE(dropped);
  EXPECT_EQ(loss, "Too much input from the machine: the connection is dropped");
  EXPECT_EQ(messages.HeldBytes(kSupervisionKind), 0u) << "nothing of the flood is queued";
  EXPECT_FALSE(connected);
}

TEST(VqMessageQueue, DiscardDropsOnlyTheStaleConnectionsBursts) {
  TVqMessageQueue messages;
  messages.Push(kSupervisionKind, "s1");
  messages.Push(kControlKind, "c1");
  messages.Push(kSupervisionKind, "s2");
  EXPECT_EQ(messages.HeldBytes(kSupervisionKind), 4u);
  // Both supervision bursts go, "s1" and "s2" at 2 bytes each for the 4 held bytes, and the
  // control burst "c1" is the only one Take still returns.
  messages.Discard(kSupervisionKind);
  EXPECT_EQ(messages.HeldBytes(kSupervisionKind), 0u);
  const auto left = messages.Take();
  ASSERT_TRUE(left.has_value());
  EXPECT_EQ(left->Text, "c1");
  EXPECT_FALSE(messages.Take().has_value());
}

}  // namespace
}  // namespace zv
