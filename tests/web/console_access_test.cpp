// The console's door over loopback: who may log in, the session cookie and
// its flags, CSRF on changes, the lock-out, expired sessions, RPCAllow,
// TLS, and the log lines that say so without the password.

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>

#include "log/log_manager.h"
#include "tests/server/connection_fixture.h"
#include "tests/tls_files.h"
#include "web/web_settings.h"
#include "tests/web/console_client.h"
#include "web/web_console.h"

namespace quill::web::testing {
namespace {

using quill::testing::kTestPassword;

// No console is started here; each test calls start with its own settings.
class ConsoleAccessTest : public quill::testing::ConnectionFixture {
 protected:
  ConsoleAccessTest() : ConnectionFixture(std::vector<std::string>{}) {}

  void SetUp() override {
    // A login without the sysadmin role, used by the refusal cases.
    home_.run("CREATE LOGIN clerk WITH PASSWORD = 'Clerk-pw-1'");
    // A log manager writing under the home's softlog is installed for each test; TearDown removes
    // it only after the console is gone, so the console's last lines still have a manager.
    TLogManager::install(std::make_shared<TLogManager>(home_.path() + "/softlog/", ""));
  }
  void TearDown() override {
    console_.reset();
    TLogManager::install(nullptr);
  }

  // Any earlier console is replaced; the new one uses the fake clock below and takes any free
  // port.
  WebConsole& start(WebSettings settings = {}) {
    WebConsoleOptions options;
    options.settings = std::move(settings);
    // The clock reads now_ as seconds after the steady clock's epoch, so tests move time by adding
    // to now_ rather than waiting.
    options.clock = [this] { return std::chrono::steady_clock::time_point(std::chrono::seconds(now_.load())); };
    console_ = std::make_unique<WebConsole>(context_, std::move(options));
    console_->startOnAnyPort();
    return *console_;
  }

  std::string logText() {
    TLogManager::install(std::make_shared<TLogManager>(home_.path() + "/softlog/", ""));  // flushes and reopens
    std::string text;
    // Every file in softlog is read, so a line is found whichever file it went to.
    for (const auto& e : std::filesystem::directory_iterator(home_.path() + "/softlog")) {
      std::ifstream in(e.path());
      std::stringstream s;
      s << in.rdbuf();
      text += s.str();
    }
    return text;
  }

