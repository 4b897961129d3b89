/*
 * Runs one epoll thread for connection sockets. The constructor registers an eventfd as the stop
 * signal, add() registers a socket with no events, and arm() enables one report for it. run()
 * calls the socket's callback with its stored tag while holding the mutex. The destructor writes
 * the eventfd, so run() returns before both fds are closed.
 */
#include "tds/attention_watcher.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>

namespace quill::tds {

AttentionWatcher::AttentionWatcher() : epollFd_(epoll_create1(EPOLL_CLOEXEC)), wakeFd_(eventfd(0, EFD_CLOEXEC)) {
  epoll_event e{};
  e.events = EPOLLIN;
  e.data.fd = wakeFd_;
  epoll_ctl(epollFd_, EPOLL_CTL_ADD, wakeFd_, &e);
  thread_ = std::thread([this] { run(); });
}

AttentionWatcher::~AttentionWatcher() {
  uint64_t one = 1;
  if (write(wakeFd_, &one, sizeof one) < 0) {
    // An eventfd write does not fail short of a full counter.
  }
  thread_.join();
  close(wakeFd_);
  close(epollFd_);
}

void AttentionWatcher::add(int fd, OnInput onInput) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Adding an fd again replaces its callback and resets its tag to 0.
  entries_[fd] = {std::move(onInput), 0};
  epoll_event e{};
  e.events = 0;  // disarmed
  e.data.fd = fd;
  epoll_ctl(epollFd_, EPOLL_CTL_ADD, fd, &e);
}

void AttentionWatcher::arm(int fd, uint64_t tag) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = entries_.find(fd);
    if (it == entries_.end()) return;
    it->second.tag = tag;
  }
  epoll_event e{};
  // With EPOLLONESHOT the fd is disabled after one report until the next arm, so each arm gives at
  // most one callback.
  e.events = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
  e.data.fd = fd;
  epoll_ctl(epollFd_, EPOLL_CTL_MOD, fd, &e);
}

void AttentionWatcher::disarm(int fd) {
  epoll_event e{};
  e.events = 0;
  e.data.fd = fd;
  epoll_ctl(epollFd_, EPOLL_CTL_MOD, fd, &e);
}

void AttentionWatcher::remove(int fd) {
  std::lock_guard<std::mutex> lock(mutex_);
  epoll_ctl(epollFd_, EPOLL_CTL_DEL, fd, nullptr);
  entries_.erase(fd);
}

void AttentionWatcher::run() {
  epoll_event events[64];
  for (;;) {
    int n = epoll_wait(epollFd_, events, 64, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return;
    for (int i = 0; i < n; ++i) {
      int fd = events[i].data.fd;
      // The stop signal ends the thread at once, and events after it in the same batch are not
      // delivered.
      if (fd == wakeFd_) return;
      // Because the callback runs under the same lock that remove() takes, remove() waits for a
      // running callback to finish.
      std::lock_guard<std::mutex> lock(mutex_);
      auto it = entries_.find(fd);
      if (it != entries_.end()) it->second.onInput(it->second.tag);
    }
  }
}

}  // namespace quill::tds
