// The system's name lookup, as the machine line uses it for a unit's host name; run on every
// platform the module is built for.
#include "platform/NameResolver.h"

#include <gtest/gtest.h>

namespace zv {
namespace {

TEST(NameResolver, TheSystemsLookupAnswersTheHostsAddressesWithThePort) {
  const auto endpoints = TSystemNameResolver().Resolve("localhost", 40123);
  ASSERT_FALSE(endpoints.empty());
  for (const auto& endpoint : endpoints) {
    EXPECT_TRUE(endpoint.address().is_loopback()) << endpoint.address().to_string();
    EXPECT_EQ(endpoint.port(), 40123);
  }
}

}  // namespace
}  // namespace zv