  // Atomic because the console's threads read it through the clock while the test thread advances
  // it.
  std::atomic<long long> now_{1000000};
  std::unique_ptr<WebConsole> console_;
};

TEST_F(ConsoleAccessTest, OnlyASysadminLoginOfTheInstanceGetsASession) {
  start();
  struct Case {
    const char* login;
    const char* password;
    int status;
  } cases[] = {
      {"sa", kTestPassword, 200},
      {"SA", kTestPassword, 200},        // logins ignore letter case, as the engine's do
      {"sa", "test-pw-1", 401},          // passwords do not
      {"sa", "", 401},
      {"nobody", kTestPassword, 401},
      {"clerk", "Clerk-pw-1", 401},      // a good login without sysadmin
  };
  // A new client for each case, so no cookie carries over between cases.
  for (const Case& c : cases) {
    ConsoleClient client(console_->port());
    EXPECT_EQ(client.login(c.login, c.password), c.status) << c.login << " / " << c.password;
    httplib::Result r = client.get("/api/status");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status == 200 ? 503 : 401) << c.login;  // no status source: the loop has ended
  }
  // Even the refused clerk's reply body holds a "role" field.
  ConsoleClient clerk(console_->port());
  clerk.login("clerk", "Clerk-pw-1");
  EXPECT_NE(clerk.lastBody.find("\"role\""), std::string::npos) << clerk.lastBody;
  EXPECT_NE(logText().find("web clerk (127.0.0.1)#web console: login refused, not a sysadmin"), std::string::npos);
}

TEST_F(ConsoleAccessTest, TheSessionCookieIsHttpOnlyStrictAndRandom) {
  start();
  ConsoleClient a(console_->port()), b(console_->port());
  ASSERT_EQ(a.login("sa", kTestPassword), 200);
  ASSERT_EQ(b.login("sa", kTestPassword), 200);
  EXPECT_NE(a.lastSetCookie.find("; HttpOnly"), std::string::npos) << a.lastSetCookie;
  EXPECT_NE(a.lastSetCookie.find("; SameSite=Strict"), std::string::npos);
  EXPECT_EQ(a.lastSetCookie.find("Secure"), std::string::npos);  // plain HTTP
  // Cookie and token are 64 characters each, differ between the two sessions and differ from each
  // other.
  EXPECT_EQ(a.cookie.size(), 64u);
  EXPECT_EQ(a.csrf.size(), 64u);
  EXPECT_NE(a.cookie, b.cookie);
  EXPECT_NE(a.csrf, b.csrf);
  EXPECT_NE(a.cookie, a.csrf);

  // Logging out ends the session for good.
  ASSERT_EQ(a.post("/api/logout", {})->status, 200);
  EXPECT_EQ(a.get("/api/session")->status, 401);
  // Logging out a ends only a's session; b's still works.
  EXPECT_EQ(b.get("/api/session")->status, 200);
}

TEST_F(ConsoleAccessTest, EveryChangeWantsTheSessionsCsrfToken) {
  start();
  ConsoleClient a(console_->port()), b(console_->port());
  ASSERT_EQ(a.login("sa", kTestPassword), 200);
  ASSERT_EQ(b.login("sa", kTestPassword), 200);
  // Logout is listed too: it is a change and needs the token like the rest.
  const char* changes[] = {"/api/accounts/create", "/api/accounts/delete", "/api/backups/create",
                           "/api/backups/restore",  "/api/backups/forget",  "/api/upgrades/start",
                           "/api/settings",         "/api/logout"};
  for (const char* path : changes) {
    // The false argument sends no token; the params cover the fields the different endpoints read.
    httplib::Result none = a.post(path, {{"dbname", "x"}, {"file", "x"}, {"order", "1"}, {"template", "0"}}, false);
    ASSERT_TRUE(none) << path;
    EXPECT_EQ(none->status, 403) << path;
    EXPECT_NE(none->body.find("csrf"), std::string::npos) << path;
    // Another session's token is no token.
    httplib::Headers other = a.headers(false);
    other.emplace(kCsrfHeader, b.csrf);
    httplib::Result foreign = a.raw().Post(path, other, httplib::Params{{"file", "x"}});
    ASSERT_TRUE(foreign);
    EXPECT_EQ(foreign->status, 403) << path;
  }
  // Nothing was changed: the session still lives and no backup was forgotten.
  EXPECT_EQ(a.get("/api/session")->status, 200);
  EXPECT_NE(logText().find("change without its CSRF token refused"), std::string::npos);
}

TEST_F(ConsoleAccessTest, RepeatedFailuresLockTheLoginAndTheAddressOut) {
  start();
  ConsoleClient client(console_->port());
  // kMaxFailures wrong passwords in a row, each refused with 401.
  for (int i = 1; i <= LoginLockout::kMaxFailures; ++i)
    EXPECT_EQ(client.login("sa", "wrong-" + std::to_string(i)), 401) << i;
  // Locked: even the right password is not tried.
  EXPECT_EQ(client.login("sa", kTestPassword), 429);
  EXPECT_EQ(client.login("other", kTestPassword), 429);  // the address is locked too
  // The clock moves one second past kLockDuration, after which the right password works again: the
  // lock ends by the clock alone.
  now_ += std::chrono::duration_cast<std::chrono::seconds>(LoginLockout::kLockDuration).count() + 1;
  EXPECT_EQ(client.login("sa", kTestPassword), 200);

  std::string log = logText();
  EXPECT_NE(log.find("login refused, wrong login or password"), std::string::npos);
  EXPECT_NE(log.find("locked out after repeated failures"), std::string::npos);
  EXPECT_NE(log.find("web sa (127.0.0.1)#web console: logged in"), std::string::npos);
  // Neither a wrong password nor the right one appears in the log.
  EXPECT_EQ(log.find("wrong-1"), std::string::npos);
  EXPECT_EQ(log.find(kTestPassword), std::string::npos);
}

TEST_F(ConsoleAccessTest, ASessionUnusedForTheTimeoutIsGone) {
  start();
  ConsoleClient client(console_->port());
  ASSERT_EQ(client.login("sa", kTestPassword), 200);
  // Each request comes one second before the timeout and renews it, so the session outlives twice
  // the timeout; a full timeout of silence then ends it, for changes as well.
  now_ += kDefaultSessionTimeout - 1;
  EXPECT_EQ(client.get("/api/session")->status, 200);  // a request renews it
  now_ += kDefaultSessionTimeout - 1;
  EXPECT_EQ(client.get("/api/session")->status, 200);
  now_ += kDefaultSessionTimeout;
  EXPECT_EQ(client.get("/api/session")->status, 401);
  EXPECT_EQ(client.post("/api/backups/forget", {{"file", "x"}})->status, 401);

  // The timeout is read at each request.
  setConfig(kKeyWebSessionTimeout, "5");
  // A new login after the timeout is set to 5 s; 6 seconds of silence then end the session.
  ASSERT_EQ(client.login("sa", kTestPassword), 200);
  now_ += 6;
  EXPECT_EQ(client.get("/api/session")->status, 401);
}

TEST_F(ConsoleAccessTest, PeersOutsideRPCAllowAreRefusedAndLogged) {
  struct Case {
    const char* allow;
    int status;
  } cases[] = {{"10.0.0.0/8, 192.168.0.0/16", 403}, {"127.0.0.1", 200}, {"", 200}, {"::1, 127.0.0.0/8", 200}};
  for (const Case& c : cases) {
    WebSettings settings;
    settings.allow = c.allow;
    start(settings);
    ConsoleClient client(console_->port());
    httplib::Result r = client.get("/healthz");
    ASSERT_TRUE(r) << c.allow;
    EXPECT_EQ(r->status, c.status) << c.allow;
    if (c.status == 403) {
      // A refused peer cannot even log in: 403 rather than 401.
      EXPECT_EQ(client.login("sa", kTestPassword), 403);
    }
    console_.reset();
  }
  EXPECT_NE(logText().find("127.0.0.1#web console: peer not in RPCAllow, refused"), std::string::npos);

  WebSettings bad;
  bad.allow = "10.0.0.0/8, nonsense";
  // One bad entry makes startOnAnyPort throw QuillError instead of skipping that entry.
  console_ = std::make_unique<WebConsole>(context_, WebConsoleOptions{bad, {}, {}});
  EXPECT_THROW(console_->startOnAnyPort(), QuillError);
}

TEST_F(ConsoleAccessTest, UnderTlsTheCookieIsSecureAndPlainHttpGetsNothing) {
  quill::testing::TlsFiles tls;
  WebSettings settings;
  settings.certFile = tls.cert;
  settings.keyFile = tls.key;
  start(settings);
  // The true argument makes this a TLS client.
  ConsoleClient client(console_->port(), true);
  ASSERT_EQ(client.login("sa", kTestPassword), 200);
  EXPECT_NE(client.lastSetCookie.find("; Secure"), std::string::npos) << client.lastSetCookie;
  EXPECT_EQ(client.get("/api/session")->status, 200);

  ConsoleClient plain(console_->port());
  httplib::Result r = plain.get("/healthz");
  // Plain HTTP to the TLS port gets either no response or a status other than 200.
  EXPECT_TRUE(!r || r->status != 200);

  WebSettings missing = settings;
  missing.keyFile = home_.path() + "/no-such.key";
  // A missing key file is found when the console starts, not at the first request.
  WebConsole broken(context_, WebConsoleOptions{missing, {}, {}});
  EXPECT_THROW(broken.startOnAnyPort(), QuillError);
}

TEST_F(ConsoleAccessTest, OnlyTheRuntimeSettingsChangeAndByTheSetCommandsRules) {
  start();
  ConsoleClient client(console_->port());
  ASSERT_EQ(client.login("sa", kTestPassword), 200);
  // The cases run in order on top of this 30, so each stored value follows the one before it: "45"
  // stores 45, "0060" stores 60, and "2001" and the CRLF value are refused and leave 60.
  setConfig(kKeyCommandTimeout, "30");
  struct Case {
    const char* key;
    const char* value;
    int status;
    const char* stored;  // what CONFIG.INI holds afterwards
  } cases[] = {
      {"COMMANDTIMEOUT", "45", 200, "45"},
      {"commandtimeout", "0060", 200, "60"},
      {"COMMANDTIMEOUT", "2001", 400, "60"},
      {"COMMANDTIMEOUT", "6\r\nLoginName=x", 400, "60"},
      {"AUTOCONNECT", "2", 400, ""},
      {"AUTOCONNECT", "1", 200, "1"},
      {"DirectoryPort", "0", 400, ""},
      {"WebSessionTimeout", "0", 400, ""},
      {"WebSessionTimeout", "600", 200, "600"},
      {"LoginName", "intruder", 400, "sa"},        // the connection goes with a password: not here
      {"DBServerName", "elsewhere", 400, "127.0.0.1"},
      {"DBPassword", "x", 400, ""},
  };
  // AUTOCONNECT, DirectoryPort and DBPassword were never set, so a refusal leaves them empty;
  // LoginName stays "sa" and DBServerName stays 127.0.0.1.
  for (const Case& c : cases) {
    httplib::Result r = client.post("/api/settings", {{"key", c.key}, {"value", c.value}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status) << c.key << "=" << c.value << ": " << r->body;
    EXPECT_EQ(readConfigKey(c.key), c.stored) << c.key;
  }
  // The listing shows the stored value 60 and does not name LoginName at all.
  std::string list = client.get("/api/settings")->body;
  EXPECT_NE(list.find("{\"key\":\"COMMANDTIMEOUT\",\"value\":\"60\"}"), std::string::npos) << list;
  EXPECT_EQ(list.find("LoginName"), std::string::npos);
  // The log names the login, the address and the accepted change.
  EXPECT_NE(logText().find("web sa (127.0.0.1)#setting COMMANDTIMEOUT=45"), std::string::npos);
}

TEST_F(ConsoleAccessTest, PagesComeFromTheBinaryAndHealthzNeedsNoLogin) {
  start();
  ConsoleClient client(console_->port());
  struct Case {
    const char* path;
    int status;
    const char* type;
    const char* contains;
  } cases[] = {
      {"/", 200, "text/html; charset=utf-8", "当前连接列表"},
      {"/index.html", 200, "text/html; charset=utf-8", "<script src=\"/console.js\""},
      {"/console.js", 200, "text/javascript; charset=utf-8", "EventSource"},
      {"/console.css", 200, "text/css; charset=utf-8", "body"},
      {"/healthz", 200, "text/plain; charset=utf-8", "ok"},
      {"/nothing.js", 404, "", ""},
      {"/../CONFIG.INI", 404, "", ""},
      {"/api/accounts", 401, "application/json; charset=utf-8", "login"},
      {"/api/log", 401, "application/json; charset=utf-8", "login"},
      {"/api/log/download", 401, "application/json; charset=utf-8", "login"},
      {"/api/events", 401, "application/json; charset=utf-8", "login"},
  };
  for (const Case& c : cases) {
    httplib::Result r = client.get(c.path);
    ASSERT_TRUE(r) << c.path;
    EXPECT_EQ(r->status, c.status) << c.path;
    // 404 replies, including the /../CONFIG.INI path, skip the header and body checks.
    if (c.status == 404) continue;
    EXPECT_EQ(r->get_header_value("Content-Type"), c.type) << c.path;
    EXPECT_NE(r->body.find(c.contains), std::string::npos) << c.path;
    // Every other reply, the 401s included, carries nosniff and a CSP that starts from default-src
    // 'self'.
    EXPECT_EQ(r->get_header_value("X-Content-Type-Options"), "nosniff") << c.path;
    EXPECT_NE(r->get_header_value("Content-Security-Policy").find("default-src 'self'"), std::string::npos);
  }
  // No page names anything outside this server.
  for (const char* path : {"/index.html", "/console.js", "/console.css"})
    EXPECT_EQ(client.get(path)->body.find("http"), std::string::npos) << path;
}

}  // namespace
}  // namespace quill::web::testing
