// A pthread with an explicit stack size, joined like std::thread.

#include "core/stack_thread.h"

#include <memory>
#include <system_error>

namespace quill {

namespace {

void* runBody(void* arg) {
  std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(arg));
  (*body)();
  return nullptr;
}

}  // namespace

StackThread::StackThread(size_t stackSize, std::function<void()> body) {
  auto* heapBody = new std::function<void()>(std::move(body));
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, stackSize);
  int rc = pthread_create(&thread_, &attr, &runBody, heapBody);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete heapBody;
    throw std::system_error(rc, std::generic_category(), "pthread_create");
  }
  started_ = true;
}

StackThread::StackThread(StackThread&& other) noexcept : thread_(other.thread_), started_(other.started_) {
  other.started_ = false;
}

StackThread& StackThread::operator=(StackThread&& other) noexcept {
  if (this != &other) {
    join();
    thread_ = other.thread_;
    started_ = other.started_;
    other.started_ = false;
  }
  return *this;
}

StackThread::~StackThread() { join(); }

void StackThread::join() {
  if (!started_) return;
  pthread_join(thread_, nullptr);
  started_ = false;
}

}  // namespace quill
