#include "web/web_settings.h"

#include "core/error.h"
#include "host/config.h"

namespace quill::web {

WebSettings readWebSettings() {
  WebSettings settings;
  std::string port = readConfigKey(kKeyWebPort);
  if (!port.empty()) {
    size_t used = 0;
    long value = -1;
    try {
      value = std::stol(port, &used);
    } catch (const std::exception&) {
      used = 0;
    }
    if (used != port.size() || value < 0 || value > 65535) throw QuillError("WebPort is no port number: " + port);
    settings.port = static_cast<uint16_t>(value);
  }
  std::string bind = readConfigKey(kKeyWebBind);
  if (!bind.empty()) settings.bindAddress = bind;
  settings.certFile = readConfigKey(kKeyTLSCert);
  settings.keyFile = readConfigKey(kKeyTLSKey);
  settings.allow = readConfigKey(kKeyRPCAllow);
  return settings;
}

int sessionTimeoutSetting() {
  int seconds = configIntSetting(kKeyWebSessionTimeout, kDefaultSessionTimeout);
  return seconds < 1 ? kDefaultSessionTimeout : seconds;
}

}  // namespace quill::web
