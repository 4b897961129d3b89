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
#include "core/ini_file.h"
#include "core/main_loop.h"
#include "core/named_mutex.h"
#include "db/embedded_instance.h"
#include "host/config.h"
#include "host/main_window.h"
#include "host/registration.h"
#include "host/companion.h"
#include "host/remote_state.h"
#include "host/settings_command.h"
#include "host/setup_demo.h"
#include "host/tds_front.h"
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

// The embedded instance is opened (a fresh home gets its login and password)
// before the first client is accepted, so that the first ConnectDB reads
// settings that are complete.
void prepareEmbeddedInstance() {
  std::string engine = readConfigKey(kKeyDBEngine);
  if (!engine.empty() && !equalsNoCase(engine, "embedded")) return;
  tsql::InstanceOptions options;
  options.backupFolders = backupFoldersSetting();
  // What the instance does on its own (an idle transaction rolled back) goes
  // to the server log under the engine's name.
  options.notice = [](const std::string& text) { writeServerLog("embedded", text); };
  try {
    std::string notice;
    db::embeddedInstance(programFolder(), &notice, options);
    if (!notice.empty()) std::fprintf(stderr, "quillfzs: %s\n", notice.c_str());
  } catch (const std::exception& e) {
    printError(e.what());  // ConnectDB reports it to each client
  }
}

void announceTds(const TdsFront& tds, const std::string& bindAddress) {
  std::fprintf(stderr, "TDS listening on %s port %u\n", bindAddress.c_str(), static_cast<unsigned>(tds.port()));
  if (tds.ssrpPort())
    std::fprintf(stderr, "SSRP answering on %s port %u\n", bindAddress.c_str(), static_cast<unsigned>(tds.ssrpPort()));
}

// --tds-only: the embedded engine for SQL Server's tools, without the
// application server's port, window or registration.
int runTdsOnly(const StartupOptions& options) {
  MainLoop loop;
  SignalWatcher signals(loop);
  createWorkingFolders();
  prepareEmbeddedInstance();
  std::string bindAddress = options.bind.value_or(readConfigKey(kKeyRPCBind, "0.0.0.0"));
  TdsFront tds;
  try {
    if (!tds.start(bindAddress, options.tdsPort)) {
      printError("nothing to serve: TDSPort is 0 or DBEngine is not embedded");
      return 1;
    }
  } catch (const std::exception& e) {
    printError(e.what());
    return 1;
  }
  std::fprintf(stderr, "%s %s, home %s (TDS only)\n", kApplicationTitle, buildText().c_str(), programFolder().c_str());
  announceTds(tds, bindAddress);
  loop.run();
  tds.stop();
  return 0;
}

}  // namespace

int runQuillfzs(const StartupOptions& options, const std::string& executablePath, OperatorFront* front,
                const SideServiceStarter& sideService) {
  auto started = std::chrono::system_clock::now();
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

  if (options.tdsOnly) return runTdsOnly(options);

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

  prepareEmbeddedInstance();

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
  // SQL Server's clients reach the embedded engine too; the application
  // server runs without them when their port is taken.
  TdsFront tds;
  try {
    if (tds.start(bindAddress, options.tdsPort)) announceTds(tds, bindAddress);
  } catch (const std::exception& e) {
    printError(std::string("TDS listener not started: ") + e.what());
  }

  // The window's labels, and the directory registration at start-up and
  // every 20 s after it, with or without a window.
  window.setVersionText(buildText());
  window.setLocalAddress(remote::ResolveIPv4(""));
  std::unique_ptr<SideService> side;
  if (sideService) {
    try {
      side = sideService({loop, window, context, bindAddress, listener->port(), tds.port(), started});
    } catch (const std::exception& e) {
      printError(e.what());
    }
  }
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
  side.reset();
  tds.stop();
  listener->stop();
  context.freeProgressList();
  Companion::instance().stop();
  instanceGuard.reset();
  TLogManager::install(nullptr);  // writes the day file's closing line
  return 0;
}

}  // namespace quill
