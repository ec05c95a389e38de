// The MDC listener on standalone Asio: one thread serves every port and connection, each
// connection reading until its line ends, its time-out passes or the line limit is reached.
#include "MdcListener.h"

#include "platform/System.h"

#include <asio.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <set>
#include <stdexcept>
#include <thread>
#include <utility>

namespace zv::mdc {

namespace {

using Tcp = asio::ip::tcp;

constexpr std::size_t kChunkBytes = 1024;

// TConnection is the state of one accepted socket, shared through shared_ptr by its read and timer
// handlers. Done marks a finished line, so handlers that complete later do nothing.
struct TConnection {
  TConnection(asio::io_context& io, Tcp::socket s) : Socket(std::move(s)), Timer(io) {}
  Tcp::socket Socket;
  asio::steady_timer Timer;
  std::array<char, kChunkBytes> Chunk{};
  std::string Text;
  uint64_t Sequence = 0;
  uint16_t Port = 0;
  bool Done = false;

  // Done is set before the cancel and close. The timer and read handlers that then complete with
  // operation_aborted see it and return without reporting.
  void Close() {
    Done = true;
    Timer.cancel();
    asio::error_code ignored;
    Socket.shutdown(Tcp::socket::shutdown_both, ignored);
    Socket.close(ignored);
  }
};

}  // namespace

const char* LineEndText(TLineEnd end) {
  switch (end) {
    case TLineEnd::CrLf: return "CR LF";
    case TLineEnd::Closed: return "closed";
    case TLineEnd::Capped: return "capped";
    case TLineEnd::TimedOut: return "timed out";
  }
  return "?";
}

class TMdcListener::TServer {
public:
  explicit TServer(TMdcListener& owner) : owner_(owner) {}

  ~TServer() { Stop(); }
  TServer(const TServer&) = delete;
  TServer& operator=(const TServer&) = delete;

  // Each port gets its own acceptor. A port of 0 is bound to a port the system chooses, and
  // local_endpoint records it, so ports_ lists the real ports in the given order. Any failure
  // throws.
  void Listen(const std::string& bindAddress, const std::vector<uint16_t>& ports) {
    asio::error_code ec;
    const asio::ip::address address = asio::ip::make_address(bindAddress, ec);
    if (ec) throw std::runtime_error("'" + bindAddress + "' is not an IP address");
    for (const uint16_t port : ports) {
      auto acceptor = std::make_unique<Tcp::acceptor>(io_);
      const Tcp::endpoint endpoint(address, port);
      acceptor->open(endpoint.protocol(), ec);
      if (!ec) acceptor->set_option(Tcp::acceptor::reuse_address(true), ec);
      if (!ec) acceptor->bind(endpoint, ec);
      if (!ec) acceptor->listen(asio::socket_base::max_listen_connections, ec);
      uint16_t bound = 0;
      if (!ec) bound = acceptor->local_endpoint(ec).port();
      if (ec)
        throw std::runtime_error("cannot listen on " + bindAddress + ":" + std::to_string(port) +
                                 ": " + ec.message());
      acceptors_.push_back(std::move(acceptor));
      ports_.push_back(bound);
    }
  }

  // The accepts are queued before the thread starts, so io_.run has work and does not return at
  // once.
  void Run() {
    for (std::size_t i = 0; i < acceptors_.size(); ++i) Accept(i);
    thread_ = std::thread([this] {
      SetCurrentThreadName("mdc-listener");
      io_.run();
    });
  }

  // The cleanup is posted because acceptors_, open_ and stopping_ belong to the io thread. Closing
  // everything makes every pending operation complete, so run returns. Once joined, the thread is
  // no longer joinable and a second Stop does nothing.
  void Stop() {
    if (!thread_.joinable()) return;
    asio::post(io_, [this] {
      stopping_ = true;
      for (const auto& acceptor : acceptors_) {
        asio::error_code ignored;
        acceptor->close(ignored);
      }
      // Connections closed here never pass through Finish, because Close sets Done. Text they had
      // received is therefore dropped, not reported.
      for (const auto& connection : open_) connection->Close();
      open_.clear();
      openCount_ = 0;
    });
    // Without a work guard the thread ends once every accept, read and timer is done.
    thread_.join();
  }

  const std::vector<uint16_t>& Ports() const { return ports_; }
  std::size_t OpenCount() const { return openCount_.load(); }

private:
  // Accept re-arms after every completion except an abort or stopping, so a failed accept does not
  // end listening on that port.
  void Accept(std::size_t index) {
    acceptors_[index]->async_accept([this, index](const asio::error_code& ec, Tcp::socket socket) {
      if (stopping_ || ec == asio::error::operation_aborted) return;
      if (!ec) Serve(std::move(socket), ports_[index]);
      Accept(index);
    });
  }

