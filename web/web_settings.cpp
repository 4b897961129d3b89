/*
 * Reads the console's settings through the host's config helpers. readWebSettings collects port,
 * bind address, TLS files and RPCAllow. sessionTimeoutSetting accepts 1 to 86400 seconds and
 * returns the default on SettingError.
 */
#include "web/web_settings.h"

#include "host/config.h"

namespace quill::web {

WebSettings readWebSettings() {
  WebSettings settings;
  settings.port = portSetting(kKeyWebPort, 0, true);
  settings.bindAddress = bindSetting(kKeyWebBind, kDefaultWebBind);
  settings.certFile = readConfigKey(kKeyTLSCert);
  settings.keyFile = readConfigKey(kKeyTLSKey);
  settings.allow = readConfigKey(kKeyRPCAllow);
  return settings;
}

int sessionTimeoutSetting() {
  try {
    return intSetting(kKeyWebSessionTimeout, kDefaultSessionTimeout, 1, 86400);
  } catch (const SettingError&) {
    return kDefaultSessionTimeout;
  }
}

}  // namespace quill::web
