#pragma once
// Telling a service manager how the server is, by systemd's notification
// protocol (sd_notify(3)): each message is one datagram of "KEY=VALUE"
// lines sent to the AF_UNIX socket that $NOTIFY_SOCKET names (a path, or
// "@name" for the abstract namespace). READY=1 once the listeners accept,
// RELOADING=1 and READY=1 around a SIGHUP, STOPPING=1 when the stop begins,
// WATCHDOG=1 every half of $WATCHDOG_USEC from the main loop (so a hung
// loop is restarted). Without $NOTIFY_SOCKET nothing is sent.
//
// The environment is read once by the constructor, which also removes the
// variables so that the processes the server starts (the companion) do
// not speak for it; construct it on the main thread before other threads
// exist.

#include <chrono>
#include <string>
#include <string_view>

namespace quill {

class ServiceNotifier {
 public:
  ServiceNotifier();

  bool active() const { return !socketPath_.empty(); }
  // Sends one message; false when there is no socket or the send failed.
  bool notify(std::string_view state) const;
  // How often WATCHDOG=1 is due (half the manager's interval); zero when
  // the manager watches nothing for this process.
  std::chrono::microseconds watchdogPeriod() const { return watchdogPeriod_; }

 private:
  std::string socketPath_;
  std::chrono::microseconds watchdogPeriod_{0};
};

// "MONOTONIC_USEC=..." of now, which RELOADING=1 carries.
std::string monotonicStamp();

}  // namespace quill
