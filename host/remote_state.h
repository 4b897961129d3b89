#pragma once
// What the main window does with the outcomes of the directory registration
// (remote/keep_alive.h): the remote-state labels and the local address in
// TfrmMain, a message box when the first registration got no reply, and the
// server log. A headless server has no message box: the message goes to the
// log (and to standard error) instead. Main loop thread only.

#include <string>

#include "host/main_window.h"
#include "host/operator_front.h"
#include "remote/keep_alive.h"

namespace quill {

inline constexpr const char* kDirectoryLogTag = "directory";

class MainWindowRegistration : public remote::KeepAliveObserver {
 public:
  // front may be null (headless); both must outlive this object.
  MainWindowRegistration(TfrmMain& window, OperatorFront* front) : window_(window), front_(front) {}

  void remoteStateChanged(bool visible, bool succeeded) override { window_.setRemoteState(visible, succeeded); }
  void localAddressChanged(const std::string& address) override { window_.setLocalAddress(address); }
  void startupRegistrationFailed() override;
  // Logs the start-up result and every later result that differs from the
  // one before (a keep-alive every 20 s would otherwise fill the log).
  void registrationFinished(const std::string& result, bool atStartup) override;

 private:
  TfrmMain& window_;
  OperatorFront* front_;
  bool logged_ = false;
  std::string lastResult_;
};

}  // namespace quill
