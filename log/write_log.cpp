#include "log/write_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "core/encoding.h"
#include "core/folders.h"

namespace quill {
namespace {

// Log lines carry client SQL: keep them from other users of the machine.
constexpr mode_t kFolderMode = 0750;
constexpr mode_t kFileMode = 0640;

constexpr std::string_view kStartText = " 日志记录";
constexpr std::string_view kClosingText = " 日志记录关闭";
constexpr std::string_view kLineEnd = "\r\n";

std::string stripTrailingSlashes(std::string folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

std::string stampLine(const DateTime& now, std::string_view utf8Text) {
  std::string line = formatDateTime(now);
  line.append(utf8ToNarrow(utf8Text));
  line.append(kLineEnd);
  return line;
}

}  // namespace

std::string dayFileName(const DateTime& day) {
  std::string name = formatCompactDate(day);
  name.append(".log");
  return name;
}

TWriteLog::TWriteLog(std::string folder, LogClock clock)
    : folder_(stripTrailingSlashes(std::move(folder))), clock_(std::move(clock)) {
  try {
    DateTime now = clock_();
    currentDay_ = formatCompactDate(now);
    OpenDay(now);
  } catch (...) {
    // A clock that throws leaves the writer without a file; lines are dropped.
  }
}

TWriteLog::~TWriteLog() {
  try {
    CloseDay(clock_());
  } catch (...) {
    if (fd_ >= 0) ::close(fd_);
  }
}

void TWriteLog::OpenDay(const DateTime& now) noexcept {
  try {
    fileName_ = folder_;
    fileName_.append("/").append(dayFileName(now));
    if (!makeFolders(folder_, kFolderMode)) return;
    // O_EXCL tells a new file from one reopened after a restart in one step.
    int fd = ::open(fileName_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC,
                    kFileMode);
    if (fd >= 0) {
      fd_ = fd;
      writeAll(stampLine(now, kStartText));
      return;
    }
    if (errno != EEXIST) return;
    // A link planted in the folder must not redirect the log elsewhere.
    fd_ = ::open(fileName_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
  } catch (...) {
    // Out of memory while building a name or line: the day goes unlogged.
  }
}

void TWriteLog::CloseDay(const DateTime& now) noexcept {
  if (fd_ < 0) return;
  try {
    writeAll(stampLine(now, kClosingText));
  } catch (...) {
    // The close below is tried even when the closing line failed.
  }
  ::close(fd_);
  fd_ = -1;
}

void TWriteLog::WriteLine(std::string_view tag, std::string_view text) noexcept {
  try {
    DateTime now = clock_();
    std::string day = formatCompactDate(now);
    if (day != currentDay_) {
      CloseDay(now);
      OpenDay(now);
      currentDay_ = std::move(day);
    }
    if (fd_ < 0) return;
    std::string line = formatTime(now);
    line.reserve(line.size() + tag.size() + text.size() + 4);
    line.append("#").append(tag).append("#").append(text).append(kLineEnd);
    writeAll(line);
  } catch (...) {
    // Logging never fails towards its caller.
  }
}

void TWriteLog::Reopen() noexcept {
  try {
    DateTime now = clock_();
    CloseDay(now);
    OpenDay(now);
    currentDay_ = formatCompactDate(now);
  } catch (...) {
    // The writer stays without a file, as after a failed open.
  }
}

// One write per line keeps a line whole in the file; the loop only finishes
// what a short write (a nearly full disk) left over.
bool TWriteLog::writeAll(std::string_view bytes) noexcept {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace quill
