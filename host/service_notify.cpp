/*
 * Reads the manager's socket and watchdog interval once from the environment, then sends each
 * notification as its own datagram on a socket opened and closed for that one send.
 */
#include "host/service_notify.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace quill {

ServiceNotifier::ServiceNotifier() {
  const char* socket = std::getenv("NOTIFY_SOCKET");
  // Only an absolute path or an "@" name is kept, and only if it is shorter than sun_path, which
  // leaves room for the terminating zero.
  if (socket && (socket[0] == '/' || socket[0] == '@') && std::strlen(socket) < sizeof(sockaddr_un::sun_path))
    socketPath_ = socket;
  const char* usec = std::getenv("WATCHDOG_USEC");
  const char* pid = std::getenv("WATCHDOG_PID");
  // WATCHDOG_PID names the process meant; another one (a child that
  // inherited it) must not answer for it.
  bool forUs = !pid || !*pid || std::strtol(pid, nullptr, 10) == static_cast<long>(::getpid());
  if (usec && forUs) {
    char* end = nullptr;
    long long v = std::strtoll(usec, &end, 10);
    // The whole value must be digits and positive; half the interval leaves slack, so
    // WATCHDOG_USEC=30000000 gives a period of 15 s.
    if (end && *end == '\0' && v > 0) watchdogPeriod_ = std::chrono::microseconds(v / 2);
  }
  ::unsetenv("NOTIFY_SOCKET");
  ::unsetenv("WATCHDOG_USEC");
  ::unsetenv("WATCHDOG_PID");
}

bool ServiceNotifier::notify(std::string_view state) const {
  if (socketPath_.empty()) return false;
  int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, socketPath_.data(), socketPath_.size());
  // The length covers only the used part of sun_path; a file path adds one byte for its
  // terminating zero, which the zeroed address already holds.
  socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + socketPath_.size());
  if (address.sun_path[0] == '@') {
    address.sun_path[0] = '\0';  // the abstract namespace: no terminating zero
  } else {
    ++length;
  }
  ssize_t sent = ::sendto(fd, state.data(), state.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&address), length);
  ::close(fd);
  // A short send counts as a failure.
  return sent == static_cast<ssize_t>(state.size());
}

std::string monotonicStamp() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  long long usec = static_cast<long long>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
  return "MONOTONIC_USEC=" + std::to_string(usec);
}

}  // namespace quill
