#include "core/named_mutex.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>

namespace quill {

std::string lockFolder() {
  if (const char* dir = std::getenv("QUILL_LOCK_DIR"); dir && *dir) return dir;
  if (access("/run/lock", W_OK) == 0) return "/run/lock";
  return "/tmp";
}

std::string lockFilePath(const std::string& name) {
  std::string safe;
  for (char c : name) safe += (c == '/' || c == '\\') ? '_' : c;
  return lockFolder() + "/" + safe + ".lock";
}

std::optional<NamedMutex> NamedMutex::create(const std::string& name) {
  int fd = open(lockFilePath(name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return std::nullopt;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return std::nullopt;
  }
  return NamedMutex(fd);
}

bool NamedMutex::exists(const std::string& name) {
  int fd = open(lockFilePath(name).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool held = flock(fd, LOCK_SH | LOCK_NB) != 0;
  close(fd);
  return held;
}

NamedMutex::NamedMutex(NamedMutex&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

NamedMutex& NamedMutex::operator=(NamedMutex&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

NamedMutex::~NamedMutex() { release(); }

void NamedMutex::release() {
  if (fd_ >= 0) {
    flock(fd_, LOCK_UN);
    close(fd_);
    fd_ = -1;
  }
}

}  // namespace quill
