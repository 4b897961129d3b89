/*
 * Turns a text into one stamped, UTF-8-checked line and writes it to the descriptor chosen by
 * enableOperatorEvents, which also decides once whether lines carry a local time. The descriptor
 * and the stamp flag are atomics, so operatorEvent reads them from any thread without a lock.
 * gWriteLock only serializes the write loop, so the bytes of lines from different threads do not
 * interleave. Until enable is called, and after disable, operatorEvent returns at once.
 */
#include "log/operator_events.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>

#include "log/log_text.h"

namespace quill {
namespace {

std::atomic<int> gFd{-1};
std::atomic<bool> gStamp{true};
std::mutex gWriteLock;

constexpr size_t kMaxEventText = 4096;

// Keeps valid UTF-8 sequences; a byte that starts none becomes \xHH.
std::string validUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    auto b = static_cast<unsigned char>(text[i]);
    // Length comes from the lead byte: below 0x80 one, C2-DF two, E0-EF three, F0-F4 four. C0, C1,
    // F5-FF and stray continuation bytes get 0 and are escaped. For example, C3 A9 is kept, while
    // a lone A9 becomes "\xA9".
    size_t len = b < 0x80 ? 1 : (b >= 0xC2 && b <= 0xDF) ? 2 : (b >= 0xE0 && b <= 0xEF) ? 3 : (b >= 0xF0 && b <= 0xF4) ? 4 : 0;
    bool ok = len > 0 && i + len <= text.size();
    for (size_t k = 1; ok && k < len; ++k) ok = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
    if (ok && len == 3) {
      auto b1 = static_cast<unsigned char>(text[i + 1]);
      // Rejects overlong three-byte forms (E0 followed by less than A0) and surrogates (ED
      // followed by A0 or more).
      ok = !(b == 0xE0 && b1 < 0xA0) && !(b == 0xED && b1 >= 0xA0);
    }
    if (ok && len == 4) {
      auto b1 = static_cast<unsigned char>(text[i + 1]);
      // Rejects overlong four-byte forms and code points above U+10FFFF (F4 followed by 90 or
      // more).
      ok = !(b == 0xF0 && b1 < 0x90) && !(b == 0xF4 && b1 >= 0x90);
    }
    if (!ok) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", b);
      out.append(hex);
      // Only the lead byte is escaped; the bytes after it are examined afresh as possible lead
      // bytes.
      ++i;
      continue;
    }
    out.append(text.substr(i, len));
    i += len;
  }
  return out;
}

// journald: JOURNAL_STREAM is "device:inode" of the stream it gave us.
bool toJournal(int fd) {
  const char* stream = std::getenv("JOURNAL_STREAM");
  if (!stream || !*stream) return false;
  struct stat st {};
  if (fstat(fd, &st) != 0) return false;
  unsigned long long dev = 0, ino = 0;
  // Both numbers must parse, and both must match the descriptor's device and inode, for the stream
  // to count as journald's.
  if (std::sscanf(stream, "%llu:%llu", &dev, &ino) != 2) return false;
  return dev == static_cast<unsigned long long>(st.st_dev) && ino == static_cast<unsigned long long>(st.st_ino);
}

}  // namespace

void enableOperatorEvents(int fd) {
  gStamp = !toJournal(fd);
  gFd = fd;
}

void disableOperatorEvents() { gFd = -1; }

bool operatorEventsEnabled() { return gFd.load() >= 0; }

void operatorEvent(std::string_view text) noexcept {
  int fd = gFd.load();
  if (fd < 0) return;
  try {
    std::string line;
    if (gStamp) {
      std::time_t now = std::time(nullptr);
      std::tm local{};
      localtime_r(&now, &local);
      char stamp[32];
      std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S ", &local);
      line = stamp;
    }
    // The text is limited by logEntryText to kMaxEventText before the UTF-8 check, and the stamp
    // is prepended before it.
    line += validUtf8(logEntryText(text, kMaxEventText));
    line.push_back('\n');
    // The lock covers only the writing, so formatting on several threads runs in parallel.
    std::lock_guard lock(gWriteLock);
    size_t done = 0;
    while (done < line.size()) {
      ssize_t n = ::write(fd, line.data() + done, line.size() - done);
      // On an error or a zero-byte write, the rest of the line is dropped.
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
  } catch (...) {
    // Telling the operator never fails the caller.
  }
}

std::string eventParty(std::string_view claimed, std::string_view peer) {
  std::string out(claimed);
  if (!peer.empty()) {
    if (!out.empty()) out.push_back(' ');
    out.append("from ").append(peer);
  }
  return out.empty() ? std::string("(unknown)") : out;
}

}  // namespace quill
