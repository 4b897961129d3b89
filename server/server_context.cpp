#include "server/server_context.h"

namespace quill {

ServerContext::ServerContext(std::shared_ptr<NoticeSink> notices, ClientTable::Clock clock)
    : notices_(notices ? std::move(notices) : std::make_shared<NoMainWindow>()),
      clients_(std::move(clock)) {}

void ServerContext::ensureProgressList() {
  std::lock_guard lock(progressMutex_);
  if (!progressList_) progressList_ = std::make_unique<ProgressList>();
}

void ServerContext::freeProgressList() {
  std::lock_guard lock(progressMutex_);
  progressList_.reset();
}

bool ServerContext::hasProgressList() const {
  std::lock_guard lock(progressMutex_);
  return progressList_ != nullptr;
}

}  // namespace quill
