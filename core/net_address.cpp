#include "core/net_address.h"

#include <arpa/inet.h>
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

}  // namespace quill
