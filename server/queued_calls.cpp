/*
 * Keeps a table of queued procedure calls with reusable slots, plus the background threads that
 * run their jobs. queue takes the first slot that is both disposed (inUse 0) and has no worker
 * running, so a slot returns to use only after its client disposed it and its worker called
 * workerEnded; otherwise the table grows. BackgroundWorkers joins finished threads lazily at each
 * start.
 */
#include "server/queued_calls.h"

#include "exec/procedure_call.h"

namespace quill {

int32_t QueuedCallTable::queue(const std::string& procedureName, const Variant& input, const Variant& output,
                               const std::string& database, const std::string& clientTag) {
  std::lock_guard guard(lock_);
  size_t index = 0;
  while (index < slots_.size() && (slots_[index].call.inUse != 0 || slots_[index].workerRunning)) ++index;
  if (index == slots_.size()) slots_.emplace_back();
  Slot& slot = slots_[index];
  slot.call = QueuedCall{procedureName, input, output, database, exec::RET_PENDING, 1, clientTag};
  slot.workerRunning = true;
  return static_cast<int32_t>(index);
}

QueuedCall QueuedCallTable::entry(int32_t index) const {
  std::lock_guard guard(lock_);
  return slots_.at(static_cast<size_t>(index)).call;
}

void QueuedCallTable::storeOutcome(int32_t index, Variant output, int32_t result) {
  std::lock_guard guard(lock_);
  QueuedCall& call = slots_.at(static_cast<size_t>(index)).call;
  call.output = std::move(output);
  call.result = result;
}

void QueuedCallTable::workerEnded(int32_t index) {
  std::lock_guard guard(lock_);
  slots_.at(static_cast<size_t>(index)).workerRunning = false;
}

bool QueuedCallTable::outcome(int32_t index, Variant& output, int32_t& result) const {
  std::lock_guard guard(lock_);
  if (!inside(index)) return false;
  const QueuedCall& call = slots_[static_cast<size_t>(index)].call;
  output = call.output;
  result = call.result;
  return true;
}

void QueuedCallTable::dispose(int32_t index) {
  std::lock_guard guard(lock_);
  if (inside(index)) slots_[static_cast<size_t>(index)].call.inUse = 0;
}

int32_t QueuedCallTable::running() const {
  std::lock_guard lock(lock_);
  int32_t n = 0;
  for (const Slot& slot : slots_) n += slot.workerRunning ? 1 : 0;
  return n;
}

int32_t QueuedCallTable::count() const {
  std::lock_guard guard(lock_);
  return static_cast<int32_t>(slots_.size());
}

BackgroundWorkers::~BackgroundWorkers() {
  std::lock_guard guard(lock_);
  for (Worker& w : workers_) w.thread.join();
}

void BackgroundWorkers::joinFinished() {
  // Runs with lock_ already held by start; only threads whose job has set done are joined, so this
  // does not wait on a job.
  for (auto it = workers_.begin(); it != workers_.end();) {
    if (it->done->load()) {
      it->thread.join();
      it = workers_.erase(it);
    } else {
      ++it;
    }
  }
}

void BackgroundWorkers::start(std::function<void()> job) {
  std::lock_guard guard(lock_);
  joinFinished();
  auto done = std::make_shared<std::atomic<bool>>(false);
  // The job runs engine work: it gets the stack of a connection thread.
  workers_.push_back(Worker{StackThread(kWorkThreadStack, [job = std::move(job), done] {
                              try {
                                job();
                              } catch (...) {
                                // A job reports its own failures; the thread must end cleanly.
                              }
                              // done is set after the job, even a throwing one, so joinFinished
                              // joins only threads that are past their job.
                              done->store(true);
                            }),
                            done});
}

void BackgroundWorkers::waitIdle() {
  std::list<Worker> running;
  {
    std::lock_guard guard(lock_);
    // The list is swapped out under the lock and joined outside it, so start can still add workers
    // meanwhile; those are not waited for here.
    running.swap(workers_);
  }
  for (Worker& w : running) w.thread.join();
}

}  // namespace quill
