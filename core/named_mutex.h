#pragma once
// A machine-wide named mutex: an exclusive flock on a file named after the
// mutex in the lock folder ($QUILL_LOCK_DIR when set, else /run/lock when
// writable, else /tmp), or on a lock file named by its path. The lock dies
// with the process that holds it.
//
// The holder may write a short text into its lock file (who holds it:
// process id, home, port), which others read with holderText(); the file
// itself is never removed, so that a holder's lock is never split between
// an unlinked file and a new one.

#include <optional>
#include <string>

namespace quill {

std::string lockFolder();
std::string lockFilePath(const std::string& name);

class NamedMutex {
 public:
  // Takes the mutex; nothing when another process (or another NamedMutex of
  // this process) holds it, or the lock file cannot be made.
  static std::optional<NamedMutex> create(const std::string& name);
  // True while someone holds the mutex.
  static bool exists(const std::string& name);
  // The same on the lock file `path` itself.
  static std::optional<NamedMutex> createFile(const std::string& path);
  static bool heldFile(const std::string& path);
  // What the holder of the lock file wrote with setHolderText (at most 4 KiB);
  // empty when nothing could be read.
  static std::string holderText(const std::string& path);

  // Replaces the text in the held lock file; false when it could not be
  // written.
  bool setHolderText(const std::string& text);

  NamedMutex(NamedMutex&& other) noexcept;
  NamedMutex& operator=(NamedMutex&& other) noexcept;
  NamedMutex(const NamedMutex&) = delete;
  NamedMutex& operator=(const NamedMutex&) = delete;
  ~NamedMutex();

  void release();

 private:
  explicit NamedMutex(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace quill
