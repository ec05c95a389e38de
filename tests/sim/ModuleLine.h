// The module's end of one simulator connection, as small as the simulator's tests need:
// it writes messages framed as the module frames them and reads the machine's documents
// one ETX at a time, each read bounded by a time-out.
#pragma once

#include "comm/VqFraming.h"

#include <asio.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zv::test {

class TModuleLine {
public:
  using Tcp = asio::ip::tcp;
  enum class TRead { Data, Quiet, Closed };

  TModuleLine(const std::string& host, uint16_t port) : socket_(io_) {
    socket_.connect(Tcp::endpoint(asio::ip::make_address(host), port));
  }

  Tcp::socket& Socket() { return socket_; }

  void Send(const std::vector<std::string>& elements) {
    asio::write(socket_, asio::buffer(WireBytes(MessageLines(elements))));
  }

  void Login(const std::string& levelElement, const std::string& password = "quillmot",
             int level = 2) {
    Send({"<LOGIN>", "  <Password>" + password + "</Password>",
          "  <" + levelElement + ">" + std::to_string(level) + "</" + levelElement + ">",
          "</LOGIN>"});
  }

  // The next document up to and including its ETX; keep-alive queries are skipped unless
  // asked for. None when nothing complete arrived within the time-out or the line closed.
  std::optional<std::string> Next(std::chrono::milliseconds timeout = std::chrono::seconds(10),
                                  bool keepAlives = false) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      const std::size_t etx = pending_.find(kEtx);
      if (etx != std::string::npos) {
        std::string document = pending_.substr(0, etx + 1);
        pending_.erase(0, etx + 1);
        if (!keepAlives && document.find("<KEEP_ALIVE/>") != std::string::npos) continue;
        return document;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || ReadSome(left) != TRead::Data) return std::nullopt;
    }
  }

  // True when the machine closed the line within the time-out (what arrives first is dropped).
  bool WaitClosed(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      const TRead read = ReadSome(left);
      if (read == TRead::Closed) return true;
      if (read == TRead::Quiet) return false;
    }
  }

  // One read of whatever arrives within the time-out, appended to the pending text.
  TRead ReadSome(std::chrono::milliseconds timeout) {
    std::array<char, 64 * 1024> buffer{};
    TRead result = TRead::Quiet;
    socket_.async_read_some(asio::buffer(buffer), [&](const asio::error_code& ec, std::size_t n) {
      if (ec == asio::error::operation_aborted) return;
      if (ec) {
        result = TRead::Closed;
        return;
      }
      pending_.append(buffer.data(), n);
      result = TRead::Data;
    });
    io_.restart();
    io_.run_for(timeout);
    if (!io_.stopped()) {  // the time-out passed: end the read before the buffer goes
      socket_.cancel();
      io_.restart();
      io_.run();
    }
    return result;
  }

  std::string& Pending() { return pending_; }

private:
  asio::io_context io_;
  Tcp::socket socket_;
  std::string pending_;
};

}  // namespace zv::test
