/*
 * Plays the directory side of the registration exchange for tests. The constructor binds and
 * listens, then starts one thread that loops in serve(), accepting each connection and handling it
 * fully before the next. handle() records the request under mutex_, then sends the current reply,
 * or, when silent, keeps the socket in held_. stop() wakes the thread through a pipe and joins it
 * before closing any descriptor, so the thread never touches a closed one.
 */
#include "remote/directory_stub.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "core/error.h"

namespace quill::remote {
namespace {

constexpr size_t kMaxRequest = 64 * 1024;
constexpr int kRequestTimeMs = 2000;

}  // namespace

DirectoryStub::DirectoryStub(std::string reply, uint16_t port, const std::string& bindAddress)
    : reply_(std::move(reply)) {
  sockaddr_in at{};
  at.sin_family = AF_INET;
  // Port 0 lets the system pick a free port; getsockname below reads back the one it chose.
  at.sin_port = htons(port);
  if (inet_pton(AF_INET, bindAddress.c_str(), &at.sin_addr) != 1)
    throw QuillError("directory stub: '" + bindAddress + "' is no IPv4 address");
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // SO_REUSEADDR lets a port still in TIME_WAIT from an earlier run be bound again.
  int on = 1;
  ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
      ::listen(listenFd_, 16) != 0 || ::pipe2(stopPipe_, O_CLOEXEC) != 0) {
    std::string why = std::strerror(errno);
    if (listenFd_ >= 0) ::close(listenFd_);
    throw QuillError("directory stub: cannot listen on port " + std::to_string(port) + ": " + why);
  }
  socklen_t len = sizeof at;
  ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&at), &len);
  port_ = ntohs(at.sin_port);
  // The thread starts last, once the sockets, pipe and port it uses are all set.
  thread_ = std::thread([this] { serve(); });
}

DirectoryStub::~DirectoryStub() { stop(); }

void DirectoryStub::stop() {
  // A thread already joined makes a second call, such as the destructor's after an explicit
  // stop(), do nothing.
  if (!thread_.joinable()) return;
  // One byte on the pipe makes poll report p[1], and serve() returns.
  char c = 0;
  (void)!::write(stopPipe_[1], &c, 1);
  thread_.join();
  for (int fd : held_) ::close(fd);
  held_.clear();
  ::close(listenFd_);
  ::close(stopPipe_[0]);
  ::close(stopPipe_[1]);
}

void DirectoryStub::setReply(std::string reply) {
  std::lock_guard lock(mutex_);
  reply_ = std::move(reply);
}

std::vector<std::string> DirectoryStub::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

bool DirectoryStub::waitForRequests(size_t count, int timeoutMs) const {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < until) {
    // Checks every 10 ms, and once more after the deadline, so a request arriving at the last
    // moment still counts.
    if (requests().size() >= count) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return requests().size() >= count;
}

void DirectoryStub::serve() {
  for (;;) {
    pollfd p[2] = {{listenFd_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
    // An interrupted poll loops again; any other poll error ends the serving thread.
    if (::poll(p, 2, -1) < 0 && errno != EINTR) return;
    // A stop request wins over a pending connection.
    if (p[1].revents) return;
    if (!(p[0].revents & POLLIN)) continue;
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) handle(fd);
  }
}

void DirectoryStub::handle(int fd) {
  std::string request;
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRequestTimeMs);
  char buffer[4096];
  // Reading ends at the "{##P}" marker, at 64 KiB, after 2 s, or when the peer closes or fails;
  // whatever came, even nothing, is recorded.
  while (request.size() < kMaxRequest && request.find("{##P}") == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    request.append(buffer, static_cast<size_t>(n));
  }
  std::string reply;
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
    // Copied under the lock, so a setReply() from another thread applies from the next connection
    // on.
    reply = reply_;
  }
  if (silent_) {
    held_.push_back(fd);
    return;
  }
  size_t sent = 0;
  while (sent < reply.size()) {
    // MSG_NOSIGNAL: a peer that has gone gives an error here instead of SIGPIPE.
    ssize_t n = ::send(fd, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  ::close(fd);
}

}  // namespace quill::remote
