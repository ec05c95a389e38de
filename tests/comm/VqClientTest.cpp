// The machine connection's socket against a peer on loopback: refused connects, whole
// writes, bursts that end when the line goes quiet, a peer that leaves or stops reading,
// and a shut-down that wakes the reader.
#include "comm/LoopbackPeer.h"
#include "comm/VqClient.h"
#include "comm/VqFraming.h"

#include <gtest/gtest.h>
#include <asio.hpp>

#include <chrono>
#include <string>
#include <thread>

namespace zv {
namespace {

using test::FreePort;
using test::Tcp;
using test::TPeer;
using namespace std::chrono_literals;

TEST(VqClient, ARefusedConnectSaysWhy) {
  TVqClient client(1);
  try {
    client.Connect("127.0.0.1", FreePort());
    FAIL() << "connected to a port nobody listens on";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("refused"), std::string::npos) << e.what();
  }
  EXPECT_FALSE(client.Connected());
}

TEST(VqClient, WritesArriveWholeAndBurstsEndWhenTheLineGoesQuiet) {
  TPeer peer;
  TVqClient client(2);
  EXPECT_EQ(client.Tag(), 2);
  client.Connect("127.0.0.1", peer.Port());
  Tcp::socket& socket = peer.Accept();
  ASSERT_TRUE(client.Connected());

  const std::string login = WireBytes(MessageLines({"<LOGIN>", "</LOGIN>"}));
  ASSERT_TRUE(client.Write(login));
  EXPECT_EQ(peer.ReadExactly(login.size()), login);

  // Two messages close together are one burst; after a pause longer than the quiet period
  // the next is a burst of its own.
  const std::string etx(1, kEtx);
  asio::write(socket, asio::buffer("<A/>" + etx));
  std::this_thread::sleep_for(20ms);
  asio::write(socket, asio::buffer("<B/>" + etx));
  std::thread later([&] {
    std::this_thread::sleep_for(2000ms);
    asio::write(socket, asio::buffer("<C/>" + etx));
  });
  const TBurst first = client.ReadBurst(500);
  EXPECT_EQ(first.Text, "<A/>" + etx + "<B/>" + etx);
  EXPECT_EQ(first.End, TReadEnd::Quiet);
  const TBurst second = client.ReadBurst(5000);
  EXPECT_EQ(second.Text, "<C/>" + etx);
  later.join();

  // The peer leaves: what it sent last still arrives, and the loss is told.
  asio::write(socket, asio::buffer(std::string("<D/>")));
  socket.close();
  TBurst last = client.ReadBurst(5000);
  EXPECT_EQ(last.Text, "<D/>");
  EXPECT_EQ(last.End, TReadEnd::Lost);
  EXPECT_FALSE(client.Connected());
  EXPECT_FALSE(client.Write("late")) << "nothing is written to a lost connection";
}

TEST(VqClient, AShutDownWakesTheReaderAndIsNotALoss) {
  TPeer peer;
  TVqClient client(1);
  client.Connect("127.0.0.1", peer.Port());
  peer.Accept();
  TBurst burst;
  std::thread reader([&] { burst = client.ReadBurst(60'000); });
  std::this_thread::sleep_for(100ms);
  client.Shutdown();
  reader.join();  // long before the quiet period
  EXPECT_EQ(burst.End, TReadEnd::Closed);
  client.Close();
  EXPECT_FALSE(client.Connected());
}

TEST(VqClient, AWriteToAPeerThatStopsReadingFailsInsteadOfHanging) {
  TPeer peer;
  TVqClient client(2);
  client.Connect("127.0.0.1", peer.Port());
  peer.Accept();  // and never reads
  const std::string big(64 * 1024 * 1024, 'x');
  EXPECT_FALSE(client.Write(big));
  EXPECT_FALSE(client.Connected()) << "half a message leaves the connection unusable";
}

TEST(VqClient, AStreamThatNeverGoesQuietIsHandedOverInWholeMessages) {
  TPeer peer;
  TVqClient client(1);
  client.Connect("127.0.0.1", peer.Port());
  Tcp::socket& socket = peer.Accept();
  const std::string message = "<KEEP_ALIVE/>" + std::string(1, kEtx);
  std::string stream;
  while (stream.size() < 2 * kBurstCutBytes) stream += message;
  std::thread writer([&] { asio::write(socket, asio::buffer(stream)); });
  TBurst burst = client.ReadBurst(60'000);
  EXPECT_EQ(burst.End, TReadEnd::Full);
  // Cut after the last whole message of the first MiB read, so at most one message short.
  EXPECT_GE(burst.Text.size() + message.size(), kBurstCutBytes);
  EXPECT_EQ(burst.Text.size() % message.size(), 0u);
  writer.join();
  client.Shutdown();
  client.Close();
}

}  // namespace
}  // namespace zv
