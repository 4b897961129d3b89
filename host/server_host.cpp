#include "host/server_host.h"

#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>

#include <atomic>
#include <cstdio>
#include <iostream>
#include <memory>
#include <thread>

#include "core/encoding.h"
#include "core/main_loop.h"
#include "core/named_mutex.h"
#include "host/config.h"
#include "host/main_window.h"
#include "host/registration.h"
#include "host/companion.h"
#include "host/remote_state.h"
#include "host/settings_command.h"
#include "host/setup_demo.h"
#include "rpc/listener.h"
#include "server/class_factory.h"
#include "server/server_context.h"
#include "log/log_manager.h"
#include "remote/keep_alive.h"
#include "remote/register_server.h"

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

// Every client connection and every database file is a descriptor; the
// usual soft limit of 1024 would stop the server short of RPCMaxConnections.
void raiseOpenFileLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

}  // namespace

int runQuillfzs(const StartupOptions& options, const std::string& executablePath, OperatorFront* front) {
  if (!options.home.empty()) setProgramFolder(options.home);
  setNarrowCodePage(configIntSetting(kKeyCodePage, 936));
  if (!options.setValues.empty()) return runSetCommand(options.setValues, std::cin, std::cout, std::cerr);

  // A second instance on this machine says so and ends without starting anything.
  if (NamedMutex::exists(kSingleInstanceMutex)) {
    std::fprintf(stderr, "%s: %s\n", kAlreadyRunningCaption, alreadyRunningMessage().c_str());
    if (front) front->showMessageAndWait({alreadyRunningMessage(), kAlreadyRunningCaption, FormMessage::Icon::Warning});
    return 0;
  }
  std::optional<NamedMutex> instanceGuard = NamedMutex::create(kSingleInstanceMutex);
  if (options.setupDemo) {
    return runSetupDemo(executablePath, options.port.value_or(configIntSetting(kKeyRPCPort, 8211)));
  }

  switch (options.mode) {
    case StartMode::RegServer:
      try {
        registerServerClass(executablePath);
      } catch (const std::exception& e) {
        printError(e.what());
        return 1;
      }
      return 0;
    case StartMode::UnregServer:
      try {
        unregisterServerClass();
      } catch (const std::exception& e) {
        printError(e.what());
      }
      return 0;
    case StartMode::StandAlone:
    case StartMode::Automation:
      try {
        registerServerClass(executablePath);
      } catch (...) {
        // Only an explicit registration run reports this.
      }
      break;
  }

  // From here on a stop signal ends the run cleanly (a quit before the loop
  // runs makes run() return at once).
  MainLoop loop;
  SignalWatcher signals(loop);
  createWorkingFolders();
  TLogManager::install(std::make_shared<TLogManager>(programFolder() + "/softlog/", logArchivePassword()));

  TfrmMain window;
  ServerContext context(std::make_shared<MainWindowNotices>(loop, &window));
  raiseOpenFileLimit();
  std::unique_ptr<rpc::Listener> listener;
  std::string bindAddress;
  try {
    rpc::ListenerOptions listenerOptions = listenerOptionsFromConfig(context);
    if (options.port) listenerOptions.port = static_cast<uint16_t>(*options.port);
    if (options.bind) listenerOptions.bindAddress = *options.bind;
    listenerOptions.onLastObjectReleased = lastReleaseAction(options.mode, loop);
    bindAddress = listenerOptions.bindAddress;
    listener = std::make_unique<rpc::Listener>(std::move(listenerOptions));
    listener->start();
  } catch (const std::exception& e) {
    printError(e.what());
    listener.reset();
    TLogManager::install(nullptr);
    return 1;
  }
  std::fprintf(stderr, "%s %s, home %s, listening on %s port %u\n", kApplicationTitle,
               buildText().c_str(), programFolder().c_str(),
               bindAddress.c_str(), static_cast<unsigned>(listener->port()));

  // The window's labels, and the directory registration at start-up and
  // every 20 s after it, with or without a window.
  window.setVersionText(buildText());
  window.setLocalAddress(remote::ResolveIPv4(""));
  {
    MainWindowRegistration registration(window, front);
    remote::RemoteKeepAlive keepAlive(loop, registration);
    if (front) {
      front->run(loop, window, [&] { keepAlive.startupStep(); });
    } else {
      keepAlive.startupStep();
      loop.run();
    }
  }

  // The main window goes away: no more clients, the companion stops.
  listener->stop();
  context.freeProgressList();
  Companion::instance().stop();
  instanceGuard.reset();
  TLogManager::install(nullptr);  // writes the day file's closing line
  return 0;
}

}  // namespace quill
