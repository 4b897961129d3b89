#include "tds/ssrp.h"

#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "core/error.h"
#include "core/ini_file.h"

namespace quill::tds {
namespace {

constexpr uint8_t kClientBroadcast = 0x02;
constexpr uint8_t kClientUnicast = 0x03;
constexpr uint8_t kClientUnicastInstance = 0x04;
constexpr uint8_t kServerResponse = 0x05;
constexpr size_t kMaxInstanceName = 32;

}  // namespace

std::string ssrpAnswer(const SsrpOptions& o, std::string_view request) {
  if (request.empty()) return {};
  auto kind = static_cast<uint8_t>(request[0]);
  if (kind == kClientUnicastInstance) {
    std::string_view name = request.substr(1);
    size_t end = name.find('\0');
    if (end != std::string_view::npos) name = name.substr(0, end);
    if (name.size() > kMaxInstanceName || !equalsNoCase(name, o.instanceName)) return {};
  } else if (kind != kClientBroadcast && kind != kClientUnicast) {
    return {};
  }
  std::string data = "ServerName;" + o.serverName + ";InstanceName;" + o.instanceName + ";IsClustered;No;Version;" +
                     o.version + ";tcp;" + std::to_string(o.tdsPort) + ";;";
  std::string out;
  out.push_back(static_cast<char>(kServerResponse));
  out.push_back(static_cast<char>(data.size() & 0xFF));
  out.push_back(static_cast<char>(data.size() >> 8));
  return out + data;
}

struct SsrpResponder::Impl {
  explicit Impl(SsrpOptions o) : options(std::move(o)) {}
  SsrpOptions options;
  int fd = -1;
  int wakeFd = -1;
  uint16_t boundPort = 0;
  std::thread thread;

  void loop();
};

void SsrpResponder::Impl::loop() {
  using Clock = std::chrono::steady_clock;
  Clock::time_point windowStart = Clock::now();
  int answered = 0;
  pollfd fds[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
  char buffer[512];
  for (;;) {
    int n = poll(fds, 2, -1);
    if (n < 0 && errno == EINTR) continue;
    if (fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) continue;
    sockaddr_storage peer{};
    socklen_t peerLength = sizeof peer;
    ssize_t got = recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&peer), &peerLength);
    if (got <= 0) continue;
    if (options.allowPeer && !options.allowPeer(*reinterpret_cast<const sockaddr*>(&peer))) continue;
    if (Clock::now() - windowStart >= std::chrono::seconds(1)) {
      windowStart = Clock::now();
      answered = 0;
    }
    if (answered >= options.maxAnswersPerSecond) continue;
    std::string answer = ssrpAnswer(options, std::string_view(buffer, static_cast<size_t>(got)));
    if (answer.empty()) continue;
    ++answered;
    sendto(fd, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&peer), peerLength);
  }
}

SsrpResponder::SsrpResponder(SsrpOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}

SsrpResponder::~SsrpResponder() { stop(); }

void SsrpResponder::start() {
  Impl& d = *impl_;
  if (d.fd >= 0) return;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  hints.ai_flags = AI_NUMERICHOST | AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  std::string port = std::to_string(d.options.port);
  int rc = getaddrinfo(d.options.bindAddress.c_str(), port.c_str(), &hints, &found);
  if (rc != 0) throw QuillError("Bad SSRP bind address " + d.options.bindAddress + ": " + gai_strerror(rc), kEFail);
  std::unique_ptr<addrinfo, void (*)(addrinfo*)> guard(found, freeaddrinfo);
  int fd = socket(found->ai_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw QuillError(std::string("socket: ") + std::strerror(errno), kEFail);
  if (bind(fd, found->ai_addr, found->ai_addrlen) != 0) {
    std::string why = std::strerror(errno);
    ::close(fd);
    throw QuillError("Cannot answer SSRP on " + d.options.bindAddress + ":" + port + ": " + why, kEFail);
  }
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  d.boundPort = ntohs(addr.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port
                                                 : reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
  d.fd = fd;
  d.wakeFd = eventfd(0, EFD_CLOEXEC);
  d.thread = std::thread([&d] { d.loop(); });
}

void SsrpResponder::stop() {
  Impl& d = *impl_;
  if (d.fd < 0) return;
  uint64_t one = 1;
  if (write(d.wakeFd, &one, sizeof one) < 0) {
    // Nothing else wakes the thread; eventfd writes do not fail here.
  }
  d.thread.join();
  ::close(d.fd);
  ::close(d.wakeFd);
  d.fd = d.wakeFd = -1;
}

uint16_t SsrpResponder::port() const { return impl_->boundPort; }

}  // namespace quill::tds
