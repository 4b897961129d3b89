#include "core/net_address.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quill {

std::string localHostName() {
  char name[64] = {};
  if (gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

std::vector<std::string> resolveIPv4All(const std::string& name) {
  std::vector<std::string> result;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (getaddrinfo(name.c_str(), nullptr, &hints, &list) != 0) return result;
  for (addrinfo* p = list; p; p = p->ai_next) {
    const auto* sin = reinterpret_cast<const sockaddr_in*>(p->ai_addr);
    char text[INET_ADDRSTRLEN];
    if (inet_ntop(AF_INET, &sin->sin_addr, text, sizeof text)) result.emplace_back(text);
  }
  freeaddrinfo(list);
  return result;
}

std::string resolveIPv4(const std::string& name) {
  auto all = resolveIPv4All(name.empty() ? localHostName() : name);
  return all.empty() ? std::string() : all.front();
}

std::string lastLocalIPv4() {
  std::string host = localHostName();
  if (host.empty()) return {};
  auto all = resolveIPv4All(host);
  return all.empty() ? std::string() : all.back();
}

std::vector<InterfaceAddress> interfaceIPv4Addresses() {
  std::vector<InterfaceAddress> result;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return result;
  for (ifaddrs* p = list; p; p = p->ifa_next) {
    if (!p->ifa_addr || p->ifa_addr->sa_family != AF_INET) continue;
    char text[INET_ADDRSTRLEN];
    const auto* sin = reinterpret_cast<const sockaddr_in*>(p->ifa_addr);
    if (!inet_ntop(AF_INET, &sin->sin_addr, text, sizeof text)) continue;
    result.push_back({p->ifa_name ? p->ifa_name : "", (p->ifa_flags & IFF_UP) != 0,
                      (p->ifa_flags & IFF_LOOPBACK) != 0, text});
  }
  freeifaddrs(list);
  return result;
}

std::string chooseMachineIPv4(const std::vector<InterfaceAddress>& addresses) {
  auto isLoopback = [](const InterfaceAddress& a) { return a.loopback || a.address.rfind("127.", 0) == 0; };
  for (const InterfaceAddress& a : addresses)
    if (a.up && !isLoopback(a)) return a.address;
  for (const InterfaceAddress& a : addresses)
    if (a.up) return a.address;
  return "127.0.0.1";
}

std::string machineIPv4() { return chooseMachineIPv4(interfaceIPv4Addresses()); }

}  // namespace quill
