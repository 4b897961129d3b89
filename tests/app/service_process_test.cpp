// quillfzs as an operator runs it as a service: --help and --version, a
// start refused with one line for each setting or home it cannot use, the
// systemd notifications, SIGHUP, the operator's events on standard error,
// the metrics port, `$stats` and `quill health`.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <map>
#include <sstream>

#include "tests/app/server_fixture.h"
#include "tests/temp_dir.h"

namespace quill {
namespace {

using testing::ChildProcess;
using testing::ProcessResult;
using testing::runProcess;
using testing::runProcessWithInput;

// Uses ServerHomeTest as it stands: a fresh home whose CONFIG.INI has TDSPort=0, a private lock
// folder, and its helpers.
class ServiceProcessTest : public testing::ServerHomeTest {};

// Counts newline characters, so text whose last line has no newline counts one line short.
size_t lineCount(const std::string& text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')); }

// Each case asks one program for help or its version, with QUILL_HOME pointing at a folder that
// must never be created. Each must exit 0, print the expected text on standard output and leave
// standard error empty.
TEST(CommandLineHelpTest, HelpAndVersionGoToStandardOutput) {
  struct Case {
    const char* program;
    std::vector<std::string> args;
    const char* expected;
  };
  const Case cases[] = {
      {QUILLFZS_PATH, {"--help"}, "usage: quillfzs [--home DIR]"},
      {QUILLFZS_PATH, {"-h"}, "--metrics-port N"},
      {QUILLFZS_PATH, {"--version"}, "Build 5.4.1.666"},
      {QUILL_PATH, {"--help"}, "commands:"},
      {QUILL_PATH, {"--version"}, "quill Build 5.4.1.666"},
      {QUILL_PATH, {"call", "--help"}, "--raw"},
      {QUILL_PATH, {"sql", "--help"}, "-v NAME=VALUE"},
      {QUILL_PATH, {"health", "--help"}, "--timeout S"},
      {QUILL_PATH, {"admin", "--help"}, "password LOGIN"},
      {QUILL_PATH, {"typelib", "--help"}, "usage: quill typelib"},
      {QUILL_PATH, {"account", "--help"}, "--password-stdin"},
      {QUILL_PATH, {"backup", "--help"}, "quill backup restore [options] -d DB FILE"},
      {QUILL_PATH, {"upgrade", "--help"}, "--timeout  how long"},
  };
  testing::TempDir temp("help");
  const std::string& dir = temp.path();
  for (const Case& c : cases) {
    // Asking for help makes no home.
    auto r = runProcess(c.program, c.args, {{"QUILL_HOME", dir + "/home"}, {"QUILL_LOCK_DIR", dir}});
    EXPECT_EQ(r.exitStatus, 0) << c.args[0] << r.err;
    EXPECT_NE(r.out.find(c.expected), std::string::npos) << c.args[0] << ": " << r.out;
    EXPECT_EQ(r.err, "") << c.args[0];
  }
  // Checked after all the cases: none of them, the client's subcommands included, may create the
  // home.
  EXPECT_FALSE(std::filesystem::exists(dir + "/home"));
  // Wrong use still goes to standard error with status 2.
  auto wrong = runProcess(QUILLFZS_PATH, {"--no-such-option"});
  // Misuse exits with status 2, and the usage text then goes to standard error.
  EXPECT_EQ(wrong.exitStatus, 2);
  EXPECT_NE(wrong.err.find("usage: quillfzs"), std::string::npos);
  auto bare = runProcess(QUILL_PATH, {});
  EXPECT_EQ(bare.exitStatus, 2);
  EXPECT_NE(bare.err.find("commands:"), std::string::npos);
}

// Runs the run-server script from the source tree named by QUILL_TEST_SOURCE, with PATH cut down
// to the system folders. --help and --version must answer without preparing a home.
TEST(CommandLineHelpTest, RunServerHelpOnlyAsks) {
  const char* source = std::getenv("QUILL_TEST_SOURCE");
  if (!source) GTEST_SKIP() << "QUILL_TEST_SOURCE is not set (ctest sets it)";
  testing::TempDir temp("help");
  const std::string& dir = temp.path();
  for (const char* arg : {"--help", "--version"}) {
    auto r = runProcess("/bin/bash", {std::string(source) + "/scripts/run-server", arg},
                        {{"QUILL_HOME", dir + "/home"}, {"QUILL_LOCK_DIR", dir}, {"PATH", "/usr/bin:/bin"}});
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    // --help must print a usage line, and --version the server's name.
    EXPECT_NE(r.out.find(std::string(arg) == "--help" ? "usage:" : "quillfzs"), std::string::npos) << r.out;
  }
  // No home was prepared, nothing installed or built.
  EXPECT_FALSE(std::filesystem::exists(dir + "/home"));
}

// Each setting the server cannot use stops the start: status 78 and one
// line that names the file, the key and the value.
TEST_F(ServiceProcessTest, ASettingThatCannotBeUsedStopsTheStartWithOneLine) {
  // A readable file that is not a certificate: the checks that need TLSCert, TLSKey and
  // TLSClientCA together fail before its content is used.
  std::string readable = dir_.path() + "/cert.pem";
  std::ofstream(readable) << "not really a certificate";
  struct Case {
    std::string config;
    std::string expected;
  };
  // Every expected line begins with the file path, then the key=value as written.
  const std::string file = home_ + "/CONFIG.INI: ";
  const std::vector<Case> cases = {
      {"RPCPort=notaport", file + "RPCPort=notaport: not a whole number from 1 to 65535"},
      {"RPCPort=70000", file + "RPCPort=70000: not a whole number from 1 to 65535"},
      {"RPCMaxConnections=-5", file + "RPCMaxConnections=-5: not a whole number"},
      {"RPCFrameTimeout=0", file + "RPCFrameTimeout=0: not a whole number from 1 to 3600"},
      {"RPCAllow=10.0.0.0/33", file + "RPCAllow=10.0.0.0/33: "},
      {"TLSCert=" + readable, file + "TLSCert=" + readable + ": needs TLSKey too"},
      {"TLSKey=" + readable, file + "TLSKey=" + readable + ": needs TLSCert too"},
      {"TLSCert=" + dir_.path() + "/none.pem\r\nTLSKey=" + readable,
       file + "TLSCert=" + dir_.path() + "/none.pem: cannot be read: No such file or directory"},
      {"TLSClientCA=" + readable, file + "TLSClientCA=" + readable + ": needs TLSCert and TLSKey too"},
      {"DBEngine=oracle", file + "DBEngine=oracle: this build has a driver only for embedded"},
      {"CodePage=12345", file + "CodePage=12345: a code page this system cannot convert"},
      {"COMMANDTIMEOUT=abc", file + "COMMANDTIMEOUT=abc: not a whole number from 0 to 2000"},
      {"SSRPPort=-1", file + "SSRPPort=-1: not a whole number from 0 to 65535"},
      {"MetricsPort=99999", file + "MetricsPort=99999: not a whole number from 0 to 65535"},
      {"IdleTransactionTimeout=soon", file + "IdleTransactionTimeout=soon: not a whole number"},
      {"BackupFolders=" + dir_.path() + "/nowhere", file + "BackupFolders=" + dir_.path() + "/nowhere: " + dir_.path() + "/nowhere is not a folder"},
  };
  for (const Case& c : cases) {
    // rewriteConfig replaces the file each time and keeps TDSPort=0, so each case has just its one
    // bad line.
    rewriteConfig(c.config + "\r\n");
    auto r = runProcess(QUILLFZS_PATH, serverArgs(), env_);
    EXPECT_EQ(r.exitStatus, 78) << c.config << "\n" << r.err;
    // rfind with position 0 checks that the line starts with the prefix; together with a line
    // count of 1, the message is the whole of standard error.
    EXPECT_EQ(r.err.rfind("quillfzs: " + c.expected, 0), 0u) << c.config << "\n" << r.err;
    EXPECT_EQ(lineCount(r.err), 1u) << r.err;
  }
  // --tds-only reads the same settings.
  rewriteConfig("RPCPort=notaport\r\n");
  // The TDS-only start must refuse the same bad RPCPort.
  auto tdsOnly = runProcess(QUILLFZS_PATH, {"--tds-only", "--tds-port", "0", "--bind", "127.0.0.1"}, env_);
  EXPECT_EQ(tdsOnly.exitStatus, 78) << tdsOnly.err;
  // --set still mends a bad value.
  auto set = runProcess(QUILLFZS_PATH, {"--set", "COMMANDTIMEOUT=40"}, env_);
  EXPECT_EQ(set.exitStatus, 0) << set.err;
}

// With secrets.ini at mode 0644, the start is refused with one exact line that names the mode and
// the chmod to run, and none of the file's contents.
TEST_F(ServiceProcessTest, SecretsReadableByOthersAreRefused) {
  std::ofstream(home_ + "/secrets.ini") << "[SECRETS]\r\nDatabase=x\r\n";
  // chmod runs after the write, because the mode ofstream creates the file with depends on the
  // umask.
  chmod((home_ + "/secrets.ini").c_str(), 0644);
  auto r = runProcess(QUILLFZS_PATH, serverArgs(), env_);
  EXPECT_EQ(r.exitStatus, 78);
  EXPECT_EQ(r.err, "quillfzs: " + home_ + "/secrets.ini: mode 0644 lets other users read the passwords in it; chmod 600 " +
                       home_ + "/secrets.ini\n");
  EXPECT_EQ(r.err.find("Database=x"), std::string::npos);
}

TEST_F(ServiceProcessTest, AHomeThatCannotServeIsRefusedAtTheStart) {
  // Something that is no folder where the home should be.
  std::ofstream(dir_.path() + "/plainfile") << "x";
  // The test expects --home on the command line to take the place of QUILL_HOME from env_.
  auto file = runProcess(QUILLFZS_PATH, serverArgs({"--home", dir_.path() + "/plainfile"}), env_);
  EXPECT_EQ(file.exitStatus, 78);
  EXPECT_EQ(file.err, "quillfzs: the home " + dir_.path() + "/plainfile is not a folder\n");

  // A home that cannot be made.
  std::string impossible = dir_.path() + "/plainfile/home";
  // A path beneath a plain file cannot be created; the system's error text ends the line.
  auto nomake = runProcess(QUILLFZS_PATH, serverArgs({"--home", impossible}), env_);
  EXPECT_EQ(nomake.exitStatus, 78);
  EXPECT_EQ(nomake.err, "quillfzs: the home " + impossible + " cannot be created: Not a directory\n");

  // Data that is no folder: refused before any client comes.
  std::ofstream(home_ + "/Data") << "x";
  auto data = runProcess(QUILLFZS_PATH, serverArgs(), env_);
  EXPECT_EQ(data.exitStatus, 78);
  EXPECT_EQ(data.err.find("listening on"), std::string::npos) << data.err;
  EXPECT_NE(data.err.find("quillfzs: " + home_ + "/Data cannot be written: Not a directory"), std::string::npos)
      << data.err;
  // Removed so that the next case exercises the home alone.
  std::filesystem::remove(home_ + "/Data");

  // A home the server's user cannot write (root writes anywhere: the server
  // then runs as nobody).
  chmod(dir_.path().c_str(), 0755);
  chmod(home_.c_str(), 0555);
  chmod((dir_.path() + "/locks").c_str(), 0777);
  ProcessResult ro;
  if (geteuid() == 0) {
    // setpriv switches to uid and gid 65534 with no supplementary groups, because root would pass
    // the write check.
    std::vector<std::string> args = {"--reuid=65534", "--regid=65534", "--clear-groups", QUILLFZS_PATH};
    for (const auto& a : serverArgs()) args.push_back(a);
    ro = runProcess("/usr/bin/setpriv", args, env_);
  } else {
    ro = runProcess(QUILLFZS_PATH, serverArgs(), env_);
  }
  // The home's mode is restored right after the run, before any check.
  chmod(home_.c_str(), 0755);
  EXPECT_EQ(ro.exitStatus, 78) << ro.err;
  EXPECT_EQ(ro.err, "quillfzs: " + home_ + " cannot be written: Permission denied\n");
}

// QUILL_HOME names a path two folders deep that does not exist. The server must create it, say so
// on standard error, make Data inside it, and serve.
TEST_F(ServiceProcessTest, AMissingHomeIsMadeAndServed) {
  std::string fresh = dir_.path() + "/new/home";
  auto env = env_;
  env["QUILL_HOME"] = fresh;
  ChildProcess server(QUILLFZS_PATH, serverArgs(), env);
  EXPECT_FALSE(portOf(server).empty()) << server.errSoFar();
  EXPECT_NE(server.errSoFar().find("quillfzs: created the home " + fresh + "\n"), std::string::npos);
  EXPECT_TRUE(std::filesystem::is_directory(fresh + "/Data"));
  server.signal(SIGTERM);
  EXPECT_EQ(server.wait().exitStatus, 0);
}

TEST_F(ServiceProcessTest, BindTakesAHostName) {
  // A host name in place of an address must still bind and then pass a health check.
  ChildProcess server(QUILLFZS_PATH, {"--headless", "--port", "0", "--bind", "localhost"}, env_);
  std::string port = portOf(server);
  ASSERT_FALSE(port.empty()) << server.errSoFar();
  auto r = quill({"health", "--port", port});
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  server.signal(SIGTERM);
  EXPECT_EQ(server.wait().exitStatus, 0);
}

// The service manager's end of NOTIFY_SOCKET.
class NotifyListener {
 public:
  // Binds a datagram Unix socket at the path that NOTIFY_SOCKET will carry. The path is cut to fit
  // sun_path, and the zero-filled address keeps it terminated.
  explicit NotifyListener(const std::string& path) {
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  }
  ~NotifyListener() { close(fd_); }
  // The next message that holds `what`, skipping others (WATCHDOG=1 comes
  // in between); empty after the time.
  std::string next(const std::string& what, int ms = 15000) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until) {
      pollfd p{fd_, POLLIN, 0};
      // Polls in 100 ms steps so the deadline is checked even when nothing arrives.
      if (poll(&p, 1, 100) != 1) continue;
      char buf[4096];
      ssize_t n = recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) continue;
      std::string message(buf, static_cast<size_t>(n));
      // Every message received is kept in seen_, skipped ones included.
      seen_.push_back(message);
      if (message.find(what) != std::string::npos) return message;
    }
    return {};
  }
  const std::vector<std::string>& seen() const { return seen_; }

