#pragma once
// A machine-wide named mutex: an exclusive flock on a file named after the
// mutex in the lock folder ($QUILL_LOCK_DIR when set, else /run/lock when
// writable, else /tmp). The lock dies with the process that holds it.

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
