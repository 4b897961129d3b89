#pragma once
// The QueuedCallTable: procedure calls that run on background workers
// while their clients poll, shared by the whole process; and the set of
// background worker threads (TExecSQLThread) that run them and the
// upgrade runs.
//
// An entry's index is its handle. The table only grows; entries never
// move, and every field is read and written under the table's lock, so a
// reader never sees a half-written entry. A new call takes the first entry
// that is free: not in use by a client and with no worker that could still
// write into it (an entry disposed of while its worker runs waits for it).
// The worker stores the output list before the result, so a client that
// reads a result other than RET_PENDING finds the output in place.
//
// Any thread may call.

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "core/stack_thread.h"
#include "core/variant.h"

namespace quill {

struct QueuedCall {
  std::string procedureName;
  Variant input;   // the client's vInputParams
  Variant output;  // the client's vOutParams; the output list once done
  std::string database;
  int32_t result = 0;
  int32_t inUse = 0;
  std::string clientTag;  // who queued it, for the log of a failure
};

class QueuedCallTable {
 public:
  // Takes an entry for a new call: pending (RET_PENDING), in use, with a
  // worker to come. Returns its index.
  int32_t queue(const std::string& procedureName, const Variant& input, const Variant& output,
                const std::string& database, const std::string& clientTag);
  // A copy of the entry; precondition: the index exists.
  QueuedCall entry(int32_t index) const;
  // The worker's outcome: output first, then the result.
  void storeOutcome(int32_t index, Variant output, int32_t result);
  // The worker will write no more into the entry.
  void workerEnded(int32_t index);
  // ExecProcRet: false for an index outside the table; otherwise the
  // entry's output and result, whether or not it is in use.
  bool outcome(int32_t index, Variant& output, int32_t& result) const;
  // DisposeListItem: frees the entry; an index outside does nothing.
  void dispose(int32_t index);
  int32_t count() const;
  // Calls whose worker has not ended yet (the background queue's length).
  int32_t running() const;

 private:
  struct Slot {
    QueuedCall call;
    bool workerRunning = false;
  };
  bool inside(int32_t index) const { return index >= 0 && static_cast<size_t>(index) < slots_.size(); }

  mutable std::mutex lock_;
  std::deque<Slot> slots_;
};

// The background worker threads. Each runs one job and ends; finished
// threads are joined when the next one starts. The destructor waits for
// every job still running: nothing may outlive what the jobs use.
class BackgroundWorkers {
 public:
  BackgroundWorkers() = default;
  ~BackgroundWorkers();
  BackgroundWorkers(const BackgroundWorkers&) = delete;
  BackgroundWorkers& operator=(const BackgroundWorkers&) = delete;

  void start(std::function<void()> job);
  // Waits until no job runs (tests; the server never waits).
  void waitIdle();

 private:
  struct Worker {
    StackThread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  void joinFinished();

  std::mutex lock_;
  std::list<Worker> workers_;
};

}  // namespace quill
