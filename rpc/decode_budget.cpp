/*
 * Implements the shared decode budget: take() reserves bytes against the capacity in a
 * compare-and-swap loop, and a Grant returns its bytes through give() when it is released,
 * reassigned or destroyed.
 */
#include "rpc/decode_budget.h"

namespace quill::rpc {

DecodeBudget& DecodeBudget::processWide() {
  static DecodeBudget budget(kDefaultCapacity);
  return budget;
}

bool DecodeBudget::take(size_t bytes) {
  size_t used = used_.load();
  do {
    // Two comparisons keep used + bytes from overflowing; a failed exchange reloads used and
    // checks again.
    if (bytes > capacity_.load() || used > capacity_.load() - bytes) return false;
  } while (!used_.compare_exchange_weak(used, used + bytes));
  return true;
}

DecodeBudget::Grant& DecodeBudget::Grant::operator=(Grant&& other) noexcept {
  if (this != &other) {
    release();
    budget_ = other.budget_;
    bytes_ = other.bytes_;
    other.bytes_ = 0;
  }
  return *this;
}

bool DecodeBudget::Grant::grow(DecodeBudget& budget, size_t bytes) {
  if (bytes_ > 0 && budget_ != &budget) return false;
  if (!budget.take(bytes)) return false;
  budget_ = &budget;
  bytes_ += bytes;
  return true;
}

void DecodeBudget::Grant::release() {
  if (budget_ && bytes_) budget_->give(bytes_);
  bytes_ = 0;
}

}  // namespace quill::rpc