 private:
  int fd_ = -1;
  std::vector<std::string> seen_;
};

TEST_F(ServiceProcessTest, TellsTheServiceManagerReadyWatchdogReloadAndStop) {
  NotifyListener manager(dir_.path() + "/notify");
  auto env = env_;
  env["NOTIFY_SOCKET"] = dir_.path() + "/notify";
  // 400000 µs is a 400 ms watchdog, and the pings expected below every 200 ms are half of it.
  env["WATCHDOG_USEC"] = "400000";
  ChildProcess server(QUILLFZS_PATH, serverArgs(), env);
  // The first READY=1 is awaited before the port is read, so the notification has certainly been
  // sent by then.
  std::string ready = manager.next("READY=1");
  ASSERT_FALSE(ready.empty()) << server.errSoFar();
  // READY=1 comes once the port accepts.
  std::string port = portOf(server);
  // STATUS= comes in the same datagram as READY=1 and carries the bound address and port.
  EXPECT_NE(ready.find("STATUS=serving on 127.0.0.1:" + port), std::string::npos) << ready;
  EXPECT_EQ(quill({"health", "--port", port}).exitStatus, 0);
  // Every 200 ms from the main loop.
  EXPECT_FALSE(manager.next("WATCHDOG=1", 3000).empty());
  EXPECT_FALSE(manager.next("WATCHDOG=1", 3000).empty());

  server.signal(SIGHUP);
  std::string reloading = manager.next("RELOADING=1");
  // RELOADING=1 must carry MONOTONIC_USEC, as systemd's reload notification asks; a plain READY=1
  // then ends the reload.
  EXPECT_NE(reloading.find("MONOTONIC_USEC="), std::string::npos) << reloading;
  EXPECT_EQ(manager.next("READY=1"), "READY=1");
  EXPECT_TRUE(server.running());

  server.signal(SIGTERM);
  // STOPPING=1 must come after SIGTERM and before the exit.
  EXPECT_EQ(manager.next("STOPPING=1"), "STOPPING=1");
  EXPECT_EQ(server.wait().exitStatus, 0);
}

