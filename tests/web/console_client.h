#pragma once
// A browser's part for the console's tests: HTTP(S) calls to a console on
// loopback, the session cookie kept as a browser keeps it, and the CSRF
// token sent with changes when the test says so.

#include <httplib.h>

#include <map>
#include <memory>
#include <string>

#include "web/web_console.h"

namespace quill::web::testing {

class ConsoleClient {
 public:
  ConsoleClient(uint16_t port, bool tls = false) {
    client_ = std::make_unique<httplib::Client>((tls ? "https://127.0.0.1:" : "http://127.0.0.1:") +
                                                std::to_string(port));
    // The test's certificate is self-signed.
    if (tls) client_->enable_server_certificate_verification(false);
    client_->set_connection_timeout(10);
    client_->set_read_timeout(60);
  }

  // Logs in; the status of the answer. Keeps the cookie and the token.
  int login(const std::string& login, const std::string& password) {
    httplib::Result r = client_->Post("/api/login", httplib::Params{{"login", login}, {"password", password}});
    if (!r) return -1;
    lastSetCookie = r->get_header_value("Set-Cookie");
    lastBody = r->body;
    size_t eq = lastSetCookie.find('=');
    size_t semi = lastSetCookie.find(';');
    if (r->status == 200 && eq != std::string::npos) cookie = lastSetCookie.substr(eq + 1, semi - eq - 1);
    size_t at = r->body.find("\"csrf\":\"");
    if (at != std::string::npos) csrf = r->body.substr(at + 8, 64);
    return r->status;
  }

  httplib::Result get(const std::string& path) { return client_->Get(path.c_str(), headers(false)); }
  // A change; withToken false leaves the CSRF header out.
  httplib::Result post(const std::string& path, const httplib::Params& params, bool withToken = true) {
    return client_->Post(path.c_str(), headers(withToken), params);
  }
  httplib::Client& raw() { return *client_; }
  httplib::Headers headers(bool withToken) const {
    httplib::Headers h;
    if (!cookie.empty()) h.emplace("Cookie", std::string(kSessionCookie) + "=" + cookie);
    if (withToken) h.emplace(kCsrfHeader, csrf);
    return h;
  }

  std::string cookie;
  std::string csrf;
  std::string lastSetCookie;
  std::string lastBody;

 private:
  std::unique_ptr<httplib::Client> client_;
};

// The value of "name":<number> in a JSON text (the console writes no blanks).
inline long long jsonNumber(const std::string& json, const std::string& name) {
  size_t at = json.find("\"" + name + "\":");
  if (at == std::string::npos) return -999999999;
  return std::stoll(json.substr(at + name.size() + 3));
}

}  // namespace quill::web::testing
