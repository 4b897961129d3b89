#include "remote/register_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "core/encoding.h"
#include "core/net_address.h"

namespace quill::remote {
namespace {

using Clock = std::chrono::steady_clock;

// A reply longer than this is no reply of the protocol.
constexpr size_t kMaxReply = 4096;
// How often a waiting exchange looks at its cancel flag.
constexpr int kCancelSliceMs = 100;

class Socket {
 public:
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// Waits for events on fd until the deadline; false on time-out or cancel.
bool waitFor(int fd, short events, Clock::time_point deadline, const DirectoryOptions& options,
             short* revents) {
  for (;;) {
    if (options.cancel && options.cancel->load()) return false;
    // Rounded up: the time limit is never cut short.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, events, 0};
    int rc = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, kCancelSliceMs)));
    if (rc < 0 && errno != EINTR) return false;
    if (rc > 0) {
      *revents = p.revents;
      return true;
    }
  }
}

}  // namespace

std::string directoryRequest(std::string_view alias, std::string_view password) {
  std::string text = "{#Connect}{#N}";
  text.append(alias);
  text.append("{##N}{#P}");
  text.append(password);
  text.append("{##P}");
  return utf8ToNarrow(text);
}

std::string directoryResultText(std::string_view reply) {
  if (reply == "{@OK}") return kResultRegistered;
  if (reply == "{@ERROR}") return kResultRefused;
  if (reply == "{@REPEAT}") return kResultAliasTaken;
  return kResultNotADirectory;
}

std::string ResolveIPv4(const std::string& name) {
  if (name.empty()) return machineIPv4();
  return resolveIPv4(name);
}

std::string RegisterAtDirectory(const std::string& address, const std::string& alias,
                                const std::string& password, const DirectoryOptions& options) {
  // An empty address names no directory (resolving it would mean this machine).
  if (address.empty()) return {};
  auto deadline = Clock::now() + options.timeLimit;
  std::string ip = ResolveIPv4(address);
  if (ip.empty()) return {};

  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(options.port);
  if (inet_pton(AF_INET, ip.c_str(), &to.sin_addr) != 1) return {};
  Socket s(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (s.fd() < 0) return {};

  short revents = 0;
  if (::connect(s.fd(), reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
    if (errno != EINPROGRESS) return {};
    if (!waitFor(s.fd(), POLLOUT, deadline, options, &revents)) return {};
    int error = 0;
    socklen_t len = sizeof error;
    if (::getsockopt(s.fd(), SOL_SOCKET, SO_ERROR, &error, &len) != 0 || error != 0) return {};
  }

  std::string request = directoryRequest(alias, password);
  size_t sent = 0;
  while (sent < request.size()) {
    ssize_t n = ::send(s.fd(), request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      if (!waitFor(s.fd(), POLLOUT, deadline, options, &revents)) return {};
    } else {
      return {};
    }
  }

  // The reply is the first block of data: all that is there when it arrives.
  if (!waitFor(s.fd(), POLLIN, deadline, options, &revents)) return {};
  std::string reply;
  char buffer[1024];
  while (reply.size() < kMaxReply) {
    ssize_t n = ::recv(s.fd(), buffer, sizeof buffer, MSG_DONTWAIT);
    if (n > 0) {
      reply.append(buffer, static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      // 0: the other side closed; EAGAIN: all that came is read; else an error.
      if (reply.empty()) return {};
      break;
    }
  }
  return directoryResultText(reply);
}

}  // namespace quill::remote