TEST_F(ServiceProcessTest, SighupReadsTheSettingsAgainAndReopensTheLog) {
  ChildProcess server(QUILLFZS_PATH, serverArgs(), env_);
  std::string port = portOf(server);
  ASSERT_FALSE(port.empty()) << server.errSoFar();
  ASSERT_EQ(quill({"health", "--port", port}).exitStatus, 0);

  // RPCAllow without this peer: the next connection is refused.
  config("RPCAllow=127.0.0.2/32");
  // RPCPort=9 is changed in the file but applies only at the next start, and the reload line must
  // say so, while RPCAllow applies at once.
  config("RPCPort=9");
  server.signal(SIGHUP);
  ASSERT_TRUE(errHas(server, "reloaded: settings checked, RPCAllow applied, log reopened; RPCPort changed: takes effect at the next start"))
      << server.errSoFar();
  auto refused = quill({"health", "--port", port});
  EXPECT_EQ(refused.exitStatus, 1);
  EXPECT_NE(refused.err.find("unhealthy: 127.0.0.1:" + port), std::string::npos) << refused.err;
  EXPECT_TRUE(errHas(server, "from 127.0.0.1: Connection refused: the address is not in RPCAllow"));

  // A bad value is reported and the running settings stay.
  rewriteConfig("RPCAllow=nonsense/99\r\n");
  server.signal(SIGHUP);
  EXPECT_TRUE(errHas(server, "reload refused, the running settings stay: " + home_ + "/CONFIG.INI: RPCAllow=nonsense/99"))
      << server.errSoFar();
  EXPECT_EQ(quill({"health", "--port", port}).exitStatus, 1);
  EXPECT_TRUE(server.running());

  // The day file moved away by an outside tool: a new one after SIGHUP.
  rewriteConfig("RPCAllow=127.0.0.0/8\r\n");
  std::string softlog = home_ + "/softlog";
  std::vector<std::filesystem::path> days;
  for (const auto& e : std::filesystem::directory_iterator(softlog)) days.push_back(e.path());
  // Exactly one day file must exist, so the file renamed below is the one the server had open.
  ASSERT_EQ(days.size(), 1u);
  // The server still writes to the renamed file through its open handle; SIGHUP must reopen the
  // log by name, which creates a new file at the old path.
  std::filesystem::rename(days[0], dir_.path() + "/moved.log");
  server.signal(SIGHUP);
  // The newline right after "log reopened" shows there is no RPCPort note this time, since the
  // file no longer sets RPCPort.
  ASSERT_TRUE(errHas(server, "reloaded: settings checked, RPCAllow applied, log reopened\n")) << server.errSoFar();
  EXPECT_TRUE(std::filesystem::exists(days[0]));
  EXPECT_EQ(quill({"health", "--port", port}).exitStatus, 0);
  // The moved file got its closing line.
  std::string moved = read(dir_.path() + "/moved.log");
  // The moved file, written through the old handle, ends with the closing line written before the
  // reopen.
  EXPECT_NE(moved.find(" \xC8\xD5\xD6\xBE\xBC\xC7\xC2\xBC\xB9\xD8\xB1\xD5\r\n"), std::string::npos);

  server.signal(SIGTERM);
  EXPECT_EQ(server.wait().exitStatus, 0);
}

