#include "db/command_timer.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <stop_token>
#include <thread>

namespace quill::db {
namespace {

using Clock = std::chrono::steady_clock;

class Timer {
 public:
  static Timer& instance() {
    static Timer timer;
    return timer;
  }

  uint64_t add(Clock::time_point due, std::function<void()> action) {
    std::lock_guard guard(lock_);
    if (!thread_.joinable()) thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
    uint64_t id = ++lastId_;
    pending_.emplace(id, Entry{due, std::move(action)});
    // Wake the thread only when it sleeps past the new deadline; most
    // commands end long before theirs.
    if (due < sleepingUntil_) {
      ++changes_;
      wake_.notify_all();
    }
    return id;
  }

  // Returns once the action of `id` is neither pending nor running.
  void remove(uint64_t id) {
    std::unique_lock guard(lock_);
    pending_.erase(id);
    done_.wait(guard, [&] { return running_ != id; });
  }

  bool fired(uint64_t id) {
    std::lock_guard guard(lock_);
    return fired_.count(id) != 0;
  }

  void forget(uint64_t id) {
    std::lock_guard guard(lock_);
    fired_.erase(id);
  }

 private:
  struct Entry {
    Clock::time_point due;
    std::function<void()> action;
  };

  ~Timer() {
    if (thread_.joinable()) {
      thread_.request_stop();
      wake_.notify_all();
    }
  }

  void run(std::stop_token stop) {
    std::unique_lock guard(lock_);
    while (!stop.stop_requested()) {
      auto next = pending_.end();
      for (auto it = pending_.begin(); it != pending_.end(); ++it)
        if (next == pending_.end() || it->second.due < next->second.due) next = it;
      if (next == pending_.end()) {
        sleepingUntil_ = Clock::time_point::max();
        wake_.wait(guard, stop, [&] { return !pending_.empty(); });
        sleepingUntil_ = Clock::time_point::min();
        continue;
      }
      Clock::time_point due = next->second.due;  // the entry may go while we wait
      if (Clock::now() < due) {
        // An earlier deadline may come in meanwhile: wake for it too.
        uint64_t seen = changes_;
        sleepingUntil_ = due;
        wake_.wait_until(guard, stop, due, [&] { return changes_ != seen; });
        sleepingUntil_ = Clock::time_point::min();
        continue;
      }
      uint64_t id = next->first;
      std::function<void()> action = std::move(next->second.action);
      pending_.erase(next);
      running_ = id;
      fired_.insert(id);
      guard.unlock();
      action();
      guard.lock();
      running_ = 0;
      done_.notify_all();
    }
  }

  std::mutex lock_;
  std::condition_variable_any wake_;
  std::condition_variable done_;
  std::map<uint64_t, Entry> pending_;
  std::set<uint64_t> fired_;
  uint64_t lastId_ = 0;
  uint64_t changes_ = 0;
  // When the thread wakes by itself; min() while it is not waiting.
  Clock::time_point sleepingUntil_ = Clock::time_point::min();
  uint64_t running_ = 0;
  std::jthread thread_;  // last: stops first when the timer goes
};

}  // namespace

Deadline::Deadline(int seconds, std::function<void()> onExpiry) {
  if (seconds <= 0) return;
  id_ = Timer::instance().add(Clock::now() + std::chrono::seconds(seconds), std::move(onExpiry));
}

Deadline::~Deadline() {
  if (id_ == 0) return;
  Timer::instance().remove(id_);
  Timer::instance().forget(id_);
}

bool Deadline::expired() const { return id_ != 0 && Timer::instance().fired(id_); }

}  // namespace quill::db
