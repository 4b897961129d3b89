/*
 * Builds and runs the console's HTTP or HTTPS server on cpp-httplib. build() creates the server,
 * sets limits and headers, and registers a pre-routing peer filter, an exception handler and every
 * route. start() or startOnAnyPort() then binds, and serve() runs the listen loop on thread_ until
 * stop(). Each /api handler first asks the session lambda for a live session, which also checks
 * the CSRF header on changes. The handler then calls actions_ or the settings and log helpers and
 * answers JSON written with JsonWriter. stopping_, wakeMutex_ and wake_ let stop() end open event
 * streams without waiting out their poll.
 */
#include "web/web_console.h"

#include <httplib.h>

#include <chrono>

#include "core/error.h"
#include "core/net_address.h"
#include "log/log_manager.h"
#include "rpc/stream.h"
#include "web/console_log.h"
#include "web/console_settings.h"
#include "web/console_login.h"
#include "web/json_text.h"
#include "web/static_files.h"

namespace quill::web {
namespace {

using httplib::Request;
using httplib::Response;

// Upper bound on a request body; the library refuses larger payloads before any handler runs.
constexpr size_t kMaxRequestBody = 64 * 1024;
// Seconds a read or write may stall, and seconds an idle keep-alive connection stays open.
constexpr int kIoTimeoutSeconds = 10;
constexpr int kKeepAliveSeconds = 5;
// How often an event stream looks at the state, and how long it stays
// silent before a comment keeps proxies from closing it.
constexpr std::chrono::milliseconds kEventPoll{250};
constexpr std::chrono::seconds kEventKeepAlive{15};

// Splits the Cookie header on ';', strips leading spaces from each item and returns the value of
// the first item named exactly name, or empty. For example, with name quill_session, "a=1;
// quill_session=xyz" gives "xyz", while "quill_sessionX=1" is passed over.
std::string cookieValue(const Request& req, const std::string& name) {
  std::string header = req.get_header_value("Cookie");
  size_t pos = 0;
  while (pos < header.size()) {
    size_t end = header.find(';', pos);
    if (end == std::string::npos) end = header.size();
    std::string item = header.substr(pos, end - pos);
    size_t first = item.find_first_not_of(' ');
    if (first != std::string::npos) item.erase(0, first);
    // The size test guarantees item[name.size()] exists and that the value may be empty only after
    // a '='.
    if (item.size() > name.size() && item.compare(0, name.size(), name) == 0 && item[name.size()] == '=')
      return item.substr(name.size() + 1);
    pos = end + 1;
  }
  return {};
}

void sendJson(Response& res, int status, const std::string& json) {
  res.status = status;
  res.set_content(json, "application/json; charset=utf-8");
}

// Errors are answered as {"error":...} with an optional message; for example, sendError(res, 401,
// "login") writes {"error":"login"}.
void sendError(Response& res, int status, const std::string& error, const std::string& message = {}) {
  JsonWriter w;
  w.beginObject().key("error").value(error);
  if (!message.empty()) w.key("message").value(message);
  w.endObject();
  sendJson(res, status, w.text());
}

// The JSON has the shape {"ok":...,"code":...,"message":...}. Callers answer it with status 200
// even when the action failed, so the page reads ok.
std::string resultJson(const ActionResult& r) {
  JsonWriter w;
  w.beginObject().key("ok").value(!r.failed).key("code").value(r.code).key("message").value(r.message).endObject();
  return w.text();
}

// Accepts only text that std::stol consumes whole and that fits int32_t; 11 characters are enough
// for "-2147483648". For example, "12x" fails because used is 2, not 3. "99999999999" is cut off
// by the length check. stol's exceptions for non-numbers or overflow become false.
bool parseInt(const std::string& text, int32_t& out) {
  if (text.empty() || text.size() > 11) return false;
  try {
    size_t used = 0;
    long v = std::stol(text, &used);
    if (used != text.size() || v < INT32_MIN || v > INT32_MAX) return false;
    out = static_cast<int32_t>(v);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

std::string consoleTag(const std::string& login, const std::string& peer) {
  return "web " + login + " (" + peer + ")";
}

}  // namespace

WebConsole::WebConsole(ServerContext& context, WebConsoleOptions options)
    : context_(context),
      options_(std::move(options)),
      actions_(context),
      sessions_(options_.clock),
      lockout_(options_.clock) {}

WebConsole::~WebConsole() { stop(); }

void WebConsole::build() {
  const WebSettings& settings = options_.settings;
  if (settings.tls()) {
    // Checked first, so that a bad file is named in the error.
    rpc::TlsContext::forServer(settings.certFile, settings.keyFile);
    std::string failure;
    // The library calls this callback to configure its SSL_CTX. An exception must not leave it, so
    // the message is kept in failure and false is returned. That makes is_valid() false, and the
    // failure is thrown below as QuillError.
    auto server = std::make_unique<httplib::SSLServer>([&](SSL_CTX& ctx) {
      try {
        rpc::configureServerTls(&ctx, settings.certFile, settings.keyFile);
        return true;
      } catch (const std::exception& e) {
        failure = e.what();
        return false;
      }
    });
    if (!server->is_valid()) throw QuillError("web console TLS: " + failure);
    server_ = std::move(server);
  } else {
    server_ = std::make_unique<httplib::Server>();
  }
  // An RPCAllow that is empty or only spaces and tabs falls back to kDefaultAllowedNetworks.
  NetworkList allowed = NetworkList::parse(settings.allow.find_first_not_of(" \t") == std::string::npos
                                               ? std::string(kDefaultAllowedNetworks)
                                               : settings.allow);
  httplib::Server& svr = *server_;
  // Each pool has kThreads workers. An open event stream occupies one, so at most kMaxEventStreams
  // (6) of the 12 are tied up by streams and the rest still serve requests.
  svr.new_task_queue = [] { return new httplib::ThreadPool(kThreads); };
  svr.set_payload_max_length(kMaxRequestBody);
  svr.set_read_timeout(kIoTimeoutSeconds);
  svr.set_write_timeout(kIoTimeoutSeconds);
  svr.set_keep_alive_timeout(kKeepAliveSeconds);
  // Sent on every answer: no content sniffing, no framing, resources only from this origin, no
  // referrer and no caching.
  svr.set_default_headers({{"X-Content-Type-Options", "nosniff"},
                           {"X-Frame-Options", "DENY"},
                           {"Content-Security-Policy", "default-src 'self'; frame-ancestors 'none'"},
                           {"Referrer-Policy", "no-referrer"},
                           {"Cache-Control", "no-store"}});

  // Runs before routing, so a peer outside the allowed networks gets 403 on every path, /healthz
  // included, and the connection is closed.
  svr.set_pre_routing_handler([allowed](const Request& req, Response& res) {
    if (allowed.contains(req.remote_addr)) return httplib::Server::HandlerResponse::Unhandled;
    writeServerLog(req.remote_addr, "web console: peer not in RPCAllow, refused");
    res.status = 403;
    res.set_header("Connection", "close");
    res.set_content("Forbidden\n", "text/plain; charset=utf-8");
    return httplib::Server::HandlerResponse::Handled;
  });
  // Any exception a handler lets out becomes a 500 {"error":"failed"} answer carrying its what()
  // text, or "internal error" for an exception not derived from std::exception.
  svr.set_exception_handler([](const Request&, Response& res, std::exception_ptr ep) {
    std::string message = "internal error";
    try {
      if (ep) std::rethrow_exception(ep);
    } catch (const std::exception& e) {
      message = e.what();
    } catch (...) {
    }
    sendError(res, 500, "failed", message);
  });

  // The session of a request, or an answer of refusal. A change also needs
  // the session's CSRF token.
  const bool secure = settings.tls();
  // Looks up the cookie's session with the timeout read afresh on each call; a missing or expired
  // session answers 401 "login". For a change, the X-CSRF-Token header must match the session's
  // token through sameSecret, or the answer is 403 "csrf" with a log line. Callers return as soon
  // as this yields nullopt, because the answer is already set.
  auto session = [this](const Request& req, Response& res, bool change) -> std::optional<ConsoleSession> {
    std::optional<ConsoleSession> s = sessions_.find(cookieValue(req, kSessionCookie), sessionTimeoutSetting());
    if (!s) {
      sendError(res, 401, "login");
      return std::nullopt;
    }
    if (change && !sameSecret(req.get_header_value(kCsrfHeader), s->csrfToken)) {
      writeServerLog(consoleTag(s->login, req.remote_addr), "web console: change without its CSRF token refused");
      sendError(res, 403, "csrf");
      return std::nullopt;
    }
    return s;
  };

  auto serveFile = [](const std::string& path, Response& res) {
    const StaticFile* file = findStaticFile(path);
    if (!file) {
      res.status = 404;
      res.set_content("Not found\n", "text/plain; charset=utf-8");
      return;
    }
    // The content type is copied into a std::string first because set_content takes a C string and
    // a string_view need not end in a null byte.
    res.set_content(std::string(file->body), std::string(file->contentType).c_str());
  };
  svr.Get("/", [serveFile](const Request&, Response& res) { serveFile("/index.html", res); });
  // Matches only a single path segment of letters, digits, '_' and '-' with one of five
  // extensions. For example, "/app.js" is served, while "/a/b.js" or "/x.js.map" never reach
  // findStaticFile.
  svr.Get(R"(/([A-Za-z0-9_-]+\.(html|css|js|png|svg)))",
          [serveFile](const Request& req, Response& res) { serveFile(req.path, res); });

  svr.Get("/healthz", [this](const Request&, Response& res) {
    bool stopping = stopping_;
    // Up means not stopping, and either there is no status source or it yields a snapshot.
    // Otherwise the 503 says "stopping" or "busy".
    bool up = !stopping && (!options_.status || options_.status().has_value());
    res.status = up ? 200 : 503;
    res.set_content(up ? "ok\n" : stopping ? "stopping\n" : "busy\n", "text/plain; charset=utf-8");
  });
  if (options_.metrics) {
    svr.Get("/metrics", [this](const Request&, Response& res) {
      res.set_content(options_.metrics(), "text/plain; version=0.0.4; charset=utf-8");
    });
  }

  // --- login ---
  svr.Post("/api/login", [this, secure](const Request& req, Response& res) {
    std::string login = req.get_param_value("login");
    std::string password = req.get_param_value("password");
    const std::string& peer = req.remote_addr;
    // A locked login and peer pair is refused before the password is checked, and these attempts
    // are not passed to failed().
    if (lockout_.locked(login, peer)) {
      writeServerLog(consoleTag(login, peer), "web console: login refused, locked out after repeated failures");
      sendError(res, 429, "locked");
      return;
    }
    std::string detail;
    LoginVerdict verdict = checkConsoleLogin(login, password, &detail);
    // Unavailable means the login could not be checked. It answers 503 and does not count toward
    // lockout.
    if (verdict == LoginVerdict::Unavailable) {
      writeServerLog(consoleTag(login, peer), "web console: login not checked: " + detail);
      sendError(res, 503, "unavailable", detail);
      return;
    }
    // A wrong password and a login without the role both count. failed() reports whether this very
    // failure locked the pair, which gets its own log line.
    if (verdict != LoginVerdict::Admitted) {
      bool nowLocked = lockout_.failed(login, peer);
      writeServerLog(consoleTag(login, peer), verdict == LoginVerdict::NotAllowed
                                                  ? "web console: login refused, not a sysadmin"
                                                  : "web console: login refused, wrong login or password");
      if (nowLocked) writeServerLog(consoleTag(login, peer), "web console: locked out after repeated failures");
      sendError(res, 401, verdict == LoginVerdict::NotAllowed ? "role" : "refused");
      return;
    }
    // The cookie carries only the session id. The CSRF token goes back in the body, for the page
    // to send in X-CSRF-Token on changes.
    lockout_.succeeded(login, peer);
    ConsoleSession s = sessions_.open(login, peer);
    writeServerLog(consoleTag(login, peer), "web console: logged in");
    // For example, "quill_session=<id>; Path=/; HttpOnly; SameSite=Strict", plus "; Secure" under
    // TLS.
    std::string cookie = std::string(kSessionCookie) + "=" + s.id + "; Path=/; HttpOnly; SameSite=Strict";
    if (secure) cookie += "; Secure";
    res.set_header("Set-Cookie", cookie);
    JsonWriter w;
    w.beginObject().key("login").value(s.login).key("csrf").value(s.csrfToken).endObject();
    sendJson(res, 200, w.text());
  });
  svr.Post("/api/logout", [this, session, secure](const Request& req, Response& res) {
    // Logging out is a change, so it needs the CSRF token too. The answering cookie is empty with
    // Max-Age=0, so the browser drops it.
    std::optional<ConsoleSession> s = session(req, res, true);
    if (!s) return;
    sessions_.close(s->id);
    writeServerLog(consoleTag(s->login, req.remote_addr), "web console: logged out");
    std::string cookie = std::string(kSessionCookie) + "=; Path=/; Max-Age=0; HttpOnly; SameSite=Strict";
    if (secure) cookie += "; Secure";
    res.set_header("Set-Cookie", cookie);
    sendJson(res, 200, "{\"ok\":true}");
  });
  // Returns the login and CSRF token of the cookie's session, so a page that holds only the cookie
  // can get the token again.
  svr.Get("/api/session", [session](const Request& req, Response& res) {
    std::optional<ConsoleSession> s = session(req, res, false);
    if (!s) return;
    JsonWriter w;
    w.beginObject().key("login").value(s->login).key("csrf").value(s->csrfToken).endObject();
    sendJson(res, 200, w.text());
  });

  // --- status ---
  auto statusText = [this]() -> std::optional<std::string> {
    // No status source and no snapshot both give nullopt. /api/status answers that with 503
    // "stopping", and an event stream ends on it.
    if (!options_.status) return std::nullopt;
    std::optional<StatusSnapshot> snapshot = options_.status();
    if (!snapshot) return std::nullopt;
    return statusJson(*snapshot, port_, options_.settings.tls());
  };
  svr.Get("/api/status", [session, statusText](const Request& req, Response& res) {
    if (!session(req, res, false)) return;
    std::optional<std::string> text = statusText();
    if (!text) return sendError(res, 503, "stopping");
    sendJson(res, 200, *text);
  });
  svr.Get("/api/events", [this, session, statusText](const Request& req, Response& res) {
    std::optional<ConsoleSession> s = session(req, res, false);
    if (!s) return;
    // The counter is raised first and lowered again on refusal, so requests racing for the last
    // slot cannot both get in. For example, with 6 open, a seventh makes it 7, is undone to 6 and
    // gets 503 "busy".
    if (++eventStreams_ > kMaxEventStreams) {
      --eventStreams_;
      return sendError(res, 503, "busy");
    }
    struct Stream {
      std::string last;
      std::chrono::steady_clock::time_point lastWrite = std::chrono::steady_clock::now();
    };
    // The state lives in a shared_ptr so that it outlives this handler. The provider lambda is
    // called repeatedly on the worker thread until it returns false.
    auto state = std::make_shared<Stream>();
    // Only the id is kept, so each call looks the session up again and the stream ends once the
    // session is closed or expires.
    std::string id = s->id;
    res.set_header("X-Accel-Buffering", "no");
    res.set_chunked_content_provider(
        "text/event-stream",
        [this, state, id, statusText](size_t, httplib::DataSink& sink) {
          if (stopping_) return false;
          // The stream ends with the session; it does not keep it alive.
          if (!sessions_.find(id, sessionTimeoutSetting(), false)) return false;
          std::optional<std::string> text = statusText();
          if (!text) return false;
          auto now = std::chrono::steady_clock::now();
          std::string out;
          // Writes a status event only when the JSON differs from the last one sent. Otherwise,
          // after 15 s of silence, it writes a comment line: a change at t=0 followed by nothing
          // gives a keep-alive at about t=15 s.
          if (*text != state->last) {
            state->last = *text;
            out = "event: status\ndata: " + *text + "\n\n";
          } else if (now - state->lastWrite >= kEventKeepAlive) {
            out = ": keep-alive\n\n";
          }
          if (!out.empty()) {
            state->lastWrite = now;
            // A failed write ends the stream.
            return sink.write(out.data(), out.size());
          }
          // With nothing to send, it waits up to kEventPoll. stop() sets stopping_ under this same
          // mutex before notifying, so the wake cannot fall between the predicate check and the
          // wait.
          std::unique_lock lock(wakeMutex_);
          wake_.wait_for(lock, kEventPoll, [this] { return stopping_.load(); });
          return !stopping_;
        },
        [this](bool) { --eventStreams_; });
  });

  // --- account sets ---
  svr.Get("/api/accounts", [this, session](const Request& req, Response& res) {
    if (!session(req, res, false)) return;
    JsonWriter w;
    w.beginObject().key("accounts").beginArray();
    for (const AccountSet& a : actions_.accountSets())
      w.beginObject().key("order").value(a.order).key("dbname").value(a.database).key("fullname").value(a.fullName).endObject();
    w.endArray().endObject();
    sendJson(res, 200, w.text());
  });
  svr.Post("/api/accounts/create", [this, session](const Request& req, Response& res) {
    std::optional<ConsoleSession> s = session(req, res, true);
    if (!s) return;
    int32_t isDemo = 0;
    // template must be exactly 0 or 1; anything else, a missing parameter included, is a 400.
    if (!parseInt(req.get_param_value("template"), isDemo) || (isDemo != 0 && isDemo != 1))
      return sendError(res, 400, "template");
    sendJson(res, 200,
             resultJson(actions_.createAccountSet(consoleTag(s->login, req.remote_addr), req.get_param_value("dbname"),
                                                  req.get_param_value("fullname"), isDemo)));
  });
  svr.Post("/api/accounts/delete", [this, session](const Request& req, Response& res) {
    std::optional<ConsoleSession> s = session(req, res, true);
    if (!s) return;
    int32_t order = 0;
    // A missing or non-numeric order is refused before deleteAccountSet is called; dbname goes
    // along unchecked here.
    if (!parseInt(req.get_param_value("order"), order)) return sendError(res, 400, "order");
    sendJson(res, 200,
             resultJson(actions_.deleteAccountSet(consoleTag(s->login, req.remote_addr), order,
                                                  req.get_param_value("dbname"))));
  });

  // --- backups ---
  svr.Get("/api/backups", [this, session](const Request& req, Response& res) {
    if (!session(req, res, false)) return;
    JsonWriter w;
    w.beginObject().key("backups").beginArray();
    for (const maintenance::BackupEntry& e : actions_.backups())
      w.beginObject()
          .key("database").value(e.databaseName)
          .key("name").value(e.ztName)
          .key("file").value(e.backupName)
          .key("date").value(e.date)
          .endObject();
    w.endArray().endObject();
    sendJson(res, 200, w.text());
  });
  svr.Post("/api/backups/create", [this, session](const Request& req, Response& res) {
    std::optional<ConsoleSession> s = session(req, res, true);
    if (!s) return;
    // The form fields pass through as they are, and the action decides whether they are
    // acceptable; its result is answered with status 200.
    sendJson(res, 200,
             resultJson(actions_.backUp(consoleTag(s->login, req.remote_addr), req.get_param_value("dbname"),
                                        req.get_param_value("file"), req.get_param_value("fullname"))));
  });
  svr.Post("/api/backups/restore", [this, session](const Request& req, Response& res) {
    std::optional<ConsoleSession> s = session(req, res, true);
    if (!s) return;
    sendJson(res, 200,
             resultJson(actions_.restore(consoleTag(s->login, req.remote_addr), req.get_param_value("dbname"),
                                         req.get_param_value("file"))));
  });
  svr.Post("/api/backups/forget", [this, session](const Request& req, Response& res) {
    std::optional<ConsoleSession> s = session(req, res, true);
    if (!s) return;
    sendJson(res, 200,
             resultJson(actions_.forgetBackup(consoleTag(s->login, req.remote_addr), req.get_param_value("file"))));
  });

  // --- upgrade runs ---
  svr.Get("/api/upgrades", [this, session](const Request& req, Response& res) {
    if (!session(req, res, false)) return;
    JsonWriter w;
    w.beginObject().key("scripts").beginArray();
    for (const std::string& name : actions_.upgradeScripts()) w.value(name);
    w.endArray().key("runs").beginArray();
    for (const UpgradeRun& r : actions_.upgradeRuns())
      w.beginObject()
          .key("index").value(r.index)
          .key("dbname").value(r.database)
          .key("scripts").value(r.scripts)
          .key("position").value(r.position)
          .key("total").value(r.total)
          .key("status").value(r.status)
          .key("message").value(r.message)
          .endObject();
    w.endArray().endObject();
    sendJson(res, 200, w.text());
  });
  svr.Post("/api/upgrades/start", [this, session](const Request& req, Response& res) {
    std::optional<ConsoleSession> s = session(req, res, true);
    if (!s) return;
    sendJson(res, 200,
             resultJson(actions_.startUpgrade(consoleTag(s->login, req.remote_addr), req.get_param_value("dbname"),
                                              req.get_param_value("scripts"))));
  });

  // --- settings that may change while the server runs ---
  svr.Get("/api/settings", [session](const Request& req, Response& res) {
    if (!session(req, res, false)) return;
    JsonWriter w;
    w.beginObject().key("settings").beginArray();
    for (const RuntimeSetting& r : runtimeSettings())
      w.beginObject().key("key").value(r.key).key("value").value(r.value).endObject();
    w.endArray().endObject();
    sendJson(res, 200, w.text());
  });
  svr.Post("/api/settings", [session](const Request& req, Response& res) {
    std::optional<ConsoleSession> s = session(req, res, true);
    if (!s) return;
    std::string key = req.get_param_value("key");
    std::string value = req.get_param_value("value");
    // An empty refusal means the change was applied. The log records either the key and new value
    // or the reason for refusal, and a refusal answers 400.
    std::string refusal = changeRuntimeSetting(key, value);
    writeServerLog(consoleTag(s->login, req.remote_addr),
                   refusal.empty() ? "setting " + key + "=" + value : "setting " + key + " refused: " + refusal);
    JsonWriter w;
    w.beginObject().key("ok").value(refusal.empty()).key("message").value(refusal).endObject();
    sendJson(res, refusal.empty() ? 200 : 400, w.text());
  });

  // --- the day's log ---
  svr.Get("/api/log", [session](const Request& req, Response& res) {
    if (!session(req, res, false)) return;
    LogView view = readLog(todayLogPath(), req.get_param_value("filter"));
    JsonWriter w;
    w.beginObject().key("file").value(todayLogName()).key("cut").value(view.cut).key("lines").beginArray();
    for (const std::string& line : view.lines) w.value(line);
    w.endArray().endObject();
    sendJson(res, 200, w.text());
  });
  svr.Get("/api/log/download", [session](const Request& req, Response& res) {
    if (!session(req, res, false)) return;
    std::string path = todayLogPath();
    std::string name = todayLogName();
    res.set_header("Content-Disposition", "attachment; filename=\"" + name + "\"");
    // The log is streamed in pieces rather than loaded whole. The provider runs once, writing
    // everything through streamLog, then calls done().
    res.set_chunked_content_provider("text/plain; charset=utf-8", [path](size_t, httplib::DataSink& sink) {
      streamLog(path, [&](const std::string& piece) { return sink.write(piece.data(), piece.size()); });
      sink.done();
      return true;
    });
  });
}

void WebConsole::serve(int port) {
  // port_ is set before the loop starts, so statusJson reports the bound port, including the free
  // one chosen by startOnAnyPort.
  port_ = static_cast<uint16_t>(port);
  // listen_after_bind runs the accept loop on thread_ until server_->stop().
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // A stop() before the loop runs would miss it: wait until it does.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Polls every 2 ms for at most 10 seconds; after that serve returns whether or not the loop is
  // running.
  while (!server_->is_running() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

void WebConsole::start() {
  build();
  const WebSettings& settings = options_.settings;
  // build() runs first, so TLS and allow-list errors are thrown before any port is bound.
  if (!server_->bind_to_port(settings.bindAddress, settings.port))
    throw QuillError("web console: cannot listen on " + settings.bindAddress + " port " +
                     std::to_string(settings.port));
  serve(settings.port);
}

void WebConsole::startOnAnyPort() {
  build();
  // The chosen port comes back, or a value of 0 or less when binding fails.
  int port = server_->bind_to_any_port(options_.settings.bindAddress);
  if (port <= 0) throw QuillError("web console: cannot listen on " + options_.settings.bindAddress);
  serve(port);
}

void WebConsole::stop() {
  // Does nothing before build() or after an earlier stop(), since server_ is reset at the end; the
  // destructor calls this too.
  if (!server_) return;
  {
    // stopping_ is set under wakeMutex_ and then every waiting event stream is woken, so each
    // returns false at once instead of after its poll.
    std::lock_guard lock(wakeMutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  server_->stop();
  if (thread_.joinable()) thread_.join();
  // With server_ reset, a later stop() returns at once.
  server_.reset();
}

}  // namespace quill::web
