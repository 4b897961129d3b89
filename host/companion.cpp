#include "host/companion.h"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include "core/named_mutex.h"
#include "host/config.h"

extern char** environ;

namespace quill {
namespace {

bool isExecutable(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

}  // namespace

Companion& Companion::instance() {
  static Companion companion;
  return companion;
}

bool Companion::isRunning() const { return NamedMutex::exists(kCompanionMutex); }

pid_t Companion::startedPid() const {
  std::lock_guard guard(lock_);
  return pid_;
}

void Companion::start(const std::string& connectionText) {
  std::lock_guard guard(lock_);
  startLocked(connectionText);
}

void Companion::startLocked(const std::string& connectionText) {
  if (isRunning()) return;
  std::string path = programFolder() + "/" + kCompanionExecutable;
  std::string argv0 = kCompanionExecutable;
  std::vector<char*> argv{argv0.data(), const_cast<char*>(connectionText.c_str()), nullptr};
  pid_t pid = -1;
  int rc = isExecutable(path)
               ? posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv.data(), environ)
               : posix_spawnp(&pid, kCompanionExecutable, nullptr, nullptr, argv.data(), environ);
  if (rc == 0) {
    // A previous companion of ours that ended by itself is reaped here.
    if (pid_ > 0) waitpid(pid_, nullptr, WNOHANG);
    pid_ = pid;
  }
}

void Companion::stop() {
  std::lock_guard guard(lock_);
  stopLocked();
}

void Companion::stopLocked() {
  if (pid_ <= 0) return;
  pid_t pid = pid_;
  pid_ = -1;
  if (waitpid(pid, nullptr, WNOHANG) == pid) return;  // ended already
  kill(pid, SIGTERM);
  for (int i = 0; i < 100; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

void Companion::restart(const std::string& connectionText) {
  std::lock_guard sequence(restartLock_);
  stop();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  start(connectionText);
}

}  // namespace quill
