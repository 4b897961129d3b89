#include "log/log_manager.h"

#include <atomic>
#include <optional>
#include <utility>

#include "core/encoding.h"
#include "core/metrics.h"
#include "log/log_text.h"

namespace quill {
namespace {

std::atomic<std::shared_ptr<TLogManager>> gCurrent;


}  // namespace

TLogManager::TLogManager(std::string folder, std::string archivePassword, LogClock clock)
    : writer_(std::move(folder), std::move(clock)) {
  // The pass's today is the writer's first day, so a midnight crossed while
  // it runs cannot make it take the writer's file for an earlier day's.
  std::optional<DateTime> today = logFileDate(writer_.currentDay());
  try {
    archiver_ = std::make_unique<TThreadLogManager>(writer_.folder(), std::move(archivePassword),
                                                    today ? *today : nowLocal());
  } catch (...) {
    // No thread to be had: the logs stay as they are until the next start.
  }
}

TLogManager::~TLogManager() {
  archiver_.reset();
}

void TLogManager::AddLine(std::string_view tag, std::string_view text) noexcept {
  try {
    // Made safe and converted before taking the lock: only the write
    // itself is serialized.
    std::string narrowTag = utf8ToNarrow(logEntryText(tag, kMaxLogTag));
    std::string narrowText = utf8ToNarrow(logEntryText(text));
    std::lock_guard<std::mutex> lock(mutex_);
    writer_.WriteLine(narrowTag, narrowText);
    metrics::Registry::processWide().logLines.add();
  } catch (...) {
    // Logging never fails towards its caller.
  }
}

void TLogManager::reopen() noexcept {
  std::lock_guard<std::mutex> lock(mutex_);
  writer_.Reopen();
}

void TLogManager::waitArchiving() {
  if (archiver_) archiver_->wait();
}

bool TLogManager::archivingFinished() const { return !archiver_ || archiver_->finished(); }

std::shared_ptr<TLogManager> TLogManager::install(std::shared_ptr<TLogManager> manager) {
  return gCurrent.exchange(std::move(manager));
}

std::shared_ptr<TLogManager> TLogManager::current() { return gCurrent.load(); }

void writeServerLog(std::string_view tag, std::string_view text) noexcept {
  if (std::shared_ptr<TLogManager> manager = TLogManager::current()) {
    manager->AddLine(tag, text);
  }
}

}  // namespace quill
