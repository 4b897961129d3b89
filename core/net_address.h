#pragma once
// Addresses of this machine: name resolution to dotted IPv4 text and the
// machine's interface addresses.

#include <string>
#include <vector>

namespace quill {

// Every IPv4 address that resolving the name lists, in the resolver's order,
// each as "a.b.c.d"; empty when the name does not resolve.
std::vector<std::string> resolveIPv4All(const std::string& name);

// The first address for the name; with an empty name, the first address of
// this machine (its host name). Empty text when resolution fails.
std::string resolveIPv4(const std::string& name);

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

}  // namespace quill
