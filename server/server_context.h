#pragma once
// The process-wide state that every TQuillFzServer shares: the client table,
// the sink of the notices to the main window, the ProgressList, and the count
// of live objects. The host creates one ServerContext before the listener
// starts and keeps it until the listener has stopped; objects hold a
// reference to it.
//
// Each member brings its own lock; any thread may call.

#include <atomic>
#include <memory>
#include <mutex>

#include "server/client_table.h"
#include "server/notices.h"

namespace quill {

// The list of background-job progress records that the upgrade runner and
// the execution queue will keep; for now only its lifetime is in place:
// created by the first object, freed when the main window is destroyed.
class ProgressList {
 public:
  std::mutex& lock() { return mutex_; }

 private:
  std::mutex mutex_;
};

class ServerContext {
 public:
  // notices may be null: then no main window exists.
  explicit ServerContext(std::shared_ptr<NoticeSink> notices = nullptr,
                         ClientTable::Clock clock = ClientTable::steadySeconds);

  ClientTable& clients() { return clients_; }
  NoticeSink& notices() { return *notices_; }

  // Creates the list unless it exists (the objects' creation handler).
  void ensureProgressList();
  // Frees it (the main window's destruction).
  void freeProgressList();
  bool hasProgressList() const;

  int liveObjects() const { return liveObjects_.load(); }
  void objectCreated() { ++liveObjects_; }
  void objectDestroyed() { --liveObjects_; }

 private:
  std::shared_ptr<NoticeSink> notices_;
  ClientTable clients_;
  mutable std::mutex progressMutex_;
  std::unique_ptr<ProgressList> progressList_;
  std::atomic<int> liveObjects_{0};
};

}  // namespace quill
