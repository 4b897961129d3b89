// quillfzs serving TDS as a process: beside the RPC port, or alone with
// --tds-only; FreeTDS's tsql logs in as an operator would; the SSRP
// responder tells a client on loopback the TDS port.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "tests/app/process.h"
#include "tests/tds/tds_server.h"

namespace quill::testing {
namespace {

class TdsProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ofstream(home_.path() + "/CONFIG.INI", std::ios::app) << "TDSPort=0\r\n";
    std::filesystem::create_directories(home_.path() + "/locks");
    env_ = {{"QUILL_HOME", home_.path()}, {"QUILL_LOCK_DIR", home_.path() + "/locks"}};
    TdsServer::privateClientConfig(home_.path());
    env_["FREETDSCONF"] = home_.path() + "/client/freetds.conf";
  }

  // The number after `label` in what the server printed, once it printed it.
  static std::string portAfter(ChildProcess& server, const std::string& label) {
    for (int i = 0; i < 1200; ++i) {
      std::string err = server.errSoFar();
      size_t at = err.find(label);
      size_t end = at == std::string::npos ? at : err.find('\n', at);
      if (end != std::string::npos) return err.substr(at + label.size(), end - at - label.size());
      if (!server.running()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return {};
  }

  // tsql reading its input as an operator would type it.
  ProcessResult tsql(const std::string& port, const std::string& input) {
    std::string file = home_.path() + "/tsql-input.sql";
    std::ofstream(file) << input;
    return runProcess("/bin/sh", {"-c", std::string(TSQL_PATH) + " -S 127.0.0.1:" + port + " -U sa -P '" +
                                            kTestPassword + "' < " + file},
                      env_, std::chrono::seconds(30));
  }

  DbTestHome home_{{"shop"}};
  std::map<std::string, std::string> env_;
};

// A UDP port nobody uses at this moment, for SSRPPort (which has no "any").
uint16_t freeUdpPort() {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

std::string askSsrp(uint16_t port, const std::string& request) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  sendto(fd, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
  pollfd p{fd, POLLIN, 0};
  std::string answer;
  if (poll(&p, 1, 3000) > 0) {
    char buffer[2048];
    ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n > 0) answer.assign(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return answer;
}

TEST_F(TdsProcessTest, TdsOnlyServesTsqlAndTheResolutionProtocol) {
  uint16_t ssrpPort = freeUdpPort();
  std::ofstream(home_.path() + "/CONFIG.INI", std::ios::app) << "SSRPPort=" << ssrpPort << "\r\n";
  ChildProcess server(QUILLFZS_PATH, {"--tds-only", "--tds-port", "0", "--bind", "127.0.0.1"}, env_);
  std::string port = portAfter(server, "TDS listening on 127.0.0.1 port ");
  ASSERT_FALSE(port.empty()) << server.errSoFar();
  EXPECT_NE(server.errSoFar().find("(TDS only)"), std::string::npos);

  auto r = tsql(port, "use shop\ngo\nselect N'演示账套' as name, db_name() as db\ngo\n"
                      "create table t (n int)\ninsert t values (1)\ninsert t values (2)\ngo\n"
                      "select sum(n) as total from t\ngo\nexit\n");
  EXPECT_NE(r.out.find("演示账套\tshop"), std::string::npos) << r.out << r.err;
  EXPECT_NE(r.out.find("total\n3"), std::string::npos) << r.out << r.err;

  // freebcp reads a result out (it asks for the columns first, FMTONLY).
  std::string file = home_.path() + "/bcp-out.txt";
  auto bcp = runProcess(FREEBCP_PATH, {"select n, N'鞋' as s from t order by n", "queryout", file, "-c", "-D", "shop",
                                       "-S", "127.0.0.1:" + port, "-U", "sa", "-P", kTestPassword},
                        env_, std::chrono::seconds(30));
  EXPECT_EQ(bcp.exitStatus, 0) << bcp.out << bcp.err;
  std::ifstream in(file);
  std::string copied((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(copied, "1\t鞋\n2\t鞋\n");

  std::string answer = askSsrp(ssrpPort, "\x03");
  EXPECT_NE(answer.find("InstanceName;MSSQLSERVER;"), std::string::npos) << answer;
  EXPECT_NE(answer.find(";tcp;" + port + ";;"), std::string::npos) << answer;
  EXPECT_TRUE(askSsrp(ssrpPort, std::string("\x04OTHER\0", 7)).empty());

  server.signal(SIGTERM);
  EXPECT_EQ(server.wait().exitStatus, 0);
}

TEST_F(TdsProcessTest, ANormalStartServesTdsBesideTheRpcPort) {
  ChildProcess server(QUILLFZS_PATH, {"--headless", "--port", "0", "--tds-port", "0", "--bind", "127.0.0.1"}, env_);
  std::string port = portAfter(server, "TDS listening on 127.0.0.1 port ");
  ASSERT_FALSE(port.empty()) << server.errSoFar();
  std::string err = server.errSoFar();
  EXPECT_NE(err.find("listening on 127.0.0.1 port"), err.find("TDS listening")) << err;
  auto wrong = runProcess("/bin/sh", {"-c", std::string(TSQL_PATH) + " -S 127.0.0.1:" + port +
                                                " -U sa -P wrong < /dev/null"},
                          env_, std::chrono::seconds(30));
  EXPECT_NE((wrong.out + wrong.err).find("18456"), std::string::npos) << wrong.out << wrong.err;
  auto r = tsql(port, "select 40 + 2 as answer\ngo\nexit\n");
  EXPECT_NE(r.out.find("answer\n42"), std::string::npos) << r.out << r.err;
  server.signal(SIGTERM);
  EXPECT_EQ(server.wait().exitStatus, 0);
}

TEST_F(TdsProcessTest, RpcAllowGuardsTheTdsPortToo) {
  std::ofstream(home_.path() + "/CONFIG.INI", std::ios::app) << "RPCAllow=127.0.0.2/32\r\n";
  ChildProcess server(QUILLFZS_PATH, {"--tds-only", "--tds-port", "0", "--bind", "127.0.0.1"}, env_);
  std::string port = portAfter(server, "TDS listening on 127.0.0.1 port ");
  ASSERT_FALSE(port.empty()) << server.errSoFar();
  auto r = tsql(port, "select 40 + 2 as answer\ngo\nexit\n");
  EXPECT_EQ(r.out.find("answer\n42"), std::string::npos) << r.out << r.err;
  EXPECT_TRUE(server.running());
  server.signal(SIGTERM);
  EXPECT_EQ(server.wait().exitStatus, 0);
}

TEST_F(TdsProcessTest, TdsOnlyWithNothingToServeSaysSo) {
  auto r = runProcess(QUILLFZS_PATH, {"--tds-only", "--bind", "127.0.0.1"}, env_);
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_NE(r.err.find("TDSPort is 0"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace quill::testing
