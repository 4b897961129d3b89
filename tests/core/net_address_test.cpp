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

TEST(MachineAddressTest, FirstNonLoopbackAddressOfAnInterfaceThatIsUp) {
  InterfaceAddress lo{"lo", true, true, "127.0.0.1"};
  InterfaceAddress down{"eth0", false, false, "10.0.0.5"};
  InterfaceAddress eth1{"eth1", true, false, "192.168.1.20"};
  InterfaceAddress wlan{"wlan0", true, false, "172.16.4.1"};
  InterfaceAddress hostsLoopback{"lo:1", true, false, "127.0.1.1"};  // flags aside, still loopback
  struct Case {
    const char* what;
    std::vector<InterfaceAddress> list;
    const char* expected;
  } cases[] = {
      {"loopback listed first", {lo, eth1, wlan}, "192.168.1.20"},
      {"an interface that is down is skipped", {lo, down, wlan}, "172.16.4.1"},
      {"127.x is loopback whatever the flags", {hostsLoopback, lo, wlan}, "172.16.4.1"},
      {"only loopback", {lo, down}, "127.0.0.1"},
      {"nothing up", {down}, "127.0.0.1"},
      {"nothing at all", {}, "127.0.0.1"},
  };
  for (const Case& c : cases) EXPECT_EQ(chooseMachineIPv4(c.list), c.expected) << c.what;
}

TEST(MachineAddressTest, ThisMachineAnswersOneOfItsOwnAddresses) {
  std::vector<InterfaceAddress> all = interfaceIPv4Addresses();
  std::string chosen = machineIPv4();
  bool hasOutside = false;
  bool listed = chosen == "127.0.0.1";
  for (const InterfaceAddress& a : all) {
    hasOutside = hasOutside || (a.up && !a.loopback && a.address.rfind("127.", 0) != 0);
    listed = listed || a.address == chosen;
  }
  EXPECT_TRUE(listed) << chosen;
  if (hasOutside) {
    EXPECT_NE(chosen.rfind("127.", 0), 0u) << chosen;
  }
}

}  // namespace
}  // namespace quill
