#pragma once
// Addresses of this machine and of peers: name resolution to dotted IPv4
// text, the machine's interface addresses, and network lists (CIDR) that
// decide which peers a listener admits.

#include <sys/socket.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace quill {

// Every IPv4 address that resolving the name lists, in the resolver's order,
// each as "a.b.c.d"; empty when the name does not resolve.
std::vector<std::string> resolveIPv4All(const std::string& name);

// The first address for the name; with an empty name, the first address of
// this machine (its host name). Empty text when resolution fails.
std::string resolveIPv4(const std::string& name);

// The address a listener binds for `name`: an IPv4 or IPv6 literal as it
// is, a host name ("localhost") resolved, its first IPv4 address before any
// IPv6 one. Empty when the name does not resolve.
std::string bindAddressFor(const std::string& name);

// The last address that resolving this machine's own host name lists; empty
// when there is none.
std::string lastLocalIPv4();

std::string localHostName();

// One IPv4 address of a network interface, as getifaddrs lists it.
struct InterfaceAddress {
  std::string interfaceName;
  bool up = false;
  bool loopback = false;
  std::string address;  // "a.b.c.d"
};

// Every IPv4 interface address, in the system's order.
std::vector<InterfaceAddress> interfaceIPv4Addresses();

// The address under which clients reach this machine: the first
// non-loopback IPv4 address of an interface that is up; else the first
// loopback address of an interface that is up; else "127.0.0.1".
std::string chooseMachineIPv4(const std::vector<InterfaceAddress>& addresses);
std::string machineIPv4();

// A peer's address as text: "a.b.c.d" for IPv4 (an IPv4-mapped IPv6 address
// included), the usual IPv6 text otherwise; "?" for another family.
std::string peerAddressText(const sockaddr* address);

// A list of networks in CIDR form ("10.0.0.0/8, 192.168.1.7, fe80::/10");
// an address without a prefix length is one host. IPv4 peers that arrive as
// IPv4-mapped IPv6 addresses match the IPv4 networks.
class NetworkList {
 public:
  NetworkList() = default;
  // Entries separated by commas, blanks or semicolons. Throws QuillError
  // naming the first entry that is no network.
  static NetworkList parse(std::string_view text);

  bool contains(const sockaddr* address) const;
  // An address literal; false when it is none.
  bool contains(const std::string& address) const;
  bool empty() const { return networks_.empty(); }

 private:
  struct Network {
    bool v6 = false;
    uint8_t bytes[16] = {};
    int prefix = 0;
  };
  bool matches(bool v6, const uint8_t* bytes) const;

  std::vector<Network> networks_;
};

// The networks admitted when nothing else is set: loopback, the private
// ranges and link-local, IPv4 and IPv6.
inline constexpr const char* kDefaultAllowedNetworks =
    "127.0.0.0/8, ::1/128, 10.0.0.0/8, 172.16.0.0/12, 192.168.0.0/16, 169.254.0.0/16, fc00::/7, fe80::/10";

// The peer test any listener of the process takes (RPCAllow guards the RPC,
// TDS and web listeners alike): true for a peer inside one of the networks;
// blank text means kDefaultAllowedNetworks. Throws QuillError naming an
// entry that is no network.
std::function<bool(const sockaddr*)> peerFilter(std::string_view networks);

}  // namespace quill
