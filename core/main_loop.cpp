/*
 * Keeps a task queue and a timer list under one mutex, and runs them on whichever thread called
 * run() or attach(). Every task and timer runs with the mutex released, so a task may post, send,
 * add timers or re-enter dispatch(). A sender waits on doneCv_ for a shared done flag that the
 * loop sets after the task has run. endLocked drains the queue before it marks the loop ended, so
 * no queued send() is left waiting.
 */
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

// Called with mutex_ held, which is why the external wake must not call back into the loop.
void MainLoop::wakeLocked() {
  wake_.notify_all();
  if (externalWake_) externalWake_();
}

void MainLoop::quit() {
  std::lock_guard lock(mutex_);
  quit_ = true;
  wakeLocked();
}

bool MainLoop::quitRequested() const {
  std::lock_guard lock(mutex_);
  return quit_;
}

void MainLoop::post(Task task) {
  std::lock_guard lock(mutex_);
  if (ended_) return;
  queue_.push_back({std::move(task), nullptr});
  wakeLocked();
}

bool MainLoop::send(const Task& task) {
  if (onLoopThread()) {
    task();
    return true;
  }
  std::unique_lock lock(mutex_);
  // Once quit is asked for, send() refuses new work, while post() still queues until the loop has
  // ended.
  if (ended_ || quit_) return false;
  auto done = std::make_shared<bool>(false);
  queue_.push_back({task, done});
  wakeLocked();
  // Woken by drainLocked after the task has run, or by endLocked; the done flag tells which.
  doneCv_.wait(lock, [&] { return *done || ended_; });
  return *done;
}

bool MainLoop::sendWithin(std::chrono::milliseconds timeout, const Task& task) {
  if (onLoopThread()) {
    task();
    return true;
  }
  std::unique_lock lock(mutex_);
  if (ended_ || quit_) return false;
  auto done = std::make_shared<bool>(false);
  queue_.push_back({task, done});
  wakeLocked();
  if (doneCv_.wait_for(lock, timeout, [&] { return *done || ended_; })) return *done;
  // The entry is found by its done flag. If the loop has already taken the task, nothing is
  // removed, and the task finishes alone while its Pending copy keeps the flag alive.
  queue_.erase(std::remove_if(queue_.begin(), queue_.end(), [&](const Pending& p) { return p.done == done; }),
               queue_.end());
  return false;
}

int MainLoop::addTimer(std::chrono::milliseconds interval, Task task) {
  std::lock_guard lock(mutex_);
  int id = nextTimerId_++;
  timers_.push_back({id, interval, Clock::now() + interval, std::move(task)});
  wakeLocked();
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
    // Unlocked while the task runs, so the task can queue more work. Tasks it posts run in this
    // same drain.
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

bool MainLoop::runDueTimerLocked(std::unique_lock<std::mutex>& lock, Clock::time_point& next) {
  auto now = Clock::now();
  next = Clock::time_point::max();
  for (auto& t : timers_) {
    if (t.due <= now) {
      // Rescheduled from now rather than from the old due time, so a timer that fell behind fires
      // once instead of catching up.
      t.due = now + t.interval;
      // Copied because timers_ may change or reallocate while the mutex is released.
      Task task = t.task;
      lock.unlock();
      try {
        task();
      } catch (...) {
      }
      lock.lock();
      // The task may have changed the timer list: the caller looks again.
      return true;
    }
    next = std::min(next, t.due);
  }
  return false;
}

void MainLoop::endLocked(std::unique_lock<std::mutex>& lock) {
  // Run what was sent before the end so no sender waits for nothing.
  drainLocked(lock);
  ended_ = true;
  externalWake_ = nullptr;
  doneCv_.notify_all();
}

void MainLoop::run() {
  std::unique_lock lock(mutex_);
  started_ = true;
  loopThread_ = std::this_thread::get_id();
  while (!quit_) {
    drainLocked(lock);
    if (quit_) break;
    Clock::time_point next;
    if (runDueTimerLocked(lock, next)) continue;
    if (queue_.empty() && !quit_) {
      if (next == Clock::time_point::max()) {
        wake_.wait(lock);
      } else {
        wake_.wait_until(lock, next);
      }
    }
  }
  endLocked(lock);
}

void MainLoop::attach(std::function<void()> wake) {
  std::lock_guard lock(mutex_);
  started_ = true;
  loopThread_ = std::this_thread::get_id();
  externalWake_ = std::move(wake);
  // Work queued before attach, or a quit already asked for, would otherwise wait for a wake that
  // never comes.
  if (!queue_.empty() || quit_) externalWake_();
}

MainLoop::Clock::time_point MainLoop::dispatch() {
  std::unique_lock lock(mutex_);
  Clock::time_point next = Clock::time_point::max();
  while (!ended_) {
    drainLocked(lock);
    if (quit_ || !runDueTimerLocked(lock, next)) break;
  }
  return next;
}

void MainLoop::detach() {
  std::unique_lock lock(mutex_);
  quit_ = true;
  endLocked(lock);
}

}  // namespace quill
