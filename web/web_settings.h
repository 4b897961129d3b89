#pragma once
// The web console's settings in CONFIG.INI section SERVER: WebPort (0, the
// default, keeps it off), WebBind (default loopback), and beside them the
// settings it shares with the RPC port: TLSCert/TLSKey and RPCAllow.
// WebSessionTimeout is read afresh at every request, so an operator can
// shorten it while the server runs.

#include <cstdint>
#include <string>

#include "host/config.h"

namespace quill::web {

inline constexpr const char* kDefaultWebBind = "127.0.0.1";
// Seconds a console session lives without a request.
inline constexpr int kDefaultSessionTimeout = 900;

struct WebSettings {
  uint16_t port = 0;  // 0: no console
  std::string bindAddress = kDefaultWebBind;
  std::string certFile;  // both set: HTTPS
  std::string keyFile;
  std::string allow;  // RPCAllow as written (blank: the default networks)
  bool tls() const { return !certFile.empty() && !keyFile.empty(); }
};

// Throws SettingError (host/config.h) for a WebPort or WebBind that cannot
// be used; the start-up checks name them first.
WebSettings readWebSettings();

// WebSessionTimeout in seconds, 1 to 86400; the default when missing or
// unusable (it may be edited while the server runs).
int sessionTimeoutSetting();

}  // namespace quill::web
