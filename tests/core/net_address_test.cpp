#include "core/net_address.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include "core/error.h"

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

TEST(NetAddressTest, BindAddressTakesLiteralsAndNames) {
  EXPECT_EQ(bindAddressFor("10.1.2.3"), "10.1.2.3");
  EXPECT_EQ(bindAddressFor("::1"), "::1");
  EXPECT_EQ(bindAddressFor("0.0.0.0"), "0.0.0.0");
  // From /etc/hosts: no name server is asked.
  EXPECT_EQ(bindAddressFor("localhost"), "127.0.0.1");
  EXPECT_EQ(bindAddressFor(""), "");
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

TEST(NetworkListTest, MatchesAddressesInsideItsNetworks) {
  NetworkList list = NetworkList::parse("10.0.0.0/8, 192.168.1.7; 172.16.0.0/12 fe80::/10,::ffff:100.64.0.0/106");
  struct Case {
    const char* address;
    bool inside;
  } cases[] = {
      {"10.0.0.1", true},         {"10.255.255.255", true},  {"11.0.0.1", false},
      {"192.168.1.7", true},      {"192.168.1.8", false},    {"172.31.255.1", true},
      {"172.32.0.1", false},      {"172.15.255.255", false}, {"fe80::1", true},
      {"fec0::1", false},         {"::ffff:10.1.2.3", true},  // IPv4-mapped
      {"100.64.0.9", true},       {"100.128.0.1", false},    {"::1", false},
      {"not an address", false},
  };
  for (const Case& c : cases) EXPECT_EQ(list.contains(std::string(c.address)), c.inside) << c.address;
}

TEST(NetworkListTest, DefaultAdmitsLoopbackPrivateAndLinkLocalOnly) {
  NetworkList list = NetworkList::parse(kDefaultAllowedNetworks);
  for (const char* inside : {"127.0.0.1", "127.0.0.2", "::1", "10.1.2.3", "172.20.0.1", "192.168.0.1",
                             "169.254.3.4", "fd12::1", "fe80::abcd"})
    EXPECT_TRUE(list.contains(std::string(inside))) << inside;
  for (const char* outside : {"8.8.8.8", "100.64.0.1", "172.32.0.1", "2001:db8::1", "::"})
    EXPECT_FALSE(list.contains(std::string(outside))) << outside;
}

TEST(NetworkListTest, SocketAddressesOfBothFamilies) {
  NetworkList list = NetworkList::parse("127.0.0.1/32");
  sockaddr_in v4{};
  v4.sin_family = AF_INET;
  inet_pton(AF_INET, "127.0.0.1", &v4.sin_addr);
  EXPECT_TRUE(list.contains(reinterpret_cast<const sockaddr*>(&v4)));
  EXPECT_EQ(peerAddressText(reinterpret_cast<const sockaddr*>(&v4)), "127.0.0.1");
  inet_pton(AF_INET, "127.0.0.2", &v4.sin_addr);
  EXPECT_FALSE(list.contains(reinterpret_cast<const sockaddr*>(&v4)));
  sockaddr_in6 v6{};
  v6.sin6_family = AF_INET6;
  inet_pton(AF_INET6, "::ffff:127.0.0.1", &v6.sin6_addr);
  EXPECT_TRUE(list.contains(reinterpret_cast<const sockaddr*>(&v6)));
  EXPECT_EQ(peerAddressText(reinterpret_cast<const sockaddr*>(&v6)), "127.0.0.1");
  inet_pton(AF_INET6, "::1", &v6.sin6_addr);
  EXPECT_FALSE(list.contains(reinterpret_cast<const sockaddr*>(&v6)));
  EXPECT_EQ(peerAddressText(reinterpret_cast<const sockaddr*>(&v6)), "::1");
}

TEST(NetworkListTest, BadEntriesAreNamed) {
  for (const char* text : {"10.0.0.0/33", "10.0.0.0/", "10.0.0/8", "fe80::/129", "host.example", "1.2.3.4/-1"}) {
    try {
      NetworkList::parse(text);
      ADD_FAILURE() << text << " accepted";
    } catch (const QuillError& e) {
      EXPECT_NE(std::string(e.what()).find("Not a network"), std::string::npos) << text;
    }
  }
  EXPECT_TRUE(NetworkList::parse(" , ").empty());
}

}  // namespace
}  // namespace quill
