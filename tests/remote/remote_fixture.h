#pragma once
// A server home of its own and a main loop running on a thread, for the
// registration's steps and dialog logic.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "core/ini_file.h"
#include "core/main_loop.h"
#include "settings/config.h"
#include "tests/host/temp_home.h"

namespace quill::testing {

class LoopThread {
 public:
  LoopThread() : thread_([this] { loop_.run(); }) {
    while (!loop_.running()) std::this_thread::yield();
  }
  ~LoopThread() {
    loop_.quit();
    thread_.join();
  }
  MainLoop& loop() { return loop_; }
  // Runs fn on the loop and waits for it.
  void onLoop(const std::function<void()>& fn) { loop_.send(fn); }

 private:
  MainLoop loop_;
  std::thread thread_;
};

// Polls cond (evaluated on the loop) until true or the time is up.
inline bool eventually(LoopThread& lt, const std::function<bool()>& cond, int timeoutMs = 10000) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    bool ok = false;
    lt.onLoop([&] { ok = cond(); });
    if (ok) return true;
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

inline std::string configValue(const std::string& key) {
  return IniFile(configFilePath()).read(kConfigSection, key).value_or("<missing>");
}
inline std::string secretValue(const std::string& key) {
  return IniFile(secretsFilePath()).read(kSecretsSection, key).value_or("<missing>");
}

}  // namespace quill::testing
