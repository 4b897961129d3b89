#pragma once
// The operator's web console: an HTTP(S) listener (cpp-httplib) on WebPort
// of WebBind that serves the console's pages from the binary and a small
// JSON interface under /api, plus GET /healthz.
//
// Who gets in: peers inside RPCAllow (others get 403 and a log line); then
// a login of the instance with the sysadmin role (web/console_login.h),
// locked out after repeated failures; then a session cookie (HttpOnly,
// SameSite=Strict, Secure under TLS), and on every change the session's
// CSRF token in the X-CSRF-Token header. Logins, refusals and every change
// go to the server log under the tag "web <login> (<peer>)"; passwords
// never do.
//
// The status page follows the server through server-sent events
// (/api/events): a new snapshot whenever the main window's state changes.
//
// start() and stop() from one thread (the host's); the handlers run on the
// listener's pool of threads. Destruction stops it.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "server/server_context.h"
#include "web/console_actions.h"
#include "web/console_sessions.h"
#include "web/console_status.h"
#include "web/web_settings.h"

namespace httplib {
class Server;
}

namespace quill::web {

inline constexpr const char* kSessionCookie = "quill_session";
inline constexpr const char* kCsrfHeader = "X-CSRF-Token";

struct WebConsoleOptions {
  WebSettings settings;
  StatusSource status;
  // The Prometheus text of /metrics when the metrics share this port;
  // empty: no /metrics here.
  std::function<std::string()> metrics;
  SteadyClock clock = std::chrono::steady_clock::now;
};

class WebConsole {
 public:
  static constexpr int kThreads = 12;
  // Event streams at once; each holds one thread while it is open.
  static constexpr int kMaxEventStreams = 6;

  WebConsole(ServerContext& context, WebConsoleOptions options);
  ~WebConsole();
  WebConsole(const WebConsole&) = delete;
  WebConsole& operator=(const WebConsole&) = delete;

  // Binds the settings' port and starts serving. Throws QuillError: no such
  // address, port taken, TLS files, an RPCAllow entry that is no network.
  void start();
  // The same on a free port of the settings' address (tests).
  void startOnAnyPort();
  void stop();
  uint16_t port() const { return port_; }
  bool tls() const { return options_.settings.tls(); }

 private:
  void build();
  void serve(int port);

  ServerContext& context_;
  WebConsoleOptions options_;
  ConsoleActions actions_;
  ConsoleSessions sessions_;
  LoginLockout lockout_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> eventStreams_{0};
  std::mutex wakeMutex_;
  std::condition_variable wake_;
};

}  // namespace quill::web
