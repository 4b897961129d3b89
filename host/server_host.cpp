#include "host/server_host.h"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include "core/encoding.h"
#include "core/error.h"
#include "core/main_loop.h"
#include "core/named_mutex.h"
#include "host/config.h"
#include "host/registration.h"
#include "host/setup_demo.h"

namespace quill {
namespace {

// Turns SIGINT/SIGTERM into a quit of the main loop. The signals are blocked
// in every thread (the mask is inherited), and one thread waits for them.
class SignalWatcher {
 public:
  explicit SignalWatcher(MainLoop& loop) {
    sigemptyset(&set_);
    sigaddset(&set_, SIGINT);
    sigaddset(&set_, SIGTERM);
    sigaddset(&set_, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &set_, nullptr);
    thread_ = std::thread([this, &loop] {
      int sig = 0;
      while (sigwait(&set_, &sig) == 0) {
        if (sig == SIGUSR1 && stopping_) return;
        if (sig == SIGINT || sig == SIGTERM) loop.quit();
      }
    });
  }
  ~SignalWatcher() {
    stopping_ = true;
    pthread_kill(thread_.native_handle(), SIGUSR1);
    thread_.join();
  }

 private:
  sigset_t set_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

void printError(const std::string& text) { std::fprintf(stderr, "quillfzs: %s\n", text.c_str()); }

}  // namespace

int runQuillfzs(const StartupOptions& options, const std::string& executablePath) {
  if (!options.home.empty()) setProgramFolder(options.home);
  setNarrowCodePage(configIntSetting(kKeyCodePage, 936));

  // A second instance on this machine says so and ends without starting anything.
  if (NamedMutex::exists(kSingleInstanceMutex)) {
    std::fprintf(stderr, "%s: %s\n", kAlreadyRunningCaption, alreadyRunningMessage().c_str());
    return 0;
  }
  std::optional<NamedMutex> instanceGuard = NamedMutex::create(kSingleInstanceMutex);
  if (options.setupDemo) return runSetupDemo(executablePath, options.port.value_or(configIntSetting(kKeyRPCPort, 8211)));

  switch (options.mode) {
    case StartMode::Register:
      try {
        registerServerClass(executablePath);
      } catch (const std::exception& e) {
        printError(e.what());
        return 1;
      }
      return 0;
    case StartMode::Unregister:
      try {
        unregisterServerClass();
      } catch (const std::exception& e) {
        printError(e.what());
      }
      return 0;
    case StartMode::Standalone:
    case StartMode::Automation:
      try {
        registerServerClass(executablePath);
      } catch (...) {
        // Only an explicit registration run reports this.
      }
      break;
  }

  createWorkingFolders();

  MainLoop loop;
  SignalWatcher signals(loop);
  std::fprintf(stderr, "%s %s, home %s\n", kApplicationTitle, buildText().c_str(),
               programFolder().c_str());
  loop.run();
  instanceGuard.reset();
  return 0;
}

}  // namespace quill
