/*
 * Drives the registration from the main loop. startupStep() reads the settings and, with
 * AUTOCONNECT on, starts one exchange whose result goes to finishStartup(), which may start the
 * repeating timer. Each timerStep() then starts another exchange unless one is still running.
 * visible_ and succeeded_ are the state handed to the observer after each step.
 */
#include "remote/keep_alive.h"

#include "remote/remote_settings.h"

namespace quill::remote {

RemoteKeepAlive::RemoteKeepAlive(MainLoop& loop, KeepAliveObserver& observer, KeepAliveOptions options)
    : loop_(loop), observer_(observer), options_(options), exchange_(loop) {}

RemoteKeepAlive::~RemoteKeepAlive() {
  // Cancelled so no tick reaches a destroyed object; exchange_ is destroyed afterwards and drops
  // any pending result.
  if (timerId_) loop_.cancelTimer(timerId_);
}

DirectoryOptions RemoteKeepAlive::directoryOptions() const {
  DirectoryOptions o;
  // With no port given, the setting is read again on every call.
  o.port = options_.port.value_or(directoryPort());
  o.timeLimit = options_.timeLimit;
  return o;
}

void RemoteKeepAlive::startupStep() {
  visible_ = false;
  observer_.remoteStateChanged(visible_, succeeded_);
  RemoteSettings settings = readRemoteSettings();
  // With AUTOCONNECT off, the state stays hidden and no timer starts, so timerStep() never runs.
  if (!settings.autoConnect) return;
  if (settings.address.empty() || settings.alias.empty()) {
    // A missing address or alias is treated as a registration with no reply.
    finishStartup({});
    return;
  }
  exchange_.setOptions(directoryOptions());
  exchange_.start({settings.address, settings.alias, settings.password},
                  [this](const std::string& result) { finishStartup(result); });
}

void RemoteKeepAlive::finishStartup(const std::string& result) {
  observer_.registrationFinished(result, true);
  // No reply: no timer is started, so there are no later attempts.
  if (result.empty()) {
    succeeded_ = false;
    observer_.startupRegistrationFailed();
  } else {
    succeeded_ = result == kResultRegistered;
    // Any reply, even a refusal, starts the timer; the check keeps a second call from adding a
    // second timer.
    if (!timerId_) timerId_ = loop_.addTimer(options_.interval, [this] { timerStep(); });
  }
  visible_ = true;
  observer_.remoteStateChanged(visible_, succeeded_);
}

void RemoteKeepAlive::timerStep() {
  observer_.localAddressChanged(ResolveIPv4(""));
  // The local address is refreshed on every tick, even when the registration is skipped.
  if (exchange_.busy()) return;  // the last one has not answered yet
  RemoteSettings settings = readRemoteSettings();
  exchange_.setOptions(directoryOptions());
  exchange_.start({settings.address, settings.alias, settings.password}, [this](const std::string& result) {
    // Ticks change only succeeded_; visibility stays as the start-up step left it.
    succeeded_ = result == kResultRegistered;
    observer_.registrationFinished(result, false);
    observer_.remoteStateChanged(visible_, succeeded_);
  });
}

}  // namespace quill::remote