  // The timer starts at accept and is never extended. The whole line must therefore arrive within
  // ReadTimeoutMs, not just the gap between bytes. Sequence numbers follow accept order, starting
  // at 1.
  void Serve(Tcp::socket socket, uint16_t port) {
    auto connection = std::make_shared<TConnection>(io_, std::move(socket));
    connection->Sequence = ++sequence_;
    connection->Port = port;
    open_.insert(connection);
    ++openCount_;
    connection->Timer.expires_after(std::chrono::milliseconds(owner_.settings_.ReadTimeoutMs));
    connection->Timer.async_wait([this, connection](const asio::error_code& ec) {
      if (!ec) Finish(connection, TLineEnd::TimedOut);
    });
    Read(connection);
  }

  // With a limit of 10: "0123456789\r\n" ends as CrLf with 10 characters. Twelve bytes without CR
  // LF end as Capped, cut to 10. Exactly 11 bytes keep reading, since a CR at index 10 could still
  // be followed by LF. A CR LF found after index 10 means Capped.
  void Read(const std::shared_ptr<TConnection>& connection) {
    connection->Socket.async_read_some(
        asio::buffer(connection->Chunk),
        [this, connection](const asio::error_code& ec, std::size_t read) {
          if (connection->Done) return;
          // After an error, `read` is 0, so nothing is appended and the branches below judge the
          // text already held.
          connection->Text.append(connection->Chunk.data(), read);
          const std::size_t limit = owner_.settings_.MaxLineBytes;
          std::string& text = connection->Text;
          const std::size_t crlf = text.find("\r\n");
          if (crlf != std::string::npos && crlf <= limit) {
            text.resize(crlf);
            Finish(connection, TLineEnd::CrLf);
          } else if (text.size() > limit + 1 || crlf != std::string::npos) {
            // More than the limit, and no CR LF right behind it can come any more.
            text.resize(limit);
            Finish(connection, TLineEnd::Capped);
          } else if (ec) {
            // The sender closed (or reset) the connection: what arrived is the line.
            const bool over = text.size() > limit;
            if (over) text.resize(limit);
            Finish(connection, over ? TLineEnd::Capped : TLineEnd::Closed);
          } else {
            Read(connection);
          }
        });
  }

  // The Done check means that when the timer and the read both try to finish, only the first one
  // counts.
  void Finish(const std::shared_ptr<TConnection>& connection, TLineEnd end) {
    if (connection->Done) return;
    connection->Close();
    open_.erase(connection);
    // A connection that sent nothing at all is no line (a port check, a sender that gave up).
    // The line is kept before the connection stops counting as open: whoever sees no open
    // connection sees every line.
    if (!connection->Text.empty() || end == TLineEnd::CrLf)
      owner_.Received(
          {connection->Sequence, connection->Port, Now(), std::move(connection->Text), end});
    --openCount_;
  }

  TMdcListener& owner_;
  asio::io_context io_;
  std::vector<std::unique_ptr<Tcp::acceptor>> acceptors_;
  std::vector<uint16_t> ports_;
  std::thread thread_;
  // The listener thread's alone once it runs.
  bool stopping_ = false;
  uint64_t sequence_ = 0;
  std::set<std::shared_ptr<TConnection>> open_;
  std::atomic<std::size_t> openCount_{0};
};

TMdcListener::TMdcListener(TMdcListenerSettings settings) : settings_(std::move(settings)) {}

TMdcListener::~TMdcListener() { Stop(); }

// server_ is set only after Listen succeeds, so a failed Start leaves the listener unstarted. A
// second Start throws, even after Stop.
void TMdcListener::Start() {
  if (server_) throw std::runtime_error("the MDC listener was already started");
  if (settings_.Ports.empty())
    throw std::runtime_error("the MDC listener has no port to listen on");
  auto server = std::make_unique<TServer>(*this);
  server->Listen(settings_.BindAddress, settings_.Ports);
  server_ = std::move(server);
  server_->Run();
}

// server_ is kept after Stop, so Ports still reports the bound ports and OpenConnections reports
// 0.
void TMdcListener::Stop() {
  if (server_) server_->Stop();
}

std::vector<uint16_t> TMdcListener::Ports() const {
  return server_ ? server_->Ports() : std::vector<uint16_t>{};
}

std::size_t TMdcListener::OpenConnections() const { return server_ ? server_->OpenCount() : 0; }

// Received runs on the listener thread. Lines are kept sorted by sequence (accept order), not by
// finish order. If connections 1, 2 and 3 finish in the order 2, 3, 1, the list grows as [2],
// [2,3], [1,2,3]. OnLine is called outside the lock.
void TMdcListener::Received(const TMdcLine& line) {
  {
    std::lock_guard lock(mutex_);
    const auto place = std::upper_bound(
        lines_.begin(), lines_.end(), line.Sequence,
        [](uint64_t sequence, const TMdcLine& kept) { return sequence < kept.Sequence; });
    lines_.insert(place, line);
  }
  changed_.notify_all();
  if (settings_.OnLine) settings_.OnLine(line);
}

std::vector<TMdcLine> TMdcListener::Lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

// WaitForLines returns the lines held when the count is reached or the timeout passes, whichever
// comes first. The caller must check the size to tell which happened.
std::vector<TMdcLine> TMdcListener::WaitForLines(std::size_t count,
                                                 std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, timeout, [&] { return lines_.size() >= count; });
  return lines_;
}

}  // namespace zv::mdc
