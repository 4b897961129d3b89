#pragma once
// Threads with a stack of a chosen size. std::thread takes the process's
// default, which the environment decides (ulimit -s); a thread that runs
// database work needs the room the embedded engine's deepest legal
// statement takes, whatever the environment.
//
// kWorkThreadStack: the deepest legal work measured 430 KiB in a release
// build (32 nested procedures whose innermost statement holds the parser's
// deepest nesting and an expression at SQLite's depth limit of 1000, which
// alone takes about 310 KiB); sanitizer builds take about three times that.
// 8 MiB, the usual main-thread stack on Linux, leaves room beyond both and
// for the engine's 1 MiB reserve (tsql/stack_guard.h). It is address space:
// only the pages a thread touches become resident.

#include <pthread.h>

#include <cstddef>
#include <functional>

namespace quill {

inline constexpr size_t kWorkThreadStack = size_t{8} << 20;

class StackThread {
 public:
  StackThread() = default;
  // Starts body on a new thread. Throws std::system_error when the thread
  // cannot be created.
  StackThread(size_t stackSize, std::function<void()> body);
  StackThread(StackThread&& other) noexcept;
  StackThread& operator=(StackThread&& other) noexcept;  // joins a running one first
  StackThread(const StackThread&) = delete;
  StackThread& operator=(const StackThread&) = delete;
  ~StackThread();  // joins

  bool joinable() const { return started_; }
  void join();

 private:
  pthread_t thread_{};
  bool started_ = false;
};

}  // namespace quill
