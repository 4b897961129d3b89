#pragma once
// The web console's settings in CONFIG.INI section SERVER: WebPort (0, the
// default, keeps it off), WebBind (default loopback), and beside them the
// settings it shares with the RPC port: TLSCert/TLSKey and RPCAllow.
// WebSessionTimeout is read afresh at every request, so an operator can
// shorten it while the server runs.

#include <cstdint>
#include <string>

namespace quill::web {

inline constexpr const char* kKeyWebPort = "WebPort";
inline constexpr const char* kKeyWebBind = "WebBind";
inline constexpr const char* kKeyWebSessionTimeout = "WebSessionTimeout";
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

// Throws QuillError for a WebPort that is no port number.
WebSettings readWebSettings();

// WebSessionTimeout in seconds, at least 1; the default when missing or
// not a number.
int sessionTimeoutSetting();

}  // namespace quill::web
