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

std::optional<NamedMutex> NamedMutex::create(const std::string& name) { return createFile(lockFilePath(name)); }

bool NamedMutex::exists(const std::string& name) { return heldFile(lockFilePath(name)); }

std::optional<NamedMutex> NamedMutex::createFile(const std::string& path) {
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return std::nullopt;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return std::nullopt;
  }
  return NamedMutex(fd);
}

bool NamedMutex::heldFile(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool held = flock(fd, LOCK_SH | LOCK_NB) != 0;
  close(fd);
  return held;
}

std::string NamedMutex::holderText(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return {};
  char buf[4096];
  ssize_t n = pread(fd, buf, sizeof buf, 0);
  close(fd);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

bool NamedMutex::setHolderText(const std::string& text) {
  if (fd_ < 0 || text.size() > 4096) return false;
  if (ftruncate(fd_, 0) != 0) return false;
  return pwrite(fd_, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size());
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
