// quillfzs as the operator starts it: settings from the shell, the
// directory registration at start-up and on its 20 s timer with and without
// the window, clients answered while the directory stalls, and the one
// line that a start without a display ends with.

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/encoding.h"
#include "core/ini_file.h"
#include "remote/directory_stub.h"
#include "tests/app/process.h"
#include "tests/temp_dir.h"

namespace quill {
namespace {

using testing::ChildProcess;
using testing::runProcess;
using testing::runProcessWithInput;

// Headless makes serverArgs add --headless; Window leaves it out, so the server opens its window
// under Qt's offscreen platform set in env_.
enum class Mode { Headless, Window };

// Each test gets a fresh home and lock folder inside its own temporary directory, and env_ points
// the server at them through QUILL_HOME and QUILL_LOCK_DIR.
class OperatorProcessTest : public ::testing::TestWithParam<Mode> {
 protected:
  void SetUp() override {
    home_ = dir_.path() + "/home";
    std::filesystem::create_directories(home_);
    std::filesystem::create_directories(dir_.path() + "/locks");
    // QT_QPA_PLATFORM=offscreen lets the Window mode start without a display. configure and the
    // server both get the same env_, so both use one home.
    env_ = {{"QUILL_HOME", home_}, {"QUILL_LOCK_DIR", dir_.path() + "/locks"}, {"QT_QPA_PLATFORM", "offscreen"}};
  }
  // The settings as an operator sets them from the shell.
  void configure(const std::string& address, const std::string& alias, uint16_t port) {
    // The password is given as a bare --set PASSWORD, and its value comes on standard input
    // ("reg-secret" plus a newline), not in the argument list.
    auto r = runProcessWithInput(QUILLFZS_PATH,
                                 {"--home", home_, "--set", "AUTOCONNECT=1", "--set", "ADDRESS=" + address, "--set",
                                  "SERNAME=" + alias, "--set", "DirectoryPort=" + std::to_string(port), "--set",
                                  "PASSWORD"},
                                 env_, "reg-secret\n");
    // An ASSERT in a helper ends only configure, not the calling test, which then goes on with
    // whatever settings were written.
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    std::ifstream config(home_ + "/CONFIG.INI");
    std::stringstream s;
    s << config.rdbuf();
    // Whatever form the password takes in CONFIG.INI, its plain text must not be there.
    EXPECT_EQ(s.str().find("reg-secret"), std::string::npos);
  }
  std::vector<std::string> serverArgs() {
    // Port 0 lets the system pick a free port, which portOf reads back from the listening line;
    // the bind address keeps the server on loopback.
    std::vector<std::string> args = {"--port", "0", "--bind", "127.0.0.1"};
    if (GetParam() == Mode::Headless) args.push_back("--headless");
    return args;
  }
  // Joins every file under softlog, each passed through narrowToUtf8, so the tests' UTF-8 literals
  // can be searched in it. The files come in directory_iterator's order, which does not matter
  // because callers only use find.
  std::string log() {
    std::string text;
    // Without this check, directory_iterator throws while the server has not yet made softlog.
    if (!std::filesystem::exists(home_ + "/softlog")) return text;
    for (const auto& entry : std::filesystem::directory_iterator(home_ + "/softlog")) {
      std::ifstream in(entry.path(), std::ios::binary);
      std::stringstream s;
      s << in.rdbuf();
      text += narrowToUtf8(s.str());
    }
    return text;
  }
  // Rereads the whole log every 25 ms until the text appears or timeoutMs has passed (15 s by
  // default), so a line written late is still found.
  bool logHas(const std::string& what, int timeoutMs = 15000) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < until) {
      if (log().find(what) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
  }
  std::string portOf(ChildProcess& server) {
    // 1200 tries of 25 ms give the server about 30 s to print its listening line.
    for (int i = 0; i < 1200; ++i) {
      std::string err = server.errSoFar();
      size_t at = err.find("listening on 127.0.0.1 port ");
      size_t end = err.find('\n', at);
      // 28 is the length of the marker, so what is returned is the port digits up to the newline:
      // "...port 40123\n" gives "40123". When the marker is missing, at is npos, the newline
      // search also gives npos, and the loop tries again.
      if (at != std::string::npos && end != std::string::npos) return err.substr(at + 28, end - at - 28);
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return {};
  }
  // After SIGTERM the server must exit with status 0 within 10 s. If it is still running then,
  // wait kills it and reports -1, which fails the check.
  void stop(ChildProcess& server) {
    server.signal(SIGTERM);
    auto r = server.wait(std::chrono::seconds(10));
    EXPECT_EQ(r.exitStatus, 0) << r.err;
  }

  testing::TempDir dir_{"op"};
  std::string home_;
  std::map<std::string, std::string> env_;
};

// The stub answers the registration with {@REPEAT}. The server must log that outcome under
// #directory# with the alias and the address, and the request must carry the alias and the
// password in the stub's framing.
TEST_P(OperatorProcessTest, StartupRegistrationOutcomeGoesToTheLog) {
  remote::DirectoryStub directory("{@REPEAT}");
  configure("127.0.0.1", "companyalias1", directory.port());
  ChildProcess server(QUILLFZS_PATH, serverArgs(), env_);
  EXPECT_TRUE(logHas("#directory#registration of 'companyalias1' at 127.0.0.1: 服务器别名重复")) << server.errSoFar();
  // Waiting here confirms the request arrived; only the first request is checked.
  ASSERT_TRUE(directory.waitForRequests(1, 5000));
  EXPECT_EQ(directory.requests()[0], "{#Connect}{#N}companyalias1{##N}{#P}reg-secret{##P}");
  stop(server);
  // Checked after stop, so lines written at shutdown must not hold the password either.
  EXPECT_EQ(log().find("reg-secret"), std::string::npos);
}

// An empty ADDRESS makes the start-up registration fail without contacting anything (no stub runs
// here). The failure goes to the log, and the server keeps serving.
TEST_P(OperatorProcessTest, MissingAddressIsTheStartupFailure) {
  configure("", "companyalias1", 2828);
  ChildProcess server(QUILLFZS_PATH, serverArgs(), env_);
  EXPECT_TRUE(logHas("#directory#注册失败，请先连接Norvane公司服务器！")) << server.errSoFar();
  EXPECT_TRUE(server.running());
  stop(server);
}

TEST_P(OperatorProcessTest, ClientsAreAnsweredWhileTheDirectoryStalls) {
  // A silent stub accepts the registration and never replies, so the server's registration stays
  // waiting.
  remote::DirectoryStub directory;
  directory.setSilent(true);
  configure("127.0.0.1", "companyalias1", directory.port());
  ChildProcess server(QUILLFZS_PATH, serverArgs(), env_);
  std::string port = portOf(server);
  ASSERT_FALSE(port.empty()) << server.errSoFar();
  // Waiting for the first request puts the registration in its waiting state before the client
  // call, so the call is answered during the stall.
  ASSERT_TRUE(directory.waitForRequests(1, 10000));
  // ConnectDB announces the machine to the window (a blocking send to the
  // main loop) before anything else; its answer, whatever it is, comes
  // while the registration still waits for the directory.
  auto r = runProcess(QUILL_PATH, {"call", "--host", "127.0.0.1", "--port", port, "ConnectDB", "PC-1", "10.0.0.5"},
                      {}, std::chrono::seconds(8));
  // -1 means runProcess reached its 8 s limit and killed the client, so the server gave no answer.
  EXPECT_NE(r.exitStatus, -1) << "no answer";
  EXPECT_NE(r.out.find("result = true"), std::string::npos) << r.out << r.err;
  EXPECT_EQ(log().find("#directory#"), std::string::npos);  // no outcome yet
  EXPECT_TRUE(logHas("companyalias1' at 127.0.0.1: no reply"));  // the 10 s time limit
  stop(server);
}

// The stub replies {@OK} to the first request and {@ERROR} from then on, so the second
// registration, made by the timer, has a different outcome to log.
TEST_P(OperatorProcessTest, KeepAliveRegistersAgainEveryTwentySeconds) {
  remote::DirectoryStub directory("{@OK}");
  configure("127.0.0.1", "companyalias1", directory.port());
  auto start = std::chrono::steady_clock::now();
  ChildProcess server(QUILLFZS_PATH, serverArgs(), env_);
  ASSERT_TRUE(directory.waitForRequests(1, 10000)) << server.errSoFar();
  directory.setReply("{@ERROR}");
  // 30 s leaves room for one 20 s period after the first request.
  ASSERT_TRUE(directory.waitForRequests(2, 30000)) << server.errSoFar();
  // The start time is taken before spawning; 19 s is one second under the 20 s period, as slack.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(19));
  // A changed outcome on the timer is logged, without the start-up message.
  EXPECT_TRUE(logHas("companyalias1' at 127.0.0.1: 连接错误"));
  // The start-up failure message from MissingAddressIsTheStartupFailure must not appear for a
  // failure on the timer.
  EXPECT_EQ(log().find("Norvane"), std::string::npos);
  stop(server);
}

#ifdef QUILL_HAVE_UI
// With QUILL_HAVE_UI each test runs twice, named Headless and Window; without it only the Headless
// run is instantiated.
INSTANTIATE_TEST_SUITE_P(BothModes, OperatorProcessTest, ::testing::Values(Mode::Headless, Mode::Window),
                         [](const auto& info) { return info.param == Mode::Headless ? "Headless" : "Window"; });
#else
INSTANTIATE_TEST_SUITE_P(HeadlessOnly, OperatorProcessTest, ::testing::Values(Mode::Headless),
                         [](const auto&) { return "Headless"; });
#endif

// Without --headless and with no usable display, the server must end with status 2 and exactly one
// line on standard error that names --headless. The display variables are set to empty strings,
// which override the values inherited from the test's environment.
TEST(NoDisplayTest, StartingWithoutHeadlessSaysToUseIt) {
  testing::TempDir temp("nodisplay");
  const std::string& dir = temp.path();
  std::filesystem::create_directories(dir + "/locks");
  auto r = runProcess(QUILLFZS_PATH, {"--port", "0", "--bind", "127.0.0.1"},
                      {{"QUILL_HOME", dir}, {"QUILL_LOCK_DIR", dir + "/locks"}, {"DISPLAY", ""},
                       {"WAYLAND_DISPLAY", ""}, {"QT_QPA_PLATFORM", ""}},
                      std::chrono::seconds(10));
  EXPECT_EQ(r.exitStatus, 2);
  // Counting newlines enforces the single line.
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_NE(r.err.find("--headless"), std::string::npos) << r.err;
  // An unreachable local display says the same.
  auto x = runProcess(QUILLFZS_PATH, {"--port", "0"},
                      {{"QUILL_HOME", dir}, {"QUILL_LOCK_DIR", dir + "/locks"}, {"DISPLAY", ":987"},
                       {"WAYLAND_DISPLAY", ""}, {"QT_QPA_PLATFORM", ""}},
                      std::chrono::seconds(10));
  EXPECT_EQ(x.exitStatus, 2);
  EXPECT_NE(x.err.find("--headless"), std::string::npos) << x.err;
  EXPECT_FALSE(std::filesystem::exists(dir + "/softlog"));  // nothing was started
}

}  // namespace
}  // namespace quill
