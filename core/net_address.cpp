#include "core/net_address.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>

#include "core/error.h"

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

std::string bindAddressFor(const std::string& name) {
  in6_addr any{};
  if (inet_pton(AF_INET, name.c_str(), &any) == 1 || inet_pton(AF_INET6, name.c_str(), &any) == 1) return name;
  if (name.empty()) return {};
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (getaddrinfo(name.c_str(), nullptr, &hints, &list) != 0 || !list) return {};
  std::string v4, v6;
  for (addrinfo* a = list; a; a = a->ai_next) {
    std::string text = peerAddressText(a->ai_addr);
    if (a->ai_family == AF_INET && v4.empty()) v4 = text;
    if (a->ai_family == AF_INET6 && v6.empty()) v6 = text;
  }
  freeaddrinfo(list);
  return v4.empty() ? v6 : v4;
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

namespace {

// The address as IPv4 (4 bytes) or IPv6 (16 bytes); an IPv4-mapped IPv6
// address counts as IPv4. False for another family.
bool addressBytes(const sockaddr* address, bool& v6, uint8_t* bytes) {
  if (!address) return false;
  if (address->sa_family == AF_INET) {
    v6 = false;
    std::memcpy(bytes, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, 4);
    return true;
  }
  if (address->sa_family != AF_INET6) return false;
  const in6_addr& a = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
  if (IN6_IS_ADDR_V4MAPPED(&a)) {
    v6 = false;
    std::memcpy(bytes, a.s6_addr + 12, 4);
  } else {
    v6 = true;
    std::memcpy(bytes, a.s6_addr, 16);
  }
  return true;
}

bool parseLiteral(const std::string& text, bool& v6, uint8_t* bytes) {
  if (inet_pton(AF_INET, text.c_str(), bytes) == 1) {
    v6 = false;
    return true;
  }
  in6_addr a{};
  if (inet_pton(AF_INET6, text.c_str(), &a) != 1) return false;
  sockaddr_in6 sa{};
  sa.sin6_family = AF_INET6;
  sa.sin6_addr = a;
  return addressBytes(reinterpret_cast<const sockaddr*>(&sa), v6, bytes);
}

}  // namespace

std::string peerAddressText(const sockaddr* address) {
  bool v6 = false;
  uint8_t bytes[16];
  if (!addressBytes(address, v6, bytes)) return "?";
  char text[INET6_ADDRSTRLEN];
  if (!inet_ntop(v6 ? AF_INET6 : AF_INET, bytes, text, sizeof text)) return "?";
  return text;
}

NetworkList NetworkList::parse(std::string_view text) {
  NetworkList list;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find_first_of(", ;\t", pos);
    if (end == std::string_view::npos) end = text.size();
    std::string entry(text.substr(pos, end - pos));
    pos = end + 1;
    if (entry.empty()) continue;
    auto bad = [&]() { return QuillError("Not a network: '" + entry + "'", kEFail); };
    Network n;
    size_t slash = entry.find('/');
    std::string address = entry.substr(0, slash);
    if (!parseLiteral(address, n.v6, n.bytes)) throw bad();
    int maxPrefix = n.v6 ? 128 : 32;
    // An IPv4-mapped IPv6 network is written with an IPv6 prefix length.
    bool mapped = !n.v6 && address.find(':') != std::string::npos;
    n.prefix = maxPrefix;
    if (slash != std::string::npos) {
      std::string digits = entry.substr(slash + 1);
      if (digits.empty() || digits.size() > 3 || digits.find_first_not_of("0123456789") != std::string::npos)
        throw bad();
      int prefix = std::stoi(digits);
      if (mapped) prefix -= 96;
      if (prefix < 0 || prefix > maxPrefix) throw bad();
      n.prefix = prefix;
    }
    list.networks_.push_back(n);
  }
  return list;
}

bool NetworkList::matches(bool v6, const uint8_t* bytes) const {
  for (const Network& n : networks_) {
    if (n.v6 != v6) continue;
    int whole = n.prefix / 8;
    int rest = n.prefix % 8;
    if (std::memcmp(n.bytes, bytes, static_cast<size_t>(whole)) != 0) continue;
    if (rest) {
      uint8_t mask = static_cast<uint8_t>(0xff << (8 - rest));
      if ((n.bytes[whole] & mask) != (bytes[whole] & mask)) continue;
    }
    return true;
  }
  return false;
}

bool NetworkList::contains(const sockaddr* address) const {
  bool v6 = false;
  uint8_t bytes[16];
  return addressBytes(address, v6, bytes) && matches(v6, bytes);
}

bool NetworkList::contains(const std::string& address) const {
  bool v6 = false;
  uint8_t bytes[16];
  return parseLiteral(address, v6, bytes) && matches(v6, bytes);
}

std::function<bool(const sockaddr*)> peerFilter(std::string_view networks) {
  bool blank = networks.find_first_not_of(" \t,;") == std::string_view::npos;
  auto list = std::make_shared<NetworkList>(NetworkList::parse(blank ? kDefaultAllowedNetworks : networks));
  return [list](const sockaddr* peer) { return list->contains(peer); };
}

}  // namespace quill
