// Looking up a host's addresses for an outgoing TCP connection. The system's resolver may wait
// for a name server for many seconds: callers do it where no lock is held. Tests install a
// resolver of their own to hold a lookup as long as they need.
#pragma once

#include <asio/ip/tcp.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace zv {

class TNameResolver {
public:
  virtual ~TNameResolver() = default;
  // The addresses of `host` (a name or a numeric address) for `port`, in the order to try;
  // raises std::runtime_error naming the host when it does not resolve.
  virtual std::vector<asio::ip::tcp::endpoint> Resolve(const std::string& host, uint16_t port) = 0;
};

// The system's resolver.
class TSystemNameResolver : public TNameResolver {
public:
  std::vector<asio::ip::tcp::endpoint> Resolve(const std::string& host, uint16_t port) override;
};

// The module's resolver; the system's unless a test installs another.
TNameResolver& NameResolver();
// Installs a resolver (nullptr restores the system's); the caller keeps it alive.
void SetNameResolver(TNameResolver* resolver);

}  // namespace zv
