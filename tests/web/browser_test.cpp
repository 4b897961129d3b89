// The console in a real browser: Debian's chromium, headless, driven by
// puppeteer-core (node/console_browser.js) against a quillfzs started on a
// demo home with its console on a loopback port. The script logs in, sees a
// client come and go, creates and deletes an account set, backs up and
// restores, follows an upgrade run, reads the log, and is refused for a
// wrong password, a missing CSRF token and an expired session. It saves the
// status page's picture.
//
// Skips, saying why, only where chromium is not installed.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "core/ini_file.h"
#include "tests/app/process.h"
#include "tests/temp_dir.h"

namespace quill::testing {
namespace {

namespace fs = std::filesystem;

// A port that was free a moment ago on loopback.
int freeLoopbackPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  socklen_t len = sizeof a;
  int port = -1;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  close(fd);
  return port;
}

std::string findChromium() {
  for (const char* path : {"/usr/bin/chromium", "/usr/lib/chromium/chromium"})
    if (fs::exists(path)) return path;
  return {};
}

class BrowserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = dir_.path() + "/home";
    fs::create_directories(dir_.path() + "/locks");
    env_ = {{"QUILL_LOCK_DIR", dir_.path() + "/locks"}};
  }
  testing::TempDir dir_{"browser"};
  std::string home_;
  std::map<std::string, std::string> env_;
};

TEST_F(BrowserTest, TheOperatorsDayInTheConsole) {
  std::string chromium = findChromium();
  if (chromium.empty()) GTEST_SKIP() << "chromium is not installed (scripts/install-deps installs it where Debian can)";
  ASSERT_TRUE(fs::exists(std::string(BROWSER_DIR) + "/node_modules/puppeteer-core"))
      << "puppeteer-core is missing: run scripts/install-deps";

  ProcessResult setup = runProcess(QUILLFZS_PATH, {"--home", home_, "--setup-demo"}, env_, std::chrono::seconds(120));
  ASSERT_EQ(setup.exitStatus, 0) << setup.out << setup.err;
  int webPort = freeLoopbackPort();
  ASSERT_GT(webPort, 0);
  IniFile config(home_ + "/CONFIG.INI");
  config.write("SERVER", "RPCBind", "127.0.0.1");
  config.write("SERVER", "TDSPort", "0");
  config.write("SERVER", "WebPort", std::to_string(webPort));
  config.write("SERVER", "WebBind", "127.0.0.1");
  config.write("SERVER", "MetricsPort", std::to_string(webPort));  // one port for both
  std::string password = IniFile(home_ + "/secrets.ini").read("SECRETS", "Admin").value_or("");
  ASSERT_FALSE(password.empty());
  // An upgrade of a few batches for the page to follow.
  {
    std::ofstream script(home_ + "/Data/web_demo.sql");
    script << "create table web_demo (n int)\r\nGO\r\n";
    for (int i = 1; i <= 40; ++i) script << "insert into web_demo values (" << i << ")\r\nGO\r\n";
  }

  ChildProcess server(QUILLFZS_PATH, {"--home", home_, "--headless", "--port", "0"}, env_);
  std::string rpcPort;
  for (int i = 0; i < 2400 && rpcPort.empty(); ++i) {
    std::string err = server.errSoFar();
    size_t at = err.find("listening on 127.0.0.1 port ");
    size_t end = err.find('\n', at);
    if (at != std::string::npos && end != std::string::npos && err.find("Web console on") != std::string::npos)
      rpcPort = err.substr(at + 28, end - at - 28);
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  ASSERT_FALSE(rpcPort.empty()) << server.errSoFar();
  EXPECT_EQ(server.errSoFar().find("metrics port not started"), std::string::npos) << server.errSoFar();
  EXPECT_EQ(server.errSoFar().find("Metrics on"), std::string::npos) << server.errSoFar();

  std::map<std::string, std::string> nodeEnv = {
      {"QUILL_WEB_URL", "http://127.0.0.1:" + std::to_string(webPort) + "/"},
      {"QUILL_RPC_PORT", rpcPort},
      {"QUILL_ADMIN_LOGIN", "sa"},
      {"QUILL_ADMIN_PASSWORD", password},
      {"QUILL_HOME", home_},
      {"QUILL_CHROMIUM", chromium},
      {"QUILL_SCREENSHOT", SCREENSHOT_PATH},
      {"HOME", dir_.path()},
  };
  ProcessResult browser = runProcess(NODE_PATH, {std::string(BROWSER_DIR) + "/console_browser.js"}, nodeEnv,
                                     std::chrono::seconds(240));
  EXPECT_EQ(browser.exitStatus, 0) << browser.out << browser.err;
  EXPECT_NE(browser.out.find("all steps passed"), std::string::npos) << browser.out << browser.err;
  EXPECT_EQ(browser.out.find(password), std::string::npos);
  EXPECT_TRUE(fs::exists(SCREENSHOT_PATH));

  server.signal(SIGTERM);
  ProcessResult end = server.wait(std::chrono::seconds(20));
  EXPECT_EQ(end.exitStatus, 0) << end.err;
  // The server log has the console's lines, and never the password.
  std::string log;
  for (const auto& e : fs::directory_iterator(home_ + "/softlog")) {
    std::ifstream in(e.path(), std::ios::binary);
    log.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  EXPECT_NE(log.find("web sa (127.0.0.1)#web console: logged in"), std::string::npos);
  EXPECT_NE(log.find("web console: change without its CSRF token refused"), std::string::npos);
  EXPECT_EQ(log.find(password), std::string::npos);
}

}  // namespace
}  // namespace quill::testing