TEST_F(ServiceProcessTest, TheOperatorSeesEventsWithTheRealPeer) {
  ChildProcess server(QUILLFZS_PATH, serverArgs(), env_);
  std::string port = portOf(server);
  ASSERT_FALSE(port.empty()) << server.errSoFar();
  // The start summary lists the home, the RPC address and port, TLS, TDS, metrics, the database
  // engine and the address clients use.
  std::string summary = waitFor(server, " started Build 5.4.1.666: ");
  EXPECT_NE(summary.find("home " + home_ + "; RPC on 127.0.0.1:" + port + ", TLS off; TDS off; metrics off; "
                         "database embedded; clients reach it at 127.0.0.1"),
            std::string::npos)
      << summary;

  // A login is refused while no account set is open, and the refusal gives exit status 1.
  auto login = quill({"call", "--port", port, "Login", "admin", "Pw-9f3k"});
  EXPECT_EQ(login.exitStatus, 1);
  EXPECT_NE(login.err.find("Login: refused"), std::string::npos) << login.err;
  auto r = quill({"call", "--port", port, "ConnectDB", "PC1", "10.9.9.9", "--", "ChangeDB", "nosuch"});
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_TRUE(errHas(server, "login admin refused (no account set open): from 127.0.0.1\n")) << server.errSoFar();
  EXPECT_TRUE(errHas(server, "connect PC1@10.9.9.9 from 127.0.0.1\n"));
  EXPECT_TRUE(errHas(server, "error ChangeDB 0x"));
  EXPECT_TRUE(errHas(server, "\" to PC1@10.9.9.9 from 127.0.0.1\n"));
  EXPECT_TRUE(errHas(server, "disconnect PC1@10.9.9.9 from 127.0.0.1\n"));
  // The password never shows.
  EXPECT_EQ(server.errSoFar().find("Pw-9f3k"), std::string::npos);
  server.signal(SIGTERM);
  auto end = server.wait();
  EXPECT_EQ(end.exitStatus, 0);
  // " stopping" is printed after SIGTERM, before the exit.
  EXPECT_NE(end.err.find(" stopping\n"), std::string::npos);
}

