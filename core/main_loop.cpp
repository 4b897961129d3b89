#include "core/main_loop.h"

#include <algorithm>

namespace quill {

MainLoop::~MainLoop() { quit(); }

bool MainLoop::running() const {
  std::lock_guard lock(mutex_);
  return started_ && !ended_;
}

bool MainLoop::onLoopThread() const {
  std::lock_guard lock(mutex_);
  return started_ && !ended_ && loopThread_ == std::this_thread::get_id();
}

void MainLoop::quit() {
  std::lock_guard lock(mutex_);
  quit_ = true;
  wake_.notify_all();
}

void MainLoop::post(Task task) {
  std::lock_guard lock(mutex_);
  if (ended_) return;
  queue_.push_back({std::move(task), nullptr});
  wake_.notify_all();
}

bool MainLoop::send(const Task& task) {
  if (onLoopThread()) {
    task();
    return true;
  }
  std::unique_lock lock(mutex_);
  if (ended_ || quit_) return false;
  bool done = false;
  queue_.push_back({task, &done});
  wake_.notify_all();
  doneCv_.wait(lock, [&] { return done || ended_; });
  return done;
}

int MainLoop::addTimer(std::chrono::milliseconds interval, Task task) {
  std::lock_guard lock(mutex_);
  int id = nextTimerId_++;
  timers_.push_back({id, interval, Clock::now() + interval, std::move(task)});
  wake_.notify_all();
  return id;
}

void MainLoop::cancelTimer(int id) {
  std::lock_guard lock(mutex_);
  timers_.erase(std::remove_if(timers_.begin(), timers_.end(), [id](const Timer& t) { return t.id == id; }),
                timers_.end());
}

void MainLoop::drainLocked(std::unique_lock<std::mutex>& lock) {
  while (!queue_.empty()) {
    Pending p = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    try {
      p.task();
    } catch (...) {
      // A failing handler must not take the loop down with it.
    }
    lock.lock();
    if (p.done) {
      *p.done = true;
      doneCv_.notify_all();
    }
  }
}

void MainLoop::run() {
  std::unique_lock lock(mutex_);
  started_ = true;
  loopThread_ = std::this_thread::get_id();
  while (!quit_) {
    drainLocked(lock);
    if (quit_) break;
    auto now = Clock::now();
    Clock::time_point next = Clock::time_point::max();
    for (auto& t : timers_) {
      if (t.due <= now) {
        t.due = now + t.interval;
        Task task = t.task;
        lock.unlock();
        try {
          task();
        } catch (...) {
        }
        lock.lock();
        // The task may have changed the timer list; look again from the start.
        next = Clock::now();
        break;
      }
      next = std::min(next, t.due);
    }
    if (next <= Clock::now()) continue;
    if (queue_.empty() && !quit_) {
      if (next == Clock::time_point::max()) {
        wake_.wait(lock);
      } else {
        wake_.wait_until(lock, next);
      }
    }
  }
  // Run what was sent before the end so no sender waits for nothing.
  drainLocked(lock);
  ended_ = true;
  doneCv_.notify_all();
}

}  // namespace quill
