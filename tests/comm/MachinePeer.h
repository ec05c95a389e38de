// A bare machine for the connection's tests: listens on the supervision and control ports of
// a loopback address of its own, so that tests running side by side never meet, and reads
// and writes raw bytes.
#pragma once

#include "MachineSim.h"
#include "comm/VelquantisComm.h"

#include <asio.hpp>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>

namespace zv::test {

class TMachinePeer {
public:
  TMachinePeer() {
    // Another test may take the address between the look and the bind: look again then.
    for (int attempt = 0; attempt < 20; ++attempt) {
      const std::string host = sim::PickLoopbackHost();
      try {
        supervisionPort_.Acceptor = Listen(host, kSupervisionPort);
        controlPort_.Acceptor = Listen(host, kControlPort);
        host_ = host;
        return;
      } catch (const std::exception&) {
        supervisionPort_.Acceptor.reset();
        controlPort_.Acceptor.reset();
      }
    }
    throw std::runtime_error("no free loopback address for a machine");
  }

  const std::string& Host() const { return host_; }

  // Accepts the module's connection on one port (kind 1 supervision, 2 control).
  asio::ip::tcp::socket& Accept(uint8_t kind) {
    TPort& port = Port(kind);
    port.Socket = std::make_unique<asio::ip::tcp::socket>(io_);
    port.Acceptor->accept(*port.Socket);
    return *port.Socket;
  }
  // Reads one message as the module writes it: up to ETX CR LF "." CR LF.
  std::string ReadMessage(uint8_t kind) {
    asio::streambuf& buffer = Port(kind).Buffer;
    const std::size_t length =
        asio::read_until(*Port(kind).Socket, buffer, std::string("\x03\r\n.\r\n"));
    std::string text(asio::buffers_begin(buffer.data()),
                     asio::buffers_begin(buffer.data()) + static_cast<std::ptrdiff_t>(length));
    buffer.consume(length);
    return text;
  }
  void Send(uint8_t kind, const std::string& bytes) {
    asio::write(*Port(kind).Socket, asio::buffer(bytes));
  }
  // Closes the machine's end of one connection, as a machine that drops the line.
  void Drop(uint8_t kind) {
    asio::error_code ignored;
    Port(kind).Socket->close(ignored);
  }

private:
  struct TPort {
    std::unique_ptr<asio::ip::tcp::acceptor> Acceptor;
    std::unique_ptr<asio::ip::tcp::socket> Socket;
    asio::streambuf Buffer;
  };
  std::unique_ptr<asio::ip::tcp::acceptor> Listen(const std::string& host, uint16_t port) {
    return std::make_unique<asio::ip::tcp::acceptor>(
        io_, asio::ip::tcp::endpoint(asio::ip::make_address(host), port));
  }
  TPort& Port(uint8_t kind) { return kind == kSupervisionKind ? supervisionPort_ : controlPort_; }

  asio::io_context io_;
  std::string host_;
  TPort supervisionPort_;
  TPort controlPort_;
};

}  // namespace zv::test
