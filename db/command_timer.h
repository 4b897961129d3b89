#pragma once
// Command time-outs: a Deadline runs its action (cancelling the command)
// once the given number of seconds has passed, unless it is destroyed first.
// One timer thread serves the whole process; it starts with the first
// deadline and ends with the process.
//
// A Deadline belongs to the thread that made it; the action runs on the
// timer thread. When the destructor returns, the action is not running and
// never will.

#include <cstdint>
#include <functional>

namespace quill::db {

class Deadline {
 public:
  // seconds <= 0: no time-out, nothing is scheduled.
  Deadline(int seconds, std::function<void()> onExpiry);
  ~Deadline();
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;

  // Whether the action has run.
  bool expired() const;

 private:
  uint64_t id_ = 0;
};

}  // namespace quill::db