// A plain HTTP/1.0 GET on loopback; the status line and the body.
std::pair<std::string, std::string> httpGet(const std::string& port, const std::string& path) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(std::stoi(port)));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A 10 s receive timeout stops a server that never closes the connection from hanging the test.
  timeval tv{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return {"(no connection)", ""};
  }
  // An HTTP/1.0 request lets the server close the connection after its answer, so reading until
  // recv returns 0 collects the whole reply.
  std::string request = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
  (void)!write(fd, request.data(), request.size());
  std::string answer;
  char buf[8192];
  ssize_t n;
  while ((n = recv(fd, buf, sizeof buf, 0)) > 0) answer.append(buf, static_cast<size_t>(n));
  close(fd);
  size_t head = answer.find("\r\n\r\n");
  // The first value is the status line up to the first CRLF. The second is everything after the
  // blank line that ends the headers, or empty if there is no blank line.
  return {answer.substr(0, answer.find("\r\n")), head == std::string::npos ? "" : answer.substr(head + 4)};
}

// Parses Prometheus text format. Comment and empty lines are skipped, and each sample is split at
// its last space, so "quill_calls_total{method=\"X\"} 2" maps the whole text before the space to
// 2.
std::map<std::string, double> samplesOf(const std::string& text) {
  std::map<std::string, double> samples;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    size_t space = line.rfind(' ');
    samples[line.substr(0, space)] = std::stod(line.substr(space + 1));
  }
  return samples;
}

