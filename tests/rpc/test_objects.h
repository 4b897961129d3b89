#pragma once
// A small interface for testing dispatch and the listener without the real
// server: typed methods of every parameter form, a blocking call, failures.

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <ostream>
#include <string>

#include "core/variant.h"
#include "rpc/method_table.h"
#include "rpc/server_object.h"

namespace quill {
inline void PrintTo(const Variant& v, std::ostream* os) { *os << v.debugString(); }
}  // namespace quill

namespace quill::rpc::testing {

// Opened by one client's call while another client's call waits on it.
class Gate {
 public:
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    cv_.notify_all();
  }
  bool waitOpen(int milliseconds) {
    std::unique_lock lock(mutex_);
    ++waiting;
    bool opened = cv_.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return open_; });
    --waiting;
    return opened;
  }
  std::atomic<int> waiting{0};
  void reset() {
    std::lock_guard lock(mutex_);
    open_ = false;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool open_ = false;
};

class TestObject : public ServerObject {
 public:
  static std::atomic<int> live;
  static std::atomic<int> created;
  static Gate gate;
  static constexpr const char* kSource = "Test.Object";

  TestObject() : serial_(++created) { ++live; }
  ~TestObject() override { --live; }

  void invoke(Request& request, Response& response) override { table().dispatch(*this, request, response); }
  static const MethodTable<TestObject>& table();
  static const TypeLibrary& library();

  int32_t Add(int32_t a, int32_t b) { return a + b; }
  Variant Echo(const Variant& v) { return v; }
  std::string Concat(const std::string& a, const std::string& b) { return a + b; }
  bool Not(bool b) { return !b; }
  OleDate NextDay(OleDate d) { return OleDate{d.value + 1}; }
  void Fill(std::string& text, int32_t& number, Variant& any, int32_t index) {
    text = "filled" + std::to_string(index);
    number += 1;
    any = Variant(Variant::Array{Variant(int32_t{index})});
  }
  void Fail() { throw QuillError("Failed on purpose", static_cast<int32_t>(0x80004005u)); }
  void Crash() { throw std::runtime_error("plain exception"); }
  int32_t Serial() { return serial_; }
  // Blocks until another connection opens the gate (or 5 s pass).
  bool WaitGate() { return gate.waitOpen(5000); }
  void OpenGate() { gate.open(); }
  // Holds its (large) argument until the gate opens; returns its length.
  int32_t HoldText(const std::string& text) {
    gate.waitOpen(5000);
    return static_cast<int32_t>(text.size());
  }

 private:
  int32_t serial_;
};

}  // namespace quill::rpc::testing
