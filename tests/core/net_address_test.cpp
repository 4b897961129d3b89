#include "core/net_address.h"

#include <gtest/gtest.h>

namespace quill {
namespace {

TEST(NetAddressTest, DottedAddressResolvesToItself) {
  EXPECT_EQ(resolveIPv4("127.0.0.1"), "127.0.0.1");
  EXPECT_EQ(resolveIPv4("10.1.2.3"), "10.1.2.3");  // numeric: no lookup leaves the machine
}

TEST(NetAddressTest, MalformedNameGivesEmptyText) {
  // Rejected by the resolver itself, so no query leaves the machine.
  EXPECT_EQ(resolveIPv4("256.1.1.1.1"), "");
}

TEST(NetAddressTest, LocalMachine) {
  // The machine's own name resolves (via /etc/hosts) on every machine we run on;
  // the local forms agree with a direct lookup of that name.
  std::string host = localHostName();
  ASSERT_FALSE(host.empty());
  auto all = resolveIPv4All(host);
  if (all.empty()) GTEST_SKIP() << "host name does not resolve here";
  EXPECT_EQ(resolveIPv4(""), all.front());
  EXPECT_EQ(lastLocalIPv4(), all.back());
}

}  // namespace
}  // namespace quill
