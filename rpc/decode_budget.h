#pragma once
// The process-wide budget of memory for calls being read and decoded.
//
// A large call costs its bytes while it arrives and about as much again
// once decoded, until its answer is written. Small calls are not counted
// (see kFreeAllowance in rpc/message_buffer.h); a large one takes its
// share from this budget as its size becomes known, and when the budget is
// spent the call is refused with an error instead of the process growing
// without bound. Every listener of the process shares one budget.
//
// Thread-safe.

#include <atomic>
#include <cstddef>

namespace quill::rpc {

class DecodeBudget {
 public:
  explicit DecodeBudget(size_t capacity) : capacity_(capacity) {}
  DecodeBudget(const DecodeBudget&) = delete;
  DecodeBudget& operator=(const DecodeBudget&) = delete;

  // The one of the process (capacity kDefaultCapacity until set).
  static DecodeBudget& processWide();
  static constexpr size_t kDefaultCapacity = size_t{256} << 20;

  void setCapacity(size_t bytes) { capacity_.store(bytes); }
  size_t capacity() const { return capacity_.load(); }
  size_t inUse() const { return used_.load(); }

  // A share of the budget, given back when the grant ends. Move-only.
  class Grant {
   public:
    Grant() = default;
    ~Grant() { release(); }
    Grant(Grant&& other) noexcept : budget_(other.budget_), bytes_(other.bytes_) { other.bytes_ = 0; }
    Grant& operator=(Grant&& other) noexcept;
    Grant(const Grant&) = delete;
    Grant& operator=(const Grant&) = delete;

    // Takes `bytes` more from `budget` (the grant's budget from the first
    // call on); false, taking nothing, when the budget cannot spare them.
    bool grow(DecodeBudget& budget, size_t bytes);
    void release();
    size_t bytes() const { return bytes_; }

   private:
    DecodeBudget* budget_ = nullptr;
    size_t bytes_ = 0;
  };

 private:
  bool take(size_t bytes);
  void give(size_t bytes) { used_.fetch_sub(bytes); }

  std::atomic<size_t> capacity_;
  std::atomic<size_t> used_{0};
};

}  // namespace quill::rpc
