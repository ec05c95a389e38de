// The machine connection's socket, on standalone Asio with waits of our own.
#include "comm/VqClient.h"

#include "comm/VqFraming.h"
#include "platform/SocketWait.h"
#include "platform/TcpSocket.h"

#include <asio.hpp>

#include <vector>

namespace zv {

namespace {

using Tcp = asio::ip::tcp;
bool WouldBlock(const asio::error_code& ec) {
  return ec == asio::error::would_block || ec == asio::error::try_again;
}

}  // namespace

struct TVqClient::TImpl {
  asio::io_context io;
  Tcp::socket socket{io};
  TBurstReader reader;  // the receive thread's alone, as is its buffer
  std::vector<char> buffer = std::vector<char>(std::size_t{64} * 1024);

  intptr_t Handle() { return static_cast<intptr_t>(socket.native_handle()); }
};

TVqClient::TVqClient(uint8_t tag) : tag_(tag), impl_(std::make_unique<TImpl>()) {}

TVqClient::~TVqClient() { Close(); }

void TVqClient::Connect(const std::string& host, uint16_t port, int timeoutMs) {
  std::lock_guard lock(mutex_);
  if (connected_) return;
  asio::error_code ignored;
  impl_->socket.close(ignored);
  ConnectTcpSocket(impl_->socket, host, port, timeoutMs);
  impl_->reader.EndBurst();
  shutDownByUs_ = false;
  writeLost_ = false;
  holding_ = false;
  connected_ = true;
}

bool TVqClient::Write(std::string_view bytes, std::string* failure) {
  std::lock_guard lock(mutex_);
  if (!connected_) {
    if (failure) *failure = "Not connected";
    return false;
  }
  if (WriteTcpSocket(impl_->socket, bytes, kWriteTimeoutMs, failure)) return true;
  // Half a message on the wire: the connection is no use any more.
  asio::error_code ignored;
  impl_->socket.shutdown(Tcp::socket::shutdown_both, ignored);
  connected_ = false;
  writeLost_ = true;
  return false;
}

TBurst TVqClient::ReadBurst(int quietMs) {
  TBurst burst;
  TBurstReader& reader = impl_->reader;
  std::vector<char>& buffer = impl_->buffer;
  uint32_t discards = discards_.load();
  while (true) {
    if (!WaitForSocket(impl_->Handle(), TSocketWait::Readable, quietMs)) {
      burst.End = TReadEnd::Quiet;
      break;
    }
    // What came before a discard is stale; what wakes the reader now came after it.
    if (const uint32_t now = discards_.load(); now != discards) {
      discards = now;
      reader.EndBurst();
    }
    asio::error_code ec;
    const std::size_t read = impl_->socket.read_some(asio::buffer(buffer), ec);
    if (read > 0) {
      holding_ = true;
      reader.Add(std::string_view(buffer.data(), read));
      if (auto full = reader.TakeFullBurst()) {
        burst.Text = std::move(*full);
        burst.End = TReadEnd::Full;
        return burst;
      }
      // No ETX to cut at: hand over what is held, so the caller's limit can drop the line.
      if (reader.Pending() > kHeldLimitBytes) {
        burst.Text = reader.EndBurst();
        burst.End = TReadEnd::Full;
        return burst;
      }
      continue;
    }
    if (WouldBlock(ec)) continue;
    burst.End = shutDownByUs_ ? TReadEnd::Closed : TReadEnd::Lost;
    connected_ = false;
    break;
  }
  burst.Text = reader.EndBurst();
  return burst;
}

void TVqClient::HandedOver() { holding_ = impl_->reader.Pending() > 0; }

void TVqClient::Shutdown() {
  std::lock_guard lock(mutex_);
  shutDownByUs_ = true;
  connected_ = false;
  asio::error_code ignored;
  if (impl_->socket.is_open()) impl_->socket.shutdown(Tcp::socket::shutdown_both, ignored);
}

void TVqClient::Close() {
  std::lock_guard lock(mutex_);
  shutDownByUs_ = true;
  connected_ = false;
  writeLost_ = false;
  asio::error_code ignored;
  if (!impl_->socket.is_open()) return;
  impl_->socket.shutdown(Tcp::socket::shutdown_both, ignored);
  impl_->socket.close(ignored);
}

void TVqClient::Discard() {
  std::lock_guard lock(mutex_);
  ++discards_;
  if (!impl_->socket.is_open()) return;
  char buffer[4096];
  asio::error_code ec;
  while (impl_->socket.read_some(asio::buffer(buffer), ec) > 0) {
  }
}

}  // namespace zv