TEST_F(ServiceProcessTest, MetricsPortServesPrometheusTextAndStatsTheSameFigures) {
  ChildProcess server(QUILLFZS_PATH, serverArgs({"--metrics-port", "0"}), env_);
  std::string port = portOf(server);
  std::string metrics = waitFor(server, "Metrics on http://127.0.0.1:");
  ASSERT_FALSE(metrics.empty()) << server.errSoFar();
  // The text after the marker is "PORT/..."; cutting at the first '/' keeps only the port.
  metrics = metrics.substr(0, metrics.find('/'));

  // Two GetServerVersion calls in one client run give the count of 2 checked below. KeepConnection
  // fails with exit 1 and counts as one error.
  EXPECT_EQ(quill({"call", "--port", port, "GetServerVersion", "--", "GetServerVersion"}).exitStatus, 0);
  EXPECT_EQ(quill({"call", "--port", port, "KeepConnection"}).exitStatus, 1);
  auto [status, body] = httpGet(metrics, "/metrics");
  EXPECT_EQ(status, "HTTP/1.1 200 OK");
  auto s = samplesOf(body);
  // operator[] reads a missing sample as 0, so a missing series fails the equality checks; count()
  // is used where only presence matters.
  EXPECT_EQ(s["quill_calls_total{method=\"GetServerVersion\"}"], 2) << body;
  EXPECT_EQ(s["quill_call_errors_total{method=\"GetServerVersion\"}"], 0);
  EXPECT_EQ(s["quill_call_errors_total{method=\"KeepConnection\"}"], 1);
  EXPECT_GE(s["quill_calls_total{method=\"$typelib\"}"], 1);  // quill labels results with it
  // The histogram is cumulative and ends at the count.
  double previous = 0;
  // Each bucket must be at least the one before it, and the last, +Inf, must equal the count of 2.
  for (const char* le : {"0.001", "0.005", "0.01", "0.025", "0.05", "0.1", "0.25", "0.5", "1", "2.5", "5", "10", "+Inf"}) {
    double v = s["quill_call_duration_seconds_bucket{method=\"GetServerVersion\",le=\"" + std::string(le) + "\"}"];
    EXPECT_GE(v, previous) << le;
    previous = v;
  }
  EXPECT_EQ(previous, 2);
  EXPECT_EQ(s["quill_call_duration_seconds_count{method=\"GetServerVersion\"}"], 2);
  EXPECT_EQ(s.count("quill_clients_connected"), 1u);
  EXPECT_EQ(s.count("quill_background_queue_length"), 1u);
  EXPECT_EQ(s.count("quill_bills_saved_total"), 1u);
  EXPECT_EQ(s.count("quill_database_lock_waits_total"), 1u);
  EXPECT_GT(s["quill_process_resident_memory_bytes"], 1e6);
  // Any path other than /metrics must give a 404.
  EXPECT_EQ(httpGet(metrics, "/other").first, "HTTP/1.1 404 Not Found");

  // $stats must give the same figures as JSON pairs without the quill_ prefix. clients_connected
  // is 1 while the calling client is the only one connected.
  auto stats = quill({"call", "--port", port, "$stats"});
  EXPECT_EQ(stats.exitStatus, 0) << stats.err;
  EXPECT_NE(stats.out.find("[\"calls_total{method=\\\"GetServerVersion\\\"}\", 2]"), std::string::npos) << stats.out;
  EXPECT_NE(stats.out.find("[\"clients_connected\", 1]"), std::string::npos) << stats.out;
  server.signal(SIGTERM);
  EXPECT_EQ(server.wait().exitStatus, 0);
}

