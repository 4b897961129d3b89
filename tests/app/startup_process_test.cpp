// quillfzs as a process: the single-instance guard, the registration switches
// and a clean stop on SIGTERM.

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/named_mutex.h"
#include "tests/app/process.h"
#include "tests/temp_dir.h"

namespace quill {
namespace {

using testing::ChildProcess;
using testing::runProcess;

// Each test gets its own temporary folder holding a home and a lock folder, and every child
// process is pointed at both, so no test sees another test's server or lock.
class QuillfzsProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = dir_.path() + "/home";
    std::filesystem::create_directories(home_);
    std::filesystem::create_directories(dir_.path() + "/locks");
    // No TDS listener: the default port 1433 is the machine's, not a test's.
    std::ofstream(home_ + "/CONFIG.INI") << "[SERVER]\r\nTDSPort=0\r\n";
    // These variables reach only the child processes started with env_; the test process itself
    // does not have them, which is why instanceRunning sets the lock folder by hand.
    env_ = {{"QUILL_HOME", home_}, {"QUILL_LOCK_DIR", dir_.path() + "/locks"}};
  }

  std::string read(const std::string& name) {
    std::ifstream in(home_ + "/" + name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Sets QUILL_LOCK_DIR to the children's lock folder only while NamedMutex::exists runs, then
  // unsets it, so the test's own environment stays as it was.
  bool instanceRunning() {
    setenv("QUILL_LOCK_DIR", (dir_.path() + "/locks").c_str(), 1);
    bool held = NamedMutex::exists("Quill_Mutex_Summit_Fz");
    unsetenv("QUILL_LOCK_DIR");
    return held;
  }
  // Asks for port 0, so the tests cannot know the RPC port in advance and read it back from the
  // server's stderr instead.
  std::vector<std::string> serverArgs() { return {"--headless", "--port", "0", "--bind", "127.0.0.1"}; }

  testing::TempDir dir_{"proc"};
  std::string home_;
  std::map<std::string, std::string> env_;
};

TEST_F(QuillfzsProcessTest, RegserverWritesTheRegistrationAndExits) {
  // Both spellings must write the registration. Together with the other tests (/regserver,
  // -unregserver, /UNREGSERVER), this exercises both prefixes and mixed case.
  for (const char* sw : {"/REGSERVER", "-RegServer"}) {
    auto r = runProcess(QUILLFZS_PATH, {sw}, env_);
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    std::string reg = read("registration.ini");
    EXPECT_NE(reg.find("Sockets=1\r\n"), std::string::npos);
    EXPECT_NE(reg.find("Web=1\r\n"), std::string::npos);
  }
  auto r = runProcess(QUILLFZS_PATH, {"-unregserver"}, env_);
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_FALSE(std::filesystem::exists(home_ + "/registration.ini"));
}

TEST_F(QuillfzsProcessTest, RegserverFailureIsReported) {
  // A directory placed at the file's path makes the write fail, so the run must exit non-zero and
  // say why on stderr.
  std::filesystem::create_directories(home_ + "/registration.ini");  // cannot be written
  auto r = runProcess(QUILLFZS_PATH, {"/regserver"}, env_);
  EXPECT_NE(r.exitStatus, 0);
  EXPECT_FALSE(r.err.empty());
}

TEST_F(QuillfzsProcessTest, SecondInstanceSaysSoAndWhereTheFirstRuns) {
  ChildProcess first(QUILLFZS_PATH, serverArgs(), env_);
  std::string port;
  // Polls at most 1200 times at 25 ms, about 30 seconds. When the marker is absent, at is npos,
  // find('\n', npos) is npos too, and nothing is extracted.
  for (int i = 0; i < 1200 && port.empty(); ++i) {
    std::string err = first.errSoFar();
    const std::string marker = "listening on 127.0.0.1 port ";
    size_t at = err.find(marker);
    size_t end = err.find('\n', at);
    if (at != std::string::npos && end != std::string::npos)
      port = err.substr(at + marker.size(), end - at - marker.size());
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  ASSERT_FALSE(port.empty()) << first.errSoFar();
  ASSERT_TRUE(instanceRunning());
  // The exact text the second instance must print about the first: pid, home and the port parsed
  // above.
  std::string where = "pid " + std::to_string(first.pid()) + ", home " + home_ + ", RPC port " + port;

  // The two-line message, then where the running one is; a failure status.
  auto second = runProcess(QUILLFZS_PATH, serverArgs(), env_);
  EXPECT_EQ(second.exitStatus, 1);
  EXPECT_NE(second.err.find("Quill服务器: Quill服装鞋业版服务程序已经启动,\r\n不能在本机器上再次运行。\n"),
            std::string::npos)
      << second.err;
  EXPECT_NE(second.err.find("quillfzs: the running server: " + where + "\n"), std::string::npos) << second.err;

  // Another lock folder does not make the home a second server's.
  std::filesystem::create_directories(dir_.path() + "/other-locks");
  // Same home, different lock folder: the new run must still find the running server, must exit 1
  // and must never start listening.
  auto env = env_;
  env["QUILL_LOCK_DIR"] = dir_.path() + "/other-locks";
  auto elsewhere = runProcess(QUILLFZS_PATH, serverArgs(), env);
  EXPECT_EQ(elsewhere.exitStatus, 1);
  EXPECT_NE(elsewhere.err.find("quillfzs: the running server: " + where), std::string::npos) << elsewhere.err;
  EXPECT_EQ(elsewhere.err.find("listening on"), std::string::npos);

  // A registration run while the server runs does nothing else either.
  std::filesystem::remove(home_ + "/registration.ini");
  // Even an unregistration run is refused with exit 1 while the first server holds the instance.
  auto reg = runProcess(QUILLFZS_PATH, {"/UNREGSERVER"}, env_);
  EXPECT_EQ(reg.exitStatus, 1);
  EXPECT_NE(reg.err.find("不能在本机器上再次运行"), std::string::npos);

  EXPECT_TRUE(first.running());
  first.signal(SIGTERM);
  auto r = first.wait();
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  // After a clean stop on SIGTERM, the instance lock must be released.
  EXPECT_FALSE(instanceRunning());
}

TEST_F(QuillfzsProcessTest, NormalStartRegistersAndCreatesFolders) {
  ChildProcess server(QUILLFZS_PATH, serverArgs(), env_);
  // Waits up to about 30 seconds for the lock, then up to about 30 more for the Data folder,
  // before checking the folders and the registration.
  for (int i = 0; i < 1200 && !instanceRunning(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  ASSERT_TRUE(instanceRunning()) << server.errSoFar();
  for (int i = 0; i < 1200 && !std::filesystem::exists(home_ + "/Data"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  EXPECT_TRUE(std::filesystem::is_directory(home_ + "/BackUp"));
  EXPECT_TRUE(std::filesystem::is_directory(home_ + "/Data"));
  EXPECT_NE(read("registration.ini").find("Sockets=1"), std::string::npos);
  // SIGINT must stop the server as cleanly as SIGTERM, with exit status 0.
  server.signal(SIGINT);
  EXPECT_EQ(server.wait().exitStatus, 0);
  // The day file got its start line and, at the stop, its closing line.
  std::string log;
  // Joins every file in softlog; only substring searches follow, so file order does not matter.
  for (const auto& entry : std::filesystem::directory_iterator(home_ + "/softlog")) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    log += s.str();
  }
  // " 日志记录" and " 日志记录关闭" in GBK.
  EXPECT_NE(log.find(" \xC8\xD5\xD6\xBE\xBC\xC7\xC2\xBC\r\n"), std::string::npos);
  EXPECT_NE(log.find(" \xC8\xD5\xD6\xBE\xBC\xC7\xC2\xBC\xB9\xD8\xB1\xD5\r\n"), std::string::npos);
}

// The port the server says it listens on (empty when it never says so).
std::string listeningPort(ChildProcess& server) {
  std::string port;
  for (int i = 0; i < 1200 && port.empty(); ++i) {
    std::string err = server.errSoFar();
    size_t at = err.find(" port ");
    size_t end = err.find('\n', at);
    if (at != std::string::npos && end != std::string::npos) port = err.substr(at + 6, end - at - 6);
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return port;
}

TEST_F(QuillfzsProcessTest, ServesClientsThroughTheQuillCommand) {
  ChildProcess server(QUILLFZS_PATH, serverArgs(), env_);
  std::string port = listeningPort(server);
  ASSERT_FALSE(port.empty()) << server.errSoFar();
  // Arguments after "--" belong to the named call, not to the quill command.
  auto r = runProcess(QUILL_PATH, {"call", "--host", "127.0.0.1", "--port", port, "GetServerVersion",
                                   "--", "CheckLimit", "op", "1"});
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_NE(r.out.find("\"KWBFZXIWA5.4.1\""), std::string::npos) << r.out;
  auto failed = runProcess(QUILL_PATH, {"call", "--host", "127.0.0.1", "--port", port, "KeepConnection"});
  EXPECT_NE(failed.exitStatus, 0);
  // The failed call must exit non-zero and print a "~" on stdout or stderr.
  EXPECT_NE((failed.out + failed.err).find("~"), std::string::npos);
  server.signal(SIGTERM);
  EXPECT_EQ(server.wait().exitStatus, 0);
}

// A fresh home: the instance and its login are ready before the first
// client is accepted, so its first ConnectDB succeeds.
TEST_F(QuillfzsProcessTest, FirstConnectDbOnAFreshHomeSucceeds) {
  ChildProcess server(QUILLFZS_PATH, serverArgs(), env_);
  std::string port = listeningPort(server);
  ASSERT_FALSE(port.empty()) << server.errSoFar();
  auto r = runProcess(QUILL_PATH, {"call", "--host", "127.0.0.1", "--port", port, "ConnectDB", "PC-1", "10.0.0.5"});
  EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("true"), std::string::npos) << r.out << r.err;
  // Takes the 8 characters after "Database=" (9 characters) in secrets.ini and requires that they
  // never appear in the server's stderr.
  EXPECT_EQ(server.errSoFar().find(read("secrets.ini").substr(read("secrets.ini").find("Database=") + 9, 8)),
            std::string::npos) << "the password stays out of the output";
  server.signal(SIGTERM);
  EXPECT_EQ(server.wait().exitStatus, 0);
}

}  // namespace
}  // namespace quill
