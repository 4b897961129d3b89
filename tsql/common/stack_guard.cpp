// The remaining stack of the calling thread, from its bounds as the thread
// library reports them (read once per thread).

#include "tsql/common/stack_guard.h"

#include <pthread.h>

#include <algorithm>

#include "tsql/error.h"

namespace quill::tsql {

namespace stack_detail {

namespace {
constexpr size_t kMaxReserve = size_t{1} << 20;
}  // namespace

thread_local uintptr_t floor = 0;

uintptr_t readFloor() {
  floor = 1;
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    void* base = nullptr;
    size_t size = 0;
    if (pthread_attr_getstack(&attr, &base, &size) == 0 && base && size)
      floor = reinterpret_cast<uintptr_t>(base) + std::min(kMaxReserve, size / 4);
    pthread_attr_destroy(&attr);
  }
  return floor;
}

void exhausted() {
  SqlException e = errors::raise(8631);
  throw SqlException(e.error(), true);
}

}  // namespace stack_detail

void throwNestedTooDeeply() {
  SqlException e = errors::raise(191);
  throw SqlException(e.error(), true);
}

}  // namespace quill::tsql
