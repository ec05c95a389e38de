// Connecting and writing a TCP socket within a time-out, which Asio's blocking calls lack:
// the socket is made non-blocking and each wait is bounded.
#pragma once

#include <asio/ip/tcp.hpp>

#include <cstdint>
#include <string>
#include <string_view>

namespace zv {

// Connects `socket` (closed before, left open and non-blocking) to host:port; raises
// std::runtime_error naming the peer when the name does not resolve, the peer refuses, or
// the connection is not made within `timeoutMs`.
void ConnectTcpSocket(asio::ip::tcp::socket& socket, const std::string& host, uint16_t port,
                      int timeoutMs);

// Writes all of `bytes` to the non-blocking `socket` within `timeoutMs`; answers false when
// the write failed or did not finish in time, with the reason in `failure` when given.
bool WriteTcpSocket(asio::ip::tcp::socket& socket, std::string_view bytes, int timeoutMs,
                    std::string* failure = nullptr);

}  // namespace zv
