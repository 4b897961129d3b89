#pragma once
// The process-wide state that every TQuillFzServer shares: the client table,
// the sink of the notices to the main window, the ProgressList, the
// QueuedCallTable with the background workers, InternalDatabaseName, and
// the count of live objects. The host creates one ServerContext before the
// listener starts and keeps it until the listener has stopped; objects
// hold a reference to it. Its destruction waits for background workers
// still running, which use it.
//
// Each member brings its own lock; any thread may call.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "server/client_table.h"
#include "server/notices.h"
#include "server/progress_list.h"
#include "server/queued_calls.h"

namespace quill {

class ServerContext {
 public:
  // notices may be null: then no main window exists.
  explicit ServerContext(std::shared_ptr<NoticeSink> notices = nullptr,
                         ClientTable::Clock clock = ClientTable::steadySeconds);

  ClientTable& clients() { return clients_; }
  NoticeSink& notices() { return *notices_; }

  // Creates the list unless it exists (the objects' creation handler).
  void ensureProgressList();
  // Frees it (the main window's destruction); a run still holding it
  // keeps it until it ends.
  void freeProgressList();
  bool hasProgressList() const;
  // Null when it does not exist.
  std::shared_ptr<ProgressList> progressList() const;

  QueuedCallTable& queuedCalls() { return queuedCalls_; }
  BackgroundWorkers& workers() { return workers_; }

  // InternalDatabaseName: the database that the next internal connection
  // opens. The lock is the one that connectInternal (server/rdm.h) holds
  // around storing the name and connecting.
  std::string internalDatabaseName() const;
  void setInternalDatabaseName(std::string name);
  std::mutex& internalConnectLock() { return internalConnectMutex_; }

  int liveObjects() const { return liveObjects_.load(); }
  void objectCreated() { ++liveObjects_; }
  void objectDestroyed() { --liveObjects_; }

 private:
  std::shared_ptr<NoticeSink> notices_;
  ClientTable clients_;
  mutable std::mutex progressMutex_;
  std::shared_ptr<ProgressList> progressList_;
  std::atomic<int> liveObjects_{0};
  std::mutex internalConnectMutex_;
  mutable std::mutex internalNameMutex_;
  std::string internalDatabaseName_;
  QueuedCallTable queuedCalls_;
  // Last: destroyed first, so running jobs still find everything above.
  BackgroundWorkers workers_;
};

}  // namespace quill
