/*
 * A loopback TCP proxy between the module and the database server that can drop a connection at a
 * chosen COMMIT. The constructor listens on a kernel-picked port, and one acceptor thread starts a
 * thread for each accepted client. Each of these threads pipes bytes both ways. On the way to the
 * server it may rewrite the transaction-number query. Once the awaited statement has passed, the
 * next COMMIT ends the connection, either before or after the COMMIT is forwarded as cut_ says.
 * after_ and number_ are shared under afterMutex_. The destructor sets stopping_, closes the
 * listener, and joins the acceptor before the pipes, which each notice the stop within their 100
 * ms polls.
 */
#include "support/CutProxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string_view>

namespace zv::test {

namespace {

bool SendAll(int socket, const char* data, size_t size) {
  while (size > 0) {
    // MSG_NOSIGNAL makes a closed peer an error return, not SIGPIPE; the loop resends whatever a
    // partial send left.
    const ssize_t sent = ::send(socket, data, size, MSG_NOSIGNAL);
    if (sent <= 0) return false;
    data += sent;
    size -= static_cast<size_t>(sent);
  }
  return true;
}

// A simple-protocol query message ('Q', length, text) whose text is COMMIT.
bool HoldsCommit(std::string_view bytes) {
  // The length of 7 takes in the NUL that ends the query text.
  const std::string_view commit("COMMIT\0", 7);
  for (size_t at = bytes.find(commit); at != std::string_view::npos;
       at = bytes.find(commit, at + 1)) {
    // The 'Q' type byte and four length bytes come before the text, so 'Q' lies 5 bytes before
    // "COMMIT".
    if (at >= 5 && bytes[at - 5] == 'Q') return true;
  }
  return false;
}

// The module asks for its transaction's number as it begins; the answer becomes `number`
// when the question is rewritten in place, keeping the message's length.
void GiveNumber(char* data, size_t size, const std::string& number) {
  static constexpr std::string_view kAsked = "pg_current_xact_id()::text";
  const std::string given = "'" + number + "'::text";
  // The answer may only be shorter: "'1234'::text" is 12 bytes against 26, and the other 14 stay
  // spaces, so the message length is unchanged.
  if (given.size() > kAsked.size()) return;
  std::string_view bytes(data, size);
  for (size_t at = bytes.find(kAsked); at != std::string_view::npos;
       at = bytes.find(kAsked, at + 1)) {
    std::memset(data + at, ' ', kAsked.size());
    std::memcpy(data + at, given.data(), given.size());
  }
}

}  // namespace

TCutProxy::TCutProxy(const std::string& host, int port) : host_(host), serverPort_(port) {
  listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // The port stays 0, so the kernel picks a free one, which getsockname reads back.
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(listener_, 64) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    throw std::runtime_error(std::string("proxy cannot listen: ") + std::strerror(errno));
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread([this] { Accept(); });
}

TCutProxy::~TCutProxy() {
  stopping_ = true;
  ::shutdown(listener_, SHUT_RDWR);
  ::close(listener_);
  acceptor_.join();
  std::lock_guard lock(mutex_);
  for (auto& pipe : pipes_) pipe.join();
}

void TCutProxy::Accept() {
  while (!stopping_) {
    pollfd wait{listener_, POLLIN, 0};
    // The 100 ms time-out brings the loop back to check stopping_.
    if (::poll(&wait, 1, 100) <= 0) continue;
    const int client = ::accept(listener_, nullptr, nullptr);
    if (client < 0) continue;
    // While refuse_ is set, clients are accepted only to be closed at once.
    if (refuse_) {
      ::close(client);
      continue;
    }
    std::lock_guard lock(mutex_);
    pipes_.emplace_back([this, client] { Forward(client); });
  }
}

void TCutProxy::Forward(int client) {
  const int server = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(serverPort_));
  ::inet_pton(AF_INET, host_.c_str(), &address.sin_addr);
  // If the server cannot be reached, the client is closed, so the module sees its line go.
  if (server < 0 || ::connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(client);
    if (server >= 0) ::close(server);
    return;
  }
  char buffer[65536];
  bool open = true;
  bool armed = false;  // this connection sent the awaited statement since its last COMMIT
  while (open && !stopping_) {
    pollfd ends[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
    if (::poll(ends, 2, 100) <= 0) continue;
    for (int side = 0; side < 2 && open; ++side) {
      if ((ends[side].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      const int from = side == 0 ? client : server;
      const int to = side == 0 ? server : client;
      const ssize_t got = ::recv(from, buffer, sizeof buffer, 0);
      if (got <= 0) {
        open = false;
        break;
      }
      std::string after;
      std::string number;
      {
        std::lock_guard lock(afterMutex_);
        after = after_;
        number = number_;
      }
      // Only client-to-server bytes are rewritten, and before the checks below look at them.
      if (side == 0 && !number.empty()) GiveNumber(buffer, static_cast<size_t>(got), number);
      const std::string_view bytes(buffer, static_cast<size_t>(got));
      // An empty after_ arms every connection from its first message.
      if (side == 0 && (after.empty() || bytes.find(after) != std::string_view::npos)) armed = true;
      const bool commit = side == 0 && HoldsCommit(bytes);
      if (commit && armed && cut_ != TCut::Never) {
        // The exchange lets exactly one connection perform the cut, even if several commit at
        // once.
        const TCut cut = cut_.exchange(TCut::Never);
        // With AfterCommit the server gets the COMMIT; otherwise the COMMIT never reaches it.
        if (cut == TCut::AfterCommit) {
          SendAll(to, buffer, bytes.size());
          // Let the server take the COMMIT in before its client is gone.
          std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
        // The server's answer never comes back: the line is gone at this moment.
        cutDone_ = true;
        open = false;
        break;
      }
      // A COMMIT that is not cut disarms the connection until the awaited statement passes again.
      if (commit) armed = false;
      if (!SendAll(to, buffer, bytes.size())) open = false;
    }
  }
  ::close(client);
  ::close(server);
}

}  // namespace zv::test
