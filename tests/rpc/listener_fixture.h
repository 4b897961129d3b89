#pragma once
// The fixture of the listener tests: a listener of TestObjects on a free
// loopback port, clients for it, and the lines the listener logged.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "rpc/client.h"
#include "rpc/listener.h"
#include "tests/rpc/test_objects.h"

namespace quill::rpc::testing {

inline bool waitFor(const std::function<bool()>& done, int milliseconds = 5000) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

class ListenerTest : public ::testing::Test {
 protected:
  ListenerOptions testOptions() {
    ListenerOptions o;
    o.bindAddress = "127.0.0.1";
    o.port = 0;
    o.errorSource = TestObject::kSource;
    o.factory = [] { return std::make_unique<TestObject>(); };
    o.log = [this](const std::string& peer, const std::string& text) {
      std::lock_guard lock(logMutex_);
      logged_.push_back(peer + "#" + text);
    };
    return o;
  }
  void startWith(ListenerOptions o) {
    listener_ = std::make_unique<Listener>(std::move(o));
    listener_->start();
  }
  void SetUp() override { baseline_ = TestObject::live.load(); }
  void TearDown() override {
    if (listener_) listener_->stop();
    EXPECT_TRUE(waitFor([&] { return TestObject::live.load() == baseline_; }));
  }
  std::unique_ptr<Client> connect(bool tls = false, const std::string& ca = {}) {
    ClientOptions c;
    c.port = listener_->port();
    c.tls = tls;
    c.caFile = ca;
    return std::make_unique<Client>(c);
  }
  // Whether a logged line ("peer#text") holds `part`, waiting a little for
  // the listener's thread to write it.
  bool loggedLine(const std::string& part) {
    return waitFor([&] {
      std::lock_guard lock(logMutex_);
      for (const std::string& line : logged_)
        if (line.find(part) != std::string::npos) return true;
      return false;
    });
  }
  std::vector<std::string> logged() {
    std::lock_guard lock(logMutex_);
    return logged_;
  }

  std::unique_ptr<Listener> listener_;
  int baseline_ = 0;

 private:
  std::mutex logMutex_;
  std::vector<std::string> logged_;
};

}  // namespace quill::rpc::testing
