#pragma once
// The main window's side of the directory registration: the start-up step
// (register once when AUTOCONNECT is "1", show the outcome, start the timer)
// and the timer step (every 20 s: refresh the local address, register again
// with the settings read afresh, follow the outcome in the state label).
//
// Both the window (GUI) and the headless server run it; what differs is the
// observer: the window shows labels and a message box, the headless server
// writes the outcome to the server log. Main loop thread only; exchanges run
// through DirectoryExchange, so the loop keeps serving server objects while
// a directory is slow, and never overlap (a tick during an exchange skips
// its registration).

#include <chrono>
#include <optional>
#include <string>

#include "core/main_loop.h"
#include "remote/directory_exchange.h"

namespace quill::remote {

inline constexpr std::chrono::milliseconds kKeepAliveInterval{20000};
// The start-up message when the first registration got no reply at all.
inline constexpr const char* kStartupRegisterFailed = "注册失败，请先连接Norvane公司服务器！";

class KeepAliveObserver {
 public:
  virtual ~KeepAliveObserver() = default;
  // Whether lblRemoteConn/lblRemoteState show, and what the state says.
  virtual void remoteStateChanged(bool visible, bool succeeded) = 0;
  virtual void localAddressChanged(const std::string& address) = 0;
  // The first registration at start-up got no reply (or was not attempted
  // for want of an address or alias).
  virtual void startupRegistrationFailed() = 0;
  // Every finished registration with its result text (empty: no reply);
  // atStartup for the one of the start-up step.
  virtual void registrationFinished(const std::string& result, bool atStartup) = 0;
};

struct KeepAliveOptions {
  std::chrono::milliseconds interval = kKeepAliveInterval;
  std::chrono::milliseconds timeLimit = kDirectoryTimeLimit;
  // The directory port; unset: the DirectoryPort setting, read at each step.
  std::optional<uint16_t> port;
};

class RemoteKeepAlive {
 public:
  // loop and observer must outlive this object.
  RemoteKeepAlive(MainLoop& loop, KeepAliveObserver& observer, KeepAliveOptions options = {});
  ~RemoteKeepAlive();

  void startupStep();
  void timerStep();

  bool timerRunning() const { return timerId_ != 0; }
  bool remoteStateVisible() const { return visible_; }
  bool remoteSucceeded() const { return succeeded_; }
  bool exchangeRunning() const { return exchange_.busy(); }

 private:
  DirectoryOptions directoryOptions() const;
  void finishStartup(const std::string& result);

  MainLoop& loop_;
  KeepAliveObserver& observer_;
  KeepAliveOptions options_;
  DirectoryExchange exchange_;
  int timerId_ = 0;
  bool visible_ = false;
  bool succeeded_ = false;
};

}  // namespace quill::remote
