#pragma once
// One thread that watches the sockets of all connections of a listener
// while their requests run. A client may send nothing but an ATTENTION
// while its request runs (or go away), so bytes that arrive then mean:
// cancel. Arming and disarming a socket is one system call each, with no
// thread to wake, which keeps a request's round trip short.
//
// add() registers a socket disarmed; arm() watches it for the next input
// once, tagged with the request it is armed for; the callback runs on the
// watcher's thread with that tag, and not any more once remove() returned.
// Any thread may call.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace quill::tds {

class AttentionWatcher {
 public:
  using OnInput = std::function<void(uint64_t tag)>;

  AttentionWatcher();
  ~AttentionWatcher();
  AttentionWatcher(const AttentionWatcher&) = delete;
  AttentionWatcher& operator=(const AttentionWatcher&) = delete;

  void add(int fd, OnInput onInput);
  void arm(int fd, uint64_t tag);
  void disarm(int fd);
  void remove(int fd);

 private:
  void run();

  struct Entry {
    OnInput onInput;
    uint64_t tag = 0;
  };
  int epollFd_;
  int wakeFd_;
  std::mutex mutex_;  // held while a callback runs
  std::map<int, Entry> entries_;
  std::thread thread_;
};

}  // namespace quill::tds
