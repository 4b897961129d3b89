#include "settings/companion.h"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string_view>
#include <thread>
#include <vector>

#include "core/named_mutex.h"
#include "settings/config.h"

extern char** environ;

namespace quill {
namespace {

bool isExecutable(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// The server's environment with `extra` added; an extra entry replaces a
// variable of the same name. Points into environ and `extra`.
std::vector<char*> mergedEnvironment(const std::vector<std::string>& extra) {
  auto nameOf = [](std::string_view entry) { return entry.substr(0, entry.find('=')); };
  std::vector<char*> out;
  for (char** e = environ; *e; ++e) {
    std::string_view name = nameOf(*e);
    bool replaced = false;
    for (const std::string& x : extra) replaced = replaced || nameOf(x) == name;
    if (!replaced) out.push_back(*e);
  }
  for (const std::string& x : extra) out.push_back(const_cast<char*>(x.c_str()));
  out.push_back(nullptr);
  return out;
}

// The server's threads block SIGTERM and SIGINT (one thread waits for them)
// and may ignore others; a companion that inherited that would outlive
// every SIGTERM. It starts with no signal blocked and every one at its
// default.
class DefaultSignals {
 public:
  DefaultSignals() {
    posix_spawnattr_init(&attr_);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr_, &none);
    posix_spawnattr_setsigdefault(&attr_, &all);
    posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  ~DefaultSignals() { posix_spawnattr_destroy(&attr_); }
  DefaultSignals(const DefaultSignals&) = delete;
  DefaultSignals& operator=(const DefaultSignals&) = delete;
  const posix_spawnattr_t* get() const { return &attr_; }

 private:
  posix_spawnattr_t attr_;
};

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

void Companion::start(const std::string& connectionText, const std::vector<std::string>& environment) {
  std::lock_guard guard(lock_);
  startLocked(connectionText, environment);
}

void Companion::startLocked(const std::string& connectionText, const std::vector<std::string>& environment) {
  if (isRunning()) return;
  std::string path = programFolder() + "/" + kCompanionExecutable;
  std::string argv0 = kCompanionExecutable;
  std::vector<char*> argv{argv0.data(), const_cast<char*>(connectionText.c_str()), nullptr};
  std::vector<char*> envp = mergedEnvironment(environment);
  DefaultSignals signals;
  pid_t pid = -1;
  int rc = isExecutable(path)
               ? posix_spawn(&pid, path.c_str(), nullptr, signals.get(), argv.data(), envp.data())
               : posix_spawnp(&pid, kCompanionExecutable, nullptr, signals.get(), argv.data(), envp.data());
  if (rc == 0) {
    // A previous companion of ours that ended by itself is reaped here.
    if (pid_ > 0) waitpid(pid_, nullptr, WNOHANG);
    pid_ = pid;
  }
}

void Companion::stop() {
  {
    std::unique_lock guard(switchLock_);
    pending_.reset();
    cancel_ = true;
    switchChanged_.notify_all();
    // A switch under way ends within the stop's own kill time.
    if (switchChanged_.wait_for(guard, std::chrono::seconds(10), [this] { return !switching_; })) cancel_ = false;
  }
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

Companion::~Companion() {
  {
    std::lock_guard guard(switchLock_);
    pending_.reset();
    cancel_ = true;
    switchChanged_.notify_all();
  }
  if (switcher_.joinable()) switcher_.join();
}

void Companion::requestRestart(std::string connectionText, std::vector<std::string> environment) {
  if (!isExecutable(programFolder() + "/" + kCompanionExecutable)) return;
  std::lock_guard guard(switchLock_);
  pending_ = Switch{std::move(connectionText), std::move(environment)};
  switchChanged_.notify_all();
  if (switching_) return;
  // A thread that left its loop has nothing more to do before it ends.
  if (switcher_.joinable()) switcher_.join();
  switching_ = true;
  cancel_ = false;
  switcher_ = std::thread([this] { switchLoop(); });
}

void Companion::switchLoop() {
  std::unique_lock guard(switchLock_);
  while (pending_ && !cancel_) {
    guard.unlock();
    {
      std::lock_guard process(lock_);
      stopLocked();
    }
    guard.lock();
    // The pause before the start; requests meanwhile replace the pending one.
    switchChanged_.wait_for(guard, std::chrono::milliseconds(200), [this] { return cancel_; });
    if (cancel_ || !pending_) break;
    Switch next = std::move(*pending_);
    pending_.reset();
    guard.unlock();
    {
      std::lock_guard process(lock_);
      startLocked(next.connectionText, next.environment);
    }
    guard.lock();
  }
  switching_ = false;
  switchChanged_.notify_all();
}

bool Companion::waitUntilSettled(std::chrono::milliseconds limit) {
  std::unique_lock guard(switchLock_);
  return switchChanged_.wait_for(guard, limit, [this] { return !switching_ && !pending_; });
}

}  // namespace quill
