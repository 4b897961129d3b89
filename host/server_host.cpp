#include "host/server_host.h"

#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <iostream>
#include <memory>
#include <thread>

#include "core/encoding.h"
#include "core/ini_file.h"
#include "core/main_loop.h"
#include "core/metrics.h"
#include "core/net_address.h"
#include "db/embedded_instance.h"
#include "host/config.h"
#include "host/main_window.h"
#include "host/registration.h"
#include "host/companion.h"
#include "host/instance_guard.h"
#include "host/metrics_http.h"
#include "host/service_notify.h"
#include "host/settings_check.h"
#include "host/remote_state.h"
#include "host/settings_command.h"
#include "host/setup_demo.h"
#include "host/tds_front.h"
#include "rpc/listener.h"
#include "server/class_factory.h"
#include "server/server_context.h"
#include "log/log_manager.h"
#include "log/operator_events.h"
#include "server/peer_access.h"
#include "remote/keep_alive.h"
#include "remote/register_server.h"

namespace quill {
namespace {

// Turns SIGINT/SIGTERM into a quit of the main loop and SIGHUP into a
// reload posted onto it. The signals are blocked in every thread (the mask
// is inherited), and one thread waits for them.
class SignalWatcher {
 public:
  SignalWatcher(MainLoop& loop, std::function<void()> onHangup) {
    sigemptyset(&set_);
    sigaddset(&set_, SIGINT);
    sigaddset(&set_, SIGTERM);
    sigaddset(&set_, SIGHUP);
    sigaddset(&set_, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &set_, nullptr);
    thread_ = std::thread([this, &loop, onHangup = std::move(onHangup)] {
      int sig = 0;
      while (sigwait(&set_, &sig) == 0) {
        if (sig == SIGUSR1 && stopping_) return;
        if (sig == SIGINT || sig == SIGTERM) loop.quit();
        if (sig == SIGHUP && onHangup) loop.post(onHangup);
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

std::string withPort(const std::string& address, unsigned port) {
  bool v6 = address.find(':') != std::string::npos;
  return (v6 ? "[" + address + "]" : address) + ":" + std::to_string(port);
}

bool tlsConfigured() { return !trimBlanks(readConfigKey(kKeyTLSCert)).empty(); }

// The addresses on which other machines reach a listener bound to
// bindAddress: the machine's own for a wildcard, else the bound one.
std::string reachableAddresses(const std::string& bindAddress) {
  if (bindAddress != "0.0.0.0" && bindAddress != "::") return bindAddress;
  std::string list;
  for (const InterfaceAddress& a : interfaceIPv4Addresses()) {
    if (!a.up || a.loopback) continue;
    if (!list.empty()) list += ", ";
    list += a.address;
  }
  return list.empty() ? "127.0.0.1 (this machine only)" : list;
}

// The values of the settings that only a restart applies, as the running
// server took them.
std::map<std::string, std::string> restartOnlyValues() {
  std::map<std::string, std::string> values;
  for (const std::string& key : restartOnlySettings()) values[key] = trimBlanks(readConfigKey(key));
  return values;
}

// SIGHUP: the settings are checked again, RPCAllow takes effect for the
// next connections, the log file is reopened; settings that only a restart
// applies are named when they changed. A bad value is reported and the
// running settings stay.
void reloadSettings(const ServiceNotifier& notifier, const std::map<std::string, std::string>& running) {
  notifier.notify("RELOADING=1\n" + monotonicStamp());
  try {
    checkSettings();
    PeerAccess::processWide().loadFromConfig();
    std::string changed;
    for (const auto& [key, value] : restartOnlyValues()) {
      auto it = running.find(key);
      if (it != running.end() && it->second != value) changed += (changed.empty() ? "" : ", ") + key;
    }
    if (auto log = TLogManager::current()) log->reopen();
    operatorEvent("reloaded: settings checked, RPCAllow applied, log reopened" +
                  (changed.empty() ? std::string() : "; " + changed + " changed: takes effect at the next start"));
  } catch (const std::exception& e) {
    operatorEvent(std::string("reload refused, the running settings stay: ") + e.what());
  }
  notifier.notify("READY=1");
}

void startWatchdog(MainLoop& loop, const ServiceNotifier& notifier) {
  if (notifier.watchdogPeriod().count() <= 0) return;
  auto period = std::chrono::duration_cast<std::chrono::milliseconds>(notifier.watchdogPeriod());
  if (period.count() < 1) period = std::chrono::milliseconds(1);
  // Served from the main loop: a loop that hangs stops answering.
  loop.addTimer(period, [&notifier] { notifier.notify("WATCHDOG=1"); });
}

// The address of --bind (a host name resolved), else RPCBind's.
std::string chosenBindAddress(const StartupOptions& options) {
  if (!options.bind) return bindSetting(kKeyRPCBind, "0.0.0.0");
  std::string address = bindAddressFor(*options.bind);
  if (address.empty()) throw SettingError("--bind " + *options.bind + ": neither an address nor a name that resolves");
  return address;
}

// --tds-only: the embedded engine for SQL Server's tools, without the
// application server's port, window or registration.
int runTdsOnly(const StartupOptions& options, InstanceGuard& guard, const ServiceNotifier& notifier) {
  MainLoop loop;
  auto running = restartOnlyValues();
  SignalWatcher signals(loop, [&] { reloadSettings(notifier, running); });
  createWorkingFolders();
  prepareEmbeddedInstance();
  std::string bindAddress;
  TdsFront tds;
  try {
    bindAddress = chosenBindAddress(options);
    if (!tds.start(bindAddress, options.tdsPort)) {
      printError("nothing to serve: TDSPort is 0 or DBEngine is not embedded");
      return 1;
    }
  } catch (const SettingError& e) {
    printError(e.what());
    return kExitConfig;
  } catch (const std::exception& e) {
    printError(e.what());
    return 1;
  }
  std::fprintf(stderr, "%s %s, home %s (TDS only)\n", kApplicationTitle, buildText().c_str(), programFolder().c_str());
  announceTds(tds, bindAddress);
  guard.announce("TDS port " + std::to_string(tds.port()) + " (TDS only)");
  notifier.notify("READY=1\nSTATUS=TDS on " + withPort(bindAddress, tds.port()));
  startWatchdog(loop, notifier);
  loop.run();
  notifier.notify("STOPPING=1");
  tds.stop();
  return 0;
}

// The home as an absolute path, so that every message names it plainly.
std::string absoluteHome() {
  std::error_code ec;
  std::filesystem::path path = std::filesystem::absolute(programFolder(), ec);
  std::string home = ec ? programFolder() : path.lexically_normal().string();
  while (home.size() > 1 && home.back() == '/') home.pop_back();
  return home;
}

}  // namespace

int runQuillfzs(const StartupOptions& options, const std::string& executablePath, OperatorFront* front,
                const SideServiceStarter& sideService) {
  auto started = std::chrono::system_clock::now();
  // Before other threads read the environment: the notifier takes its
  // variables out of it.
  ServiceNotifier notifier;
  enableOperatorEvents(2);
  if (!options.home.empty()) setProgramFolder(options.home);
  std::string home = absoluteHome();
  setProgramFolder(home);
  try {
    std::string notice;
    prepareHome(home, true, &notice);
    if (!notice.empty()) printError(notice);
  } catch (const SettingError& e) {
    printError(e.what());
    return kExitConfig;
  }
  // --set mends settings, so it comes before they are checked.
  if (!options.setValues.empty()) {
    setNarrowCodePage(configIntSetting(kKeyCodePage, 936));
    return runSetCommand(options.setValues, std::cin, std::cout, std::cerr);
  }

  // A second instance on this machine, or on this home, says so and where
  // the running one is, and ends without starting anything.
  std::string refusal;
  std::optional<InstanceGuard> guard = InstanceGuard::acquire(home, refusal);
  if (!guard) {
    std::fputs(refusal.c_str(), stderr);
    if (front) front->showMessageAndWait({alreadyRunningMessage(), kAlreadyRunningCaption, FormMessage::Icon::Warning});
    return 1;
  }
  try {
    checkSettings();
    setNarrowCodePage(intSetting(kKeyCodePage, 936, 1, 65535));
  } catch (const SettingError& e) {
    printError(e.what());
    return kExitConfig;
  }
  if (!options.setupDemo) {
    // A demo setup that was built whole but not all moved in place is
    // finished before the home is used; a half-built one goes.
    try {
      if (finishStagedSetup(home)) printError("finished moving the demo setup that was interrupted into " + home);
    } catch (const std::exception& e) {
      printError(e.what());
      return kExitConfig;
    }
  }
  if (options.setupDemo) {
    guard->announce("setting up the demo");
    return runSetupDemo(executablePath, options.port.value_or(portSetting(kKeyRPCPort, 8211, false)));
  }

  if (options.tdsOnly) return runTdsOnly(options, *guard, notifier);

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
  auto runningSettings = restartOnlyValues();
  SignalWatcher signals(loop, [&] { reloadSettings(notifier, runningSettings); });
  createWorkingFolders();
  try {
    // Refused now rather than at the first client's call.
    for (const char* folder : {"Data", "BackUp"}) checkWritableFolder(home + "/" + folder);
  } catch (const SettingError& e) {
    printError(e.what());
    return kExitConfig;
  }
  TLogManager::install(std::make_shared<TLogManager>(programFolder() + "/softlog/", logArchivePassword()));
  if (auto log = TLogManager::current(); log && ::access(log->folder().c_str(), W_OK) != 0)
    printError("the log folder " + log->folder() + " cannot be written: the server log is off");

  prepareEmbeddedInstance();

  TfrmMain window;
  ServerContext context(std::make_shared<MainWindowNotices>(loop, &window));
  raiseOpenFileLimit();
  std::unique_ptr<rpc::Listener> listener;
  std::string bindAddress;
  try {
    rpc::ListenerOptions listenerOptions = listenerOptionsFromConfig(context);
    if (options.port) listenerOptions.port = static_cast<uint16_t>(*options.port);
    listenerOptions.bindAddress = chosenBindAddress(options);
    listenerOptions.onLastObjectReleased = lastReleaseAction(options.mode, loop);
    bindAddress = listenerOptions.bindAddress;
    listener = std::make_unique<rpc::Listener>(std::move(listenerOptions));
    listener->start();
  } catch (const std::exception& e) {
    printError(e.what());
    listener.reset();
    TLogManager::install(nullptr);
    return dynamic_cast<const SettingError*>(&e) ? kExitConfig : 1;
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
  MetricsEndpoint metricsPort;
  std::string metricsBind;
  int metricsPortNumber = -1;  // -1: the setting is unusable
  try {
    metricsPortNumber = options.metricsPort.value_or(portSetting(kKeyMetricsPort, 0, true));
    metricsBind = bindSetting(kKeyMetricsBind, "127.0.0.1");
  } catch (const std::exception& e) {
    metricsPortNumber = -1;
    printError(std::string("metrics port not started: ") + e.what());
  }
  // The web console; when it is on the metrics port, it answers /metrics there.
  std::unique_ptr<SideService> side;
  if (sideService) {
    try {
      side = sideService({loop, window, context, bindAddress, listener->port(), tds.port(), started,
                          static_cast<uint16_t>(metricsPortNumber > 0 ? metricsPortNumber : 0)});
    } catch (const std::exception& e) {
      printError(e.what());
    }
  }
  bool metricsOnConsole = side && side->servesMetrics();
  if (metricsPortNumber >= 0 && !metricsOnConsole) {
    try {
      if (metricsPortNumber > 0 || options.metricsPort) {
        metricsPort.start(metricsBind, static_cast<uint16_t>(metricsPortNumber));
        std::fprintf(stderr, "Metrics on http://%s/metrics\n", withPort(metricsBind, metricsPort.port()).c_str());
      }
    } catch (const std::exception& e) {
      printError(std::string("metrics port not started: ") + e.what());
    }
  }
  rpc::Listener* live = listener.get();
  metrics::Registry& figures = metrics::Registry::processWide();
  figures.setGauge("clients_connected", "Client connections with a server object.",
                   [live] { return static_cast<double>(live->liveObjects()); });
  figures.setGauge("background_queue_length", "Calls waiting in or running from the background queue.",
                   [&context] { return static_cast<double>(context.queuedCalls().running()); });

  std::string ports = "RPC port " + std::to_string(listener->port());
  if (tds.port()) ports += ", TDS port " + std::to_string(tds.port());
  guard->announce(ports);
  std::string engine = trimBlanks(readConfigKey(kKeyDBEngine));
  operatorEvent(std::string("started ") + buildText() + ": home " + home + "; RPC on " +
                withPort(bindAddress, listener->port()) + ", TLS " + (tlsConfigured() ? "on" : "off") + "; TDS " +
                (tds.port() ? "on " + withPort(bindAddress, tds.port()) + ", TLS " + (tlsConfigured() ? "offered" : "off")
                            : std::string("off")) +
                "; metrics " +
                (metricsPort.running() ? "on http://" + withPort(metricsBind, metricsPort.port()) + "/metrics"
                 : metricsOnConsole    ? "on the web console's port"
                                       : "off") +
                "; database " + (engine.empty() ? "embedded" : engine) + "; clients reach it at " +
                reachableAddresses(bindAddress));
  notifier.notify("READY=1\nSTATUS=serving on " + withPort(bindAddress, listener->port()));
  startWatchdog(loop, notifier);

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
  notifier.notify("STOPPING=1");
  operatorEvent("stopping");

  // The main window goes away: no more clients, the companion stops.
  side.reset();
  metricsPort.stop();
  figures.setGauge("clients_connected", "", nullptr);
  figures.setGauge("background_queue_length", "", nullptr);
  tds.stop();
  listener->stop();
  context.freeProgressList();
  Companion::instance().stop();
  guard->release();
  TLogManager::install(nullptr);  // writes the day file's closing line
  return 0;
}

}  // namespace quill
