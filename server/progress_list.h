#pragma once
// The ProgressList: one UpgradeProgress record per upgrade run, shared by
// the whole process. Records are only appended, never moved or removed, so
// an index stays valid for the life of the list.
//
// The run's worker is the only writer of its record; any thread may read.
// position, total and status are whole values a reader sees before or
// after an update; the message is written before status -104 is set, so a
// reader that sees -104 finds the message.

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

namespace quill {

class UpgradeProgress {
 public:
  static constexpr int32_t kInitialTotal = 81;
  static constexpr int32_t kRunning = -100;
  static constexpr int32_t kDone = 0;
  static constexpr int32_t kFailed = -104;

  std::atomic<int32_t> total{kInitialTotal};
  std::atomic<int32_t> position{0};
  std::atomic<int32_t> status{kRunning};

  void setMessage(std::string message) {
    std::lock_guard guard(messageLock_);
    message_ = std::move(message);
  }
  std::string message() const {
    std::lock_guard guard(messageLock_);
    return message_;
  }

 private:
  mutable std::mutex messageLock_;
  std::string message_;
};

class ProgressList {
 public:
  struct Snapshot {
    int32_t position = 0;
    int32_t total = 0;
    int32_t status = 0;
    std::string message;
  };

  // Appends a record of a new run; returns its index.
  int32_t append();
  // The record at `index`; throws QuillError "List index out of bounds (n)"
  // for an index outside the list.
  UpgradeProgress& at(int32_t index);
  Snapshot read(int32_t index) const;
  int32_t count() const;

 private:
  const UpgradeProgress& record(int32_t index) const;

  mutable std::mutex lock_;
  std::deque<UpgradeProgress> records_;
};

}  // namespace quill
