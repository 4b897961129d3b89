#include "host/server_discovery.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace quill {
namespace {

using Clock = std::chrono::steady_clock;

constexpr unsigned char kClntBcastEx = 0x02;
constexpr unsigned char kClntUcastEx = 0x03;
constexpr unsigned char kSvrResp = 0x05;
// An SVR_RESP carries at most 65535 bytes of data.
constexpr size_t kMaxDatagram = 3 + 65535;
// Answers gathered at most, however many Browsers reply.
constexpr size_t kMaxAnswers = 1024;

std::vector<std::string> splitFields(std::string_view text) {
  std::vector<std::string> fields;
  size_t from = 0;
  for (;;) {
    size_t semi = text.find(';', from);
    if (semi == std::string_view::npos) {
      fields.emplace_back(text.substr(from));
      return fields;
    }
    fields.emplace_back(text.substr(from, semi - from));
    from = semi + 1;
  }
}

bool sendTo(int fd, const std::string& address, uint16_t port, unsigned char request) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  if (inet_pton(AF_INET, address.c_str(), &to.sin_addr) != 1) return false;
  return ::sendto(fd, &request, 1, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 1;
}

}  // namespace

std::vector<std::string> parseSsrpResponse(std::string_view datagram) {
  std::vector<std::string> names;
  if (datagram.size() < 3 || static_cast<unsigned char>(datagram[0]) != kSvrResp) return names;
  size_t size = static_cast<unsigned char>(datagram[1]) | (static_cast<unsigned char>(datagram[2]) << 8);
  std::string_view data = datagram.substr(3, size);
  // Records of "key;value;" pairs, each record ended by an empty field (";;").
  std::string server, instance;
  std::vector<std::string> fields = splitFields(data);
  for (size_t i = 0; i < fields.size(); ++i) {
    const std::string& key = fields[i];
    if (key.empty()) {
      if (!server.empty()) {
        names.push_back(instance.empty() || instance == "MSSQLSERVER" ? server : server + "\\" + instance);
      }
      server.clear();
      instance.clear();
      continue;
    }
    if (i + 1 >= fields.size()) break;
    const std::string& value = fields[++i];
    if (key == "ServerName") server = value;
    if (key == "InstanceName") instance = value;
  }
  return names;
}

std::vector<std::string> localBroadcastAddresses() {
  std::vector<std::string> result;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return result;
  for (ifaddrs* p = list; p; p = p->ifa_next) {
    if (!p->ifa_addr || p->ifa_addr->sa_family != AF_INET) continue;
    if (!(p->ifa_flags & IFF_UP) || (p->ifa_flags & IFF_LOOPBACK) || !(p->ifa_flags & IFF_BROADCAST)) continue;
    if (!p->ifa_broadaddr) continue;
    char text[INET_ADDRSTRLEN];
    const auto* sin = reinterpret_cast<const sockaddr_in*>(p->ifa_broadaddr);
    if (inet_ntop(AF_INET, &sin->sin_addr, text, sizeof text)) result.emplace_back(text);
  }
  freeifaddrs(list);
  return result;
}

std::vector<std::string> discoverSqlServers(const DiscoveryOptions& options) {
  std::vector<std::string> names;
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return names;
  bool sent = false;
  if (options.broadcast) {
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    for (const std::string& address : localBroadcastAddresses())
      sent = sendTo(fd, address, options.port, kClntBcastEx) || sent;
  }
  for (const std::string& address : options.unicastTargets)
    sent = sendTo(fd, address, options.port, kClntUcastEx) || sent;

  std::string buffer(kMaxDatagram, '\0');
  auto deadline = Clock::now() + options.timeLimit;
  for (size_t answers = 0; sent && answers < kMaxAnswers;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    pollfd p{fd, POLLIN, 0};
    int rc = ::poll(&p, 1, static_cast<int>(left));
    if (rc < 0 && errno == EINTR) continue;
    if (rc <= 0) break;
    ssize_t n = ::recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (n <= 0) continue;  // e.g. ICMP port unreachable from a target without a Browser
    ++answers;
    for (std::string& name : parseSsrpResponse(std::string_view(buffer.data(), static_cast<size_t>(n))))
      names.push_back(std::move(name));
  }
  ::close(fd);
  return names;
}

}  // namespace quill
