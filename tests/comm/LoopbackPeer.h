// A machine's side of one connection on loopback, for the connection's tests.
#pragma once

#include <asio.hpp>

#include <cstdint>
#include <string>

namespace zv::test {

using Tcp = asio::ip::tcp;

// A peer on a free loopback port that accepts one connection.
class TPeer {
public:
  TPeer() : acceptor_(io_, Tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {}
  uint16_t Port() const { return acceptor_.local_endpoint().port(); }
  Tcp::socket& Accept() {
    acceptor_.accept(socket_);
    return socket_;
  }
  Tcp::socket& Socket() { return socket_; }
  std::string ReadExactly(std::size_t want) {
    std::string text(want, '\0');
    asio::read(socket_, asio::buffer(text));
    return text;
  }

private:
  asio::io_context io_;
  Tcp::acceptor acceptor_;
  Tcp::socket socket_{io_};
};

// A loopback port that nobody listens on (free when asked).
inline uint16_t FreePort() {
  asio::io_context io;
  Tcp::acceptor acceptor(io, Tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  return acceptor.local_endpoint().port();
}

}  // namespace zv::test
