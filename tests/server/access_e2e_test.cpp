// Who may call the server, as CONFIG.INI and secrets.ini set it up: RPCAllow,
// RPCToken, TLSClientCA with the command-line client's --cert/--key, the
// other listener settings and their defaults, and the peer's address in the
// server log.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/error.h"
#include "core/ole_date.h"
#include "settings/config.h"
#include "settings/registration.h"
#include "log/log_manager.h"
#include "rpc/client.h"
#include "server/class_factory.h"
#include "tests/temp_dir.h"
#include "tests/tls_files.h"

namespace quill {
namespace {

// Builds an IPv4 socket address from dotted text with the port left zero, so one helper serves as
// a peer for peerAllowed and as a bind or connect target.
sockaddr_in ipv4(const char* text) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  inet_pton(AF_INET, text, &a.sin_addr);
  return a;
}

// Asks the options' allow list whether a peer at this address would be accepted, without opening
// any socket.
bool allows(const rpc::ListenerOptions& o, const char* address) {
  sockaddr_in a = ipv4(address);
  return o.peerAllowed(reinterpret_cast<const sockaddr*>(&a));
}

// Each test gets a fresh temporary home as program folder, a registered server class and a log
// manager writing into home/softlog, which logText reads back. TearDown stops any listener before
// installing a null log manager.
class AccessE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setProgramFolder(home_.path());
    registerServerClass("/opt/quill/quillfzs");
    TLogManager::install(std::make_shared<TLogManager>(home_.path() + "/softlog/", ""));
  }
  void TearDown() override {
    if (listener_) listener_->stop();
    TLogManager::install(nullptr);
  }
  void configure(const std::string& lines) {
    // Each call rewrites CONFIG.INI whole: the [SERVER] section with RPCBind on loopback, then the
    // given lines, which must carry their own CRLF endings.
    std::ofstream(home_.path() + "/CONFIG.INI") << "[SERVER]\r\nRPCBind=127.0.0.1\r\n" << lines;
  }
  void start() {
    rpc::ListenerOptions options = listenerOptionsFromConfig(context_);
    // Port 0 lets the system pick a free port; clientOptions and the tests read the real one back
    // through listener_->port().
    options.port = 0;
    listener_ = std::make_unique<rpc::Listener>(std::move(options));
    listener_->start();
  }
  rpc::ClientOptions clientOptions() {
    rpc::ClientOptions o;
    o.port = listener_->port();
    return o;
  }
  std::string logText() {
    // The file name comes from formatCompactDate of the current local time. It is opened binary so
    // the CRLF the log writes stays as written, which the log check in the peer-name test relies
    // on.
    std::ifstream in(home_.path() + "/softlog/" + formatCompactDate(nowLocal()) + ".log", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  bool logged(const std::string& part) {
    // Polls up to 500 times at 10 ms, about five seconds, because the log line may be written
    // after the client has already seen the close or the result.
    for (int i = 0; i < 500; ++i) {
      if (logText().find(part) != std::string::npos) return true;
      usleep(10000);
    }
    return false;
  }

  testing::TempDir home_{"home"};
  ServerContext context_;
  std::unique_ptr<rpc::Listener> listener_;
};

// With an empty CONFIG.INI the defaults are 64 MiB messages, a 30 s frame timeout, a 10 s
// handshake, no token and no client CA. They also use the process-wide decode budget of 256 MiB
// and an allow list that takes the sample loopback, private and link-local addresses but not
// 8.8.8.8.
TEST_F(AccessE2eTest, ListenerSettingsAndTheirDefaults) {
  configure("");
  rpc::ListenerOptions o = listenerOptionsFromConfig(context_);
  EXPECT_EQ(o.maxMessage, size_t{64} << 20);
  EXPECT_EQ(o.frameTimeoutMilliseconds, 30000);
  EXPECT_EQ(o.handshakeMilliseconds, 10000);
  EXPECT_EQ(o.token, "");
  EXPECT_EQ(o.tlsClientCaFile, "");
  EXPECT_EQ(o.budget, &rpc::DecodeBudget::processWide());
  EXPECT_EQ(rpc::DecodeBudget::processWide().capacity(), size_t{256} << 20);
  for (const char* inside : {"127.0.0.1", "10.1.2.3", "172.16.0.9", "192.168.1.1", "169.254.0.1"})
    EXPECT_TRUE(allows(o, inside)) << inside;
  EXPECT_FALSE(allows(o, "8.8.8.8"));

  configure("RPCAllow=192.168.7.0/24, 127.0.0.1\r\nRPCFrameTimeout=5\r\nRPCMaxMessage=1048576\r\n"
            "RPCDecodeBudget=33554432\r\n");
  // writeRPCToken stores the token in secrets.ini, which is where o.token gets "tok-123".
  writeRPCToken("tok-123");
  o = listenerOptionsFromConfig(context_);
  EXPECT_TRUE(allows(o, "192.168.7.200"));
  EXPECT_TRUE(allows(o, "127.0.0.1"));
  EXPECT_FALSE(allows(o, "127.0.0.2"));
  EXPECT_FALSE(allows(o, "10.1.2.3"));
  EXPECT_EQ(o.frameTimeoutMilliseconds, 5000);
  EXPECT_EQ(o.maxMessage, 1048576u);
  EXPECT_EQ(rpc::DecodeBudget::processWide().capacity(), 33554432u);
  EXPECT_EQ(o.token, "tok-123");
  configure("");
  // The budget is process-wide, so it is put back to the default here or later tests in the same
  // process would see 32 MiB.
  rpc::DecodeBudget::processWide().setCapacity(rpc::DecodeBudget::kDefaultCapacity);

  // A setting that cannot be used stops the start instead of opening up.
  for (const char* bad : {"RPCAllow=10.0.0.0/99\r\n", "RPCAllow=shop.example\r\n", "TLSClientCA=/etc/ca.pem\r\n"}) {
    // A prefix over 32, a host name instead of an address and this TLSClientCA line must each make
    // listenerOptionsFromConfig throw QuillError rather than fall back to a default.
    configure(bad);
    EXPECT_THROW(listenerOptionsFromConfig(context_), QuillError) << bad;
  }
  configure("");
  chmod((home_.path() + "/secrets.ini").c_str(), 0);
  // Where mode 0 still leaves the file readable, as for a privileged user, the check cannot be
  // made and is skipped.
  if (access((home_.path() + "/secrets.ini").c_str(), R_OK) != 0) {
    EXPECT_THROW(listenerOptionsFromConfig(context_), QuillError) << "an unreadable token is no missing token";
  }
  // Restores owner read and write so the file is usable again.
  chmod((home_.path() + "/secrets.ini").c_str(), 0600);
}

TEST_F(AccessE2eTest, APeerOutsideRPCAllowIsClosedAtAcceptAndLogged) {
  configure("RPCAllow=127.0.0.1/32\r\n");
  start();
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in from = ipv4("127.0.0.2");
  sockaddr_in to = ipv4("127.0.0.1");
  to.sin_port = htons(listener_->port());
  if (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
    ::close(fd);
    GTEST_SKIP() << "cannot bind 127.0.0.2 here";
  }
  // connect succeeds because the refusal comes after accept; the listener then closes without
  // writing anything.
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
  pollfd p{fd, POLLIN, 0};
  // POLLIN fires on the close; recv returning 0 for an orderly close or -1 for a reset both pass.
  ASSERT_EQ(poll(&p, 1, 5000), 1);
  char c;
  EXPECT_LE(recv(fd, &c, 1, 0), 0) << "closed without an answer";
  ::close(fd);
  // The log line carries the refused peer's address between # marks.
  EXPECT_TRUE(logged("#127.0.0.2#Connection refused: the address is not in RPCAllow"));
  rpc::Client local(clientOptions());
  EXPECT_TRUE(local.call("$ping").ok);
}

// With a token set, a client without one can still $ping, but a server method fails with code
// 0x80070005 and "Access denied". A wrong token already fails when the client is constructed.
TEST_F(AccessE2eTest, TheTokenOfSecretsIniOpensTheConnection) {
  configure("");
  writeRPCToken("tok-123");
  start();
  rpc::Client anonymous(clientOptions());
  EXPECT_TRUE(anonymous.call("$ping").ok);
  rpc::CallResult r = anonymous.call("GetServerVersion");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(static_cast<uint32_t>(r.hresult), 0x80070005u);
  EXPECT_EQ(r.description, "Access denied");
  EXPECT_EQ(r.source, "Quillfzs.QuillFzServer");
  rpc::ClientOptions o = clientOptions();
  o.token = "tok-123";
  rpc::Client member(o);
  EXPECT_TRUE(member.call("GetServerVersion").ok);
  o.token = "tok-124";
  EXPECT_THROW(rpc::Client{o}, QuillError);
  EXPECT_TRUE(logged("Connection closed: access denied (wrong token)"));
  // Neither the right nor the wrong token may reach the log; searching "tok-12" covers both.
  EXPECT_EQ(logText().find("tok-12"), std::string::npos);
}

// ConnectDB sets the claimed tag, computer@address, and the call's log line adds the socket's real
// peer in parentheses.
TEST_F(AccessE2eTest, ACallsLogLineNamesTheRealPeerBesideTheClaimedName) {
  configure("");
  start();
  rpc::Client c(clientOptions());
  c.call("ConnectDB", {Variant("PC9"), Variant("10.9.9.9")});  // fails or not: the tag is set
  // The SQL holds a CRLF and a forged "time#user@PC@address#" prefix. The log writes CR and LF
  // escaped as \r\n, so the forged part stays inside the same line, which ends with a real CRLF.
  c.call("ExecuteSQL", {Variant("select 1\r\n10:00:00#admin@PC1@10.0.0.1#select 2")});
  EXPECT_TRUE(logged("#PC9@10.9.9.9 (127.0.0.1)#select 1\\r\\n10:00:00#admin@PC1@10.0.0.1#select 2\r\n"))
      << logText();
}

#ifdef QUILL_CLI
struct CliRun {
  int exitCode;
  std::string output;  // stdout and stderr
};

// Runs quill with QUILL_TOKEN set to `token` (unset when empty).
CliRun quill(const std::string& args, const std::string& token) {
  // env -u drops any QUILL_TOKEN inherited from the test's own environment, so the empty case
  // really runs without one.
  std::string command = (token.empty() ? "env -u QUILL_TOKEN " : "env QUILL_TOKEN=" + token + " ") +
                        std::string(QUILL_CLI) + " " + args + " 2>&1";
  FILE* p = popen(command.c_str(), "r");
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int status = pclose(p);
  // WEXITSTATUS only means something for a normal exit; a process ended by a signal is reported as
  // -1.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

TEST_F(AccessE2eTest, TheCommandLineClientTakesTheTokenFromTheEnvironmentAndACertificate) {
  quill::testing::TlsFiles files;
  auto [serverCa, serverCaFile] = files.authority("serverCA");
  auto [clientCa, clientCaFile] = files.authority("clientCA");
  quill::testing::TlsFiles::Pair server = files.issue(serverCa, "server", "IP:127.0.0.1");
  quill::testing::TlsFiles::Pair shop = files.issue(clientCa, "shop", "");
  configure("TLSCert=" + server.cert + "\r\nTLSKey=" + server.key + "\r\nTLSClientCA=" + clientCaFile + "\r\n");
  writeRPCToken("tok-123");
  start();
  std::string target = "--port " + std::to_string(listener_->port()) + " --tls --cafile " + serverCaFile;
  std::string identity = " --cert " + shop.cert + " --key " + shop.key;

  CliRun ok = quill("call " + target + identity + " GetServerVersion", "tok-123");
  EXPECT_EQ(ok.exitCode, 0) << ok.output;
  EXPECT_NE(ok.output.find("KWBFZXIWA5.4.1"), std::string::npos) << ok.output;

  // With a certificate but no token, TLS succeeds and the call fails: exit code 1, with the code
  // and "Access denied" printed.
  CliRun noToken = quill("call " + target + identity + " GetServerVersion", "");
  EXPECT_EQ(noToken.exitCode, 1) << noToken.output;
  EXPECT_NE(noToken.output.find("failed 0x80070005"), std::string::npos) << noToken.output;
  EXPECT_NE(noToken.output.find("Access denied"), std::string::npos) << noToken.output;

  // Without --cert and --key the TLS handshake is refused, which the client reports with exit code
  // 2 and a mention of the certificate.
  CliRun noCertificate = quill("call " + target + " GetServerVersion", "tok-123");
  EXPECT_EQ(noCertificate.exitCode, 2) << noCertificate.output;
  EXPECT_NE(noCertificate.output.find("certificate"), std::string::npos) << noCertificate.output;
}
#endif

}  // namespace
}  // namespace quill