TEST_F(ServiceProcessTest, RpcAllowGuardsTheMetricsPortToo) {
  config("RPCAllow=127.0.0.2/32");
  ChildProcess server(QUILLFZS_PATH, serverArgs({"--metrics-port", "0"}), env_);
  std::string metrics = waitFor(server, "Metrics on http://127.0.0.1:");
  ASSERT_FALSE(metrics.empty()) << server.errSoFar();
  metrics = metrics.substr(0, metrics.find('/'));
  EXPECT_EQ(httpGet(metrics, "/metrics").first, "HTTP/1.1 403 Forbidden");
  EXPECT_TRUE(errHas(server, "metrics from 127.0.0.1: refused, not in RPCAllow"));
  server.signal(SIGTERM);
  EXPECT_EQ(server.wait().exitStatus, 0);
}

TEST_F(ServiceProcessTest, HealthSaysWhetherTheServerAnswers) {
  ChildProcess server(QUILLFZS_PATH, serverArgs(), env_);
  std::string port = portOf(server);
  ASSERT_FALSE(port.empty()) << server.errSoFar();
  auto ok = quill({"health", "--port", port});
  EXPECT_EQ(ok.exitStatus, 0) << ok.err;
  // The output must start with "ok HOST:PORT " followed by more detail.
  EXPECT_EQ(ok.out.rfind("ok 127.0.0.1:" + port + " ", 0), 0u) << ok.out;
  server.signal(SIGTERM);
  EXPECT_EQ(server.wait().exitStatus, 0);

  // After the server has exited, the same port refuses connections, and health reports it
  // unhealthy with exit 1.
  auto down = quill({"health", "--port", port});
  EXPECT_EQ(down.exitStatus, 1);
  EXPECT_NE(down.err.find("unhealthy: 127.0.0.1:" + port + ": "), std::string::npos) << down.err;

  // A port that accepts and never answers.
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(fd, 4), 0);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  std::string silent = std::to_string(ntohs(a.sin_port));
  auto hung = quill({"health", "--port", silent, "--timeout", "1"});
  // Closed only after the health run, so that during the run the port accepts instead of refusing.
  close(fd);
  EXPECT_EQ(hung.exitStatus, 1);
  EXPECT_EQ(hung.err, "unhealthy: 127.0.0.1:" + silent + ": no answer within 1 s\n");
}

