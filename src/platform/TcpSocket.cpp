// Connecting and writing a TCP socket within a time-out.
#include "platform/TcpSocket.h"

#include "platform/NameResolver.h"
#include "platform/SocketWait.h"

#include <asio.hpp>

#include <chrono>
#include <stdexcept>

namespace zv {

namespace {

using Tcp = asio::ip::tcp;
using TSteady = std::chrono::steady_clock;

// Clamped at 0, so a deadline that has passed never turns into a negative wait.
int RemainingMs(TSteady::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TSteady::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

bool WouldBlock(const asio::error_code& ec) {
  return ec == asio::error::would_block || ec == asio::error::try_again;
}

intptr_t Handle(Tcp::socket& socket) { return static_cast<intptr_t>(socket.native_handle()); }

}  // namespace

void ConnectTcpSocket(Tcp::socket& socket, const std::string& host, uint16_t port, int timeoutMs) {
  const std::string peer = host + ":" + std::to_string(port);
  asio::error_code ec;
  // A numeric address needs no lookup.
  const asio::ip::address numeric = asio::ip::make_address(host, ec);
  const Tcp::endpoint endpoint =
      !ec ? Tcp::endpoint(numeric, port) : NameResolver().Resolve(host, port).front();
  // For a host name, ec still holds the make_address failure; it is cleared so the open below
  // starts with no error.
  ec.clear();
  socket.open(endpoint.protocol(), ec);
  // Non-blocking makes connect return at once with in_progress or would_block, instead of waiting
  // for the system's own time-out.
  if (!ec) socket.non_blocking(true, ec);
  if (ec) throw std::runtime_error("Cannot open a socket: " + ec.message());
  socket.connect(endpoint, ec);
  if (ec == asio::error::in_progress || WouldBlock(ec)) {
    if (!WaitForSocket(Handle(socket), TSocketWait::Writable, timeoutMs)) {
      socket.close(ec);
      throw std::runtime_error("Connection to " + peer + " timed out");
    }
    // Writable only says that the attempt has ended. The socket's pending error tells whether it
    // connected (0) or why it failed, and that answer goes through the check below.
    ec.assign(PendingSocketError(Handle(socket)), asio::system_category());
  }
  // Every failure path closes the socket, so a caller that catches the exception gets the socket
  // back closed.
  if (ec) {
    asio::error_code ignored;
    socket.close(ignored);
    throw std::runtime_error("Connection to " + peer + " failed: " + ec.message());
  }
}

bool WriteTcpSocket(Tcp::socket& socket, std::string_view bytes, int timeoutMs,
                    std::string* failure) {
  // One deadline covers the whole write: each wait gets only the time that is left, so many
  // partial writes cannot stretch the total past timeoutMs.
  const auto deadline = TSteady::now() + std::chrono::milliseconds(timeoutMs);
  while (!bytes.empty()) {
    asio::error_code ec;
    const std::size_t written = socket.write_some(asio::buffer(bytes), ec);
    bytes.remove_prefix(written);
    if (bytes.empty()) break;
    if (ec && !WouldBlock(ec)) {
      if (failure) *failure = ec.message();
      return false;
    }
    // would_block means the send buffer is full. The code waits for room, but not once the
    // deadline has passed.
    const int left = RemainingMs(deadline);
    if (left == 0 || !WaitForSocket(Handle(socket), TSocketWait::Writable, left)) {
      if (failure)
        *failure = "The write did not finish within " + std::to_string(timeoutMs) + " ms";
      return false;
    }
  }
  return true;
}

}  // namespace zv
