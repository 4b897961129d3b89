#pragma once
// The main thread's event loop: the one place where the main window's state
// lives. Other threads reach that state only through send() (a blocking call
// that runs on the loop's thread, like a synchronous window message),
// sendWithin() (the same with a time-out) or post().
//
// run() is called once, on the thread that owns the loop, and returns after
// quit(). send() and post() may be called from any thread. A send() from the
// loop's own thread runs at once. After the loop has ended, send() runs
// nothing and returns false, so late senders never block.
//
// A window toolkit that runs its own event loop on the main thread drives
// this one instead of run(): attach(wake) on that thread, then dispatch()
// whenever wake was called or the time dispatch() returned has come, and
// detach() at the end. wake is called from any thread, also when quit() is
// asked for; it must only queue a call of dispatch() on the toolkit's loop
// and must not call back into this one.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace quill {

class MainLoop {
 public:
  using Task = std::function<void()>;
  using Clock = std::chrono::steady_clock;

  MainLoop() = default;
  MainLoop(const MainLoop&) = delete;
  MainLoop& operator=(const MainLoop&) = delete;
  ~MainLoop();

  void run();
  void quit();
  bool running() const;

  bool send(const Task& task);
  // As send(), but waits at most `timeout`: false when the loop has not run
  // the task by then. A task still queued is dropped; one the loop has
  // started finishes after the caller has gone, so the task must own (or
  // share) everything it touches.
  bool sendWithin(std::chrono::milliseconds timeout, const Task& task);
  void post(Task task);

  // Calls task on the loop every interval, first after one interval. Returns
  // an id for cancelTimer().
  int addTimer(std::chrono::milliseconds interval, Task task);
  void cancelTimer(int id);

  bool onLoopThread() const;

  void attach(std::function<void()> wake);
  // Runs what is queued and the timers that are due; returns when the next
  // timer is due (time_point::max() when none). Safe to re-enter from a
  // task that runs a nested toolkit loop.
  Clock::time_point dispatch();
  bool quitRequested() const;
  // Ends the loop as the return of run() does.
  void detach();

 private:
  struct Timer {
    int id;
    std::chrono::milliseconds interval;
    Clock::time_point due;
    Task task;
  };
  struct Pending {
    Task task;
    std::shared_ptr<bool> done;  // set by the loop for send() and sendWithin()
  };

  void drainLocked(std::unique_lock<std::mutex>& lock);
  // Runs one due timer (true) or sets next to the earliest due time (false).
  bool runDueTimerLocked(std::unique_lock<std::mutex>& lock, Clock::time_point& next);
  void wakeLocked();
  void endLocked(std::unique_lock<std::mutex>& lock);

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable doneCv_;
  std::deque<Pending> queue_;
  std::vector<Timer> timers_;
  int nextTimerId_ = 1;
  bool started_ = false;
  bool quit_ = false;
  bool ended_ = false;
  std::thread::id loopThread_;
  std::function<void()> externalWake_;
};

}  // namespace quill
