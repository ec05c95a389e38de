// Waiting on a socket: a connect that fails ends the wait with its error (Windows names it an
// exception, not a writable socket), and a read waits for data.
#include "comm/LoopbackPeer.h"
#include "platform/SocketWait.h"
#include "platform/TcpSocket.h"

#include <gtest/gtest.h>

#include <string>

namespace zv {
namespace {

using test::FreePort;
using test::Tcp;
using test::TPeer;

intptr_t Handle(Tcp::socket& socket) { return static_cast<intptr_t>(socket.native_handle()); }

TEST(SocketWait, AFailedConnectEndsTheWaitWithItsError) {
  asio::io_context io;
  Tcp::socket socket(io);
  const Tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), FreePort());
  socket.open(endpoint.protocol());
  socket.non_blocking(true);
  asio::error_code ec;
  socket.connect(endpoint, ec);
  if (ec == asio::error::in_progress || ec == asio::error::would_block) {
    // A long time-out: a wait that missed the failure would run into it and answer false.
    ASSERT_TRUE(WaitForSocket(Handle(socket), TSocketWait::Writable, 20000));
    EXPECT_EQ(PendingSocketError(Handle(socket)),
              asio::error_code(asio::error::connection_refused).value());
  } else {
    EXPECT_EQ(ec, asio::error::connection_refused);  // refused at once: nothing to wait for
  }

  Tcp::socket other(io);
  try {
    ConnectTcpSocket(other, "127.0.0.1", FreePort(), 20000);
    FAIL() << "connected to a port nobody listens on";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("failed"), std::string::npos) << e.what();
  }
}

TEST(SocketWait, AReadWaitsForData) {
  TPeer peer;
  asio::io_context io;
  Tcp::socket socket(io);
  ConnectTcpSocket(socket, "127.0.0.1", peer.Port(), 5000);
  Tcp::socket& remote = peer.Accept();
  EXPECT_TRUE(WaitForSocket(Handle(socket), TSocketWait::Writable, 5000));
  EXPECT_EQ(PendingSocketError(Handle(socket)), 0);
  EXPECT_FALSE(WaitForSocket(Handle(socket), TSocketWait::Readable, 50));
  asio::write(remote, asio::buffer(std::string("x")));
  EXPECT_TRUE(WaitForSocket(Handle(socket), TSocketWait::Readable, 5000));
}

}  // namespace
}  // namespace zv
