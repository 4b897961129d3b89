#include "host/remote_state.h"

#include <cstdio>

#include "log/log_manager.h"
#include "remote/remote_settings.h"

namespace quill {

void MainWindowRegistration::startupRegistrationFailed() {
  FormMessage message{remote::kStartupRegisterFailed, kPromptCaption, FormMessage::Icon::Error};
  writeServerLog(kDirectoryLogTag, message.text);
  if (front_) {
    front_->showMessage(message);
  } else {
    std::fprintf(stderr, "quillfzs: %s\n", message.text.c_str());
  }
}

void MainWindowRegistration::registrationFinished(const std::string& result, bool atStartup) {
  if (!atStartup && logged_ && result == lastResult_) return;
  logged_ = true;
  lastResult_ = result;
  remote::RemoteSettings settings = remote::readRemoteSettings();
  std::string text = "registration of '" + settings.alias + "' at " + settings.address + ": " +
                     (result.empty() ? std::string("no reply") : result);
  writeServerLog(kDirectoryLogTag, text);
  if (!front_ && atStartup) std::fprintf(stderr, "quillfzs: %s\n", text.c_str());
}

}  // namespace quill
