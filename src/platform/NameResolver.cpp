// The system's name lookup and the module's choice of resolver.
#include "platform/NameResolver.h"

#include <asio.hpp>

#include <atomic>
#include <stdexcept>

namespace zv {

namespace {

std::atomic<TNameResolver*> installed{nullptr};

}  // namespace

std::vector<asio::ip::tcp::endpoint> TSystemNameResolver::Resolve(const std::string& host,
                                                                  uint16_t port) {
  asio::io_context io;
  asio::ip::tcp::resolver resolver(io);
  asio::error_code ec;
  // The error_code overload reports failure without throwing. An empty result also throws, then
  // with whatever message ec holds.
  const auto results = resolver.resolve(host, std::to_string(port), ec);
  if (ec || results.empty())
    throw std::runtime_error("Cannot resolve " + host + ": " + ec.message());
  std::vector<asio::ip::tcp::endpoint> endpoints;
  // Endpoints keep the resolver's order, which is the order callers try them.
  for (const auto& entry : results) endpoints.push_back(entry.endpoint());
  return endpoints;
}

TNameResolver& NameResolver() {
  // The system resolver is built on the first call. The installed pointer is read on every call,
  // so SetNameResolver takes effect on the next lookup.
  static TSystemNameResolver system;
  TNameResolver* resolver = installed.load();
  return resolver != nullptr ? *resolver : system;
}

void SetNameResolver(TNameResolver* resolver) { installed = resolver; }

}  // namespace zv
