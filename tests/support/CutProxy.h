// A loopback proxy in front of a database server that breaks the line at a chosen moment of a
// transaction's end: just before the COMMIT reaches the server, or just after it was passed
// on and before the server's answer comes back. It can also refuse new connections for a
// while, as a server that cannot be reached, and hand the client transaction numbers that the
// server never gave.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zv::test {

class TCutProxy {
public:
  enum class TCut : uint8_t { Never, BeforeCommit, AfterCommit };

  // Listens on a free loopback port and forwards each connection to host:port.
  TCutProxy(const std::string& host, int port);
  ~TCutProxy();
  TCutProxy(const TCutProxy&) = delete;
  TCutProxy& operator=(const TCutProxy&) = delete;

  int Port() const { return port_; }
  // The next COMMIT of a connection that sent `after` since its previous COMMIT (any
  // connection when empty) breaks that connection's line, once.
  void CutAt(TCut cut, const std::string& after = "") {
    std::lock_guard lock(afterMutex_);
    after_ = after;
    cut_ = cut;
  }
  bool Cut() const { return cutDone_; }
  // While set (not empty), the transactions that begin take `number` for the number the
  // server gave them, as a client of a server since restored or replaced holds one it does
  // not know. At most 19 digits.
  void GiveTransactionNumber(const std::string& number) {
    std::lock_guard lock(afterMutex_);
    number_ = number;
  }
  // New connections are closed at once while this is set.
  void RefuseConnections(bool refuse) { refuse_ = refuse; }

private:
  void Accept();
  void Forward(int client);

  std::string host_;
  int serverPort_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<TCut> cut_{TCut::Never};
  std::atomic<bool> cutDone_{false};
  std::atomic<bool> refuse_{false};
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  std::mutex mutex_;
  std::mutex afterMutex_;
  std::string after_;   // under afterMutex_
  std::string number_;  // under afterMutex_
  std::vector<std::thread> pipes_;
};

}  // namespace zv::test
