#include "remote/directory_exchange.h"

#include <atomic>
#include <mutex>
#include <system_error>
#include <thread>

namespace quill::remote {

// What the worker thread and the object share. The worker may outlive the
// object (a name lookup cannot be interrupted), so it reaches the loop only
// while loop is set, under the lock.
struct DirectoryExchange::Shared {
  std::mutex mutex;
  MainLoop* loop = nullptr;
  std::atomic<bool> cancel{false};
  bool alive = true;  // main loop thread only
};

DirectoryExchange::DirectoryExchange(MainLoop& loop, DirectoryOptions options)
    : loop_(loop), options_(options), shared_(std::make_shared<Shared>()) {
  shared_->loop = &loop_;
}

DirectoryExchange::~DirectoryExchange() {
  std::lock_guard lock(shared_->mutex);
  shared_->loop = nullptr;
  shared_->alive = false;
  shared_->cancel = true;
}

bool DirectoryExchange::start(const DirectoryTarget& target, Done done) {
  if (busy_) return false;
  busy_ = true;
  DirectoryOptions options = options_;
  std::shared_ptr<Shared> shared = shared_;
  options.cancel = &shared->cancel;
  auto deliver = [this, shared, done](const std::string& result) {
    return [this, shared, done, result] {
      if (!shared->alive) return;
      busy_ = false;
      done(result);
    };
  };
  try {
    std::thread([shared, target, options, deliver] {
      std::string result = RegisterAtDirectory(target.address, target.alias, target.password, options);
      std::lock_guard lock(shared->mutex);
      if (shared->loop) shared->loop->post(deliver(result));
    }).detach();
  } catch (const std::system_error&) {
    loop_.post(deliver({}));  // no thread: as a registration without reply
  }
  return true;
}

}  // namespace quill::remote