// A setup that fails halfway (here the files may not grow past 1 MB, as on
// a full disk) leaves the home as it was and says why; the next run builds
// it, moves it in place, and the server serves it. No file of it grows
// past the demo template's size: the engine's restore writes each page
// once, never through its log.
TEST_F(ServiceProcessTest, SetupDemoIsAllOrNothing) {
  if (access("/usr/bin/prlimit", X_OK) != 0) GTEST_SKIP() << "prlimit is not installed";
  // Writes past the limit fail with EFBIG instead of ending the process
  // (the ignored signal is inherited). Under 1 MB the template copy fails.
  auto demoTemplate = std::filesystem::file_size(std::string(QUILL_BUILD_DIR) + "/sql/templates/DemoAcnt");
  const std::pair<uintmax_t, std::string> limits[] = {
      {1000000, "writing " + home_ + "/.setup-demo/Data/DemoAcnt.part failed: File too large"},
  };
  for (const auto& [limit, why] : limits) {
    // SIGXFSZ is ignored only around the run, and the previous action is put back afterwards. The
    // child inherits the ignore, and this process keeps its usual handling after the run.
    struct sigaction ignore {}, previous {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &previous);
    auto failed = runProcess("/usr/bin/prlimit", {"--fsize=" + std::to_string(limit), "--", QUILLFZS_PATH, "--setup-demo"},
                             env_, std::chrono::seconds(120));
    sigaction(SIGXFSZ, &previous, nullptr);
    EXPECT_EQ(failed.exitStatus, 1) << failed.out << failed.err;
    EXPECT_NE(failed.err.find("quillfzs: setting up the demo failed: " + why + "\n"), std::string::npos) << failed.err;
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(home_)) left.push_back(e.path().filename().string());
    std::sort(left.begin(), left.end());
    // Only CONFIG.INI and the lock file may remain: no staging folder and no Data.
    EXPECT_EQ(left, (std::vector<std::string>{"CONFIG.INI", "quillfzs.lock"})) << limit;
  }

  struct sigaction ignore {}, previous {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, &previous);
  // With demoTemplate + 1024 as the limit, any file may reach the template's size but not much
  // more. The run must still succeed, which holds only if no file grows past that.
  auto made = runProcess("/usr/bin/prlimit",
                         {"--fsize=" + std::to_string(demoTemplate + 1024), "--", QUILLFZS_PATH, "--setup-demo"}, env_,
                         std::chrono::seconds(120));
  sigaction(SIGXFSZ, &previous, nullptr);
  ASSERT_EQ(made.exitStatus, 0) << made.err;
  // Standard output holds key=value lines: the status, the addresses, and an example client
  // command.
  EXPECT_NE(made.out.find("status=created\n"), std::string::npos) << made.out;
  EXPECT_NE(made.out.find("\naddresses="), std::string::npos) << made.out;
  EXPECT_NE(made.out.find("\nexample=quill call --host "), std::string::npos) << made.out;
  // After success the staging folder is gone, and demo.mdf is in Data.
  EXPECT_FALSE(std::filesystem::exists(home_ + "/.setup-demo"));
  EXPECT_TRUE(std::filesystem::exists(home_ + "/Data/demo.mdf"));
  // What it prints names the files where they end up, not where they were built.
  EXPECT_NE(made.err.find("its password is in " + home_ + "/secrets.ini"), std::string::npos) << made.err;
  EXPECT_EQ(made.err.find(".setup-demo"), std::string::npos) << made.err;

  ChildProcess server(QUILLFZS_PATH, serverArgs(), env_);
  std::string port = portOf(server);
  ASSERT_FALSE(port.empty()) << server.errSoFar();
  // Connects, switches to the demo database and reads CompanyName, which must match the demo's
  // stored company name.
  auto r = quill({"call", "--port", port, "ConnectDB", "PC1", "10.1.1.1", "--", "ChangeDB", "demo", "--",
                  "GetSysValue", "CompanyName"});
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_NE(r.out.find("\"云裳服饰有限公司\""), std::string::npos) << r.out;
  server.signal(SIGTERM);
  EXPECT_EQ(server.wait().exitStatus, 0);
}

// A setup built whole but stopped while moving in place is finished by the
// next start; one built halfway is dropped.
TEST_F(ServiceProcessTest, AnInterruptedMoveInPlaceIsFinishedAtTheNextStart) {
  // A staging folder with Data but no READY file counts as built halfway: the next start removes
  // it and moves nothing into Data.
  std::string staging = home_ + "/.setup-demo";
  std::filesystem::create_directories(staging + "/Data");
  std::ofstream(staging + "/Data/half.mdf") << "x";
  ChildProcess first(QUILLFZS_PATH, serverArgs(), env_);
  ASSERT_FALSE(portOf(first).empty()) << first.errSoFar();
  EXPECT_FALSE(std::filesystem::exists(staging));
  EXPECT_FALSE(std::filesystem::exists(home_ + "/Data/half.mdf"));
  first.signal(SIGTERM);
  EXPECT_EQ(first.wait().exitStatus, 0);

  std::filesystem::create_directories(staging + "/Data");
  std::ofstream(staging + "/Data/whole.mdf") << "x";
  // With READY present, the build counts as whole: the start moves Data/whole.mdf into the home,
  // reports it, and removes the staging folder.
  std::ofstream(staging + "/READY") << "complete\n";
  ChildProcess second(QUILLFZS_PATH, serverArgs(), env_);
  ASSERT_FALSE(portOf(second).empty()) << second.errSoFar();
  EXPECT_NE(second.errSoFar().find("finished moving the demo setup that was interrupted"), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(home_ + "/Data/whole.mdf"));
  EXPECT_FALSE(std::filesystem::exists(staging));
  second.signal(SIGTERM);
  EXPECT_EQ(second.wait().exitStatus, 0);
}

}  // namespace
}  // namespace quill
