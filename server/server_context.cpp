/*
 * Implements the constructor and the locked accessors of ServerContext. The progress list and the
 * internal database name each have their own mutex, which is held for the whole read or write, so
 * a caller always gets a consistent snapshot.
 */
#include "server/server_context.h"

namespace quill {

// A null sink is replaced by a NoMainWindow, so notices() can always dereference notices_.
ServerContext::ServerContext(std::shared_ptr<NoticeSink> notices, ClientTable::Clock clock)
    : notices_(notices ? std::move(notices) : std::make_shared<NoMainWindow>()),
      clients_(std::move(clock)) {}

void ServerContext::ensureProgressList() {
  std::lock_guard lock(progressMutex_);
  if (!progressList_) progressList_ = std::make_shared<ProgressList>();
}

void ServerContext::freeProgressList() {
  std::lock_guard lock(progressMutex_);
  progressList_.reset();
}

bool ServerContext::hasProgressList() const {
  std::lock_guard lock(progressMutex_);
  return progressList_ != nullptr;
}

std::shared_ptr<ProgressList> ServerContext::progressList() const {
  std::lock_guard lock(progressMutex_);
  return progressList_;
}

std::string ServerContext::internalDatabaseName() const {
  std::lock_guard lock(internalNameMutex_);
  return internalDatabaseName_;
}

void ServerContext::setInternalDatabaseName(std::string name) {
  std::lock_guard lock(internalNameMutex_);
  internalDatabaseName_ = std::move(name);
}

}  // namespace quill
