#include "settings/companion.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/named_mutex.h"
#include "tests/host/temp_home.h"

namespace quill {
namespace {

class CompanionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(home_.path() + "/locks");
    setenv("QUILL_LOCK_DIR", (home_.path() + "/locks").c_str(), 1);
  }
  void TearDown() override {
    Companion::instance().stop();
    unsetenv("QUILL_LOCK_DIR");
  }

  // A stand-in companion: records its arguments, holds the mutex, waits.
  void installFakeCompanion() {
    std::string path = home_.path() + "/NoticeServer";
    std::ofstream(path) << "#!/bin/sh\n"
                           "dir=$(dirname \"$0\")\n"
                           "printf '%s\\n' \"$#\" \"$@\" > \"$dir/companion.args.tmp\"\n"
                           "printf '%s' \"${QUILL_DB_PASSWORD-unset}\" > \"$dir/companion.env\"\n"
                           "mv \"$dir/companion.args.tmp\" \"$dir/companion.args\"\n"
                           "exec 9>\"$QUILL_LOCK_DIR/QuillCRMServer.lock\"\n"
                           "flock -n 9 || exit 1\n"
                           "exec sleep 30\n";
    chmod(path.c_str(), 0755);
  }
  void editFakeCompanion(const std::function<void(std::string&)>& edit) {
    std::string path = home_.path() + "/NoticeServer";
    std::ifstream in(path);
    std::string script((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    edit(script);
    std::ofstream(path, std::ios::trunc) << script;
  }
  std::string recordedArgs() {
    std::ifstream in(home_.path() + "/companion.args");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  bool waitFor(const std::function<bool()>& condition) {
    for (int i = 0; i < 1000; ++i) {  // generous: the machine may be busy
      if (condition()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  testing::TempHome home_;
};

TEST_F(CompanionTest, StartsWithTheConnectionTextAndStops) {
  installFakeCompanion();
  Companion& c = Companion::instance();
  EXPECT_FALSE(c.isRunning());
  c.start("Provider=SQLOLEDB.1;Data Source=\"x y\";Initial Catalog=demo");
  ASSERT_TRUE(waitFor([&] { return c.isRunning(); }));
  EXPECT_EQ(recordedArgs(), "1\nProvider=SQLOLEDB.1;Data Source=\"x y\";Initial Catalog=demo\n");
  pid_t pid = c.startedPid();
  EXPECT_GT(pid, 0);
  c.stop();
  EXPECT_FALSE(c.isRunning());
  EXPECT_NE(kill(pid, 0), 0);  // ended and reaped
  EXPECT_EQ(c.startedPid(), -1);
}

TEST_F(CompanionTest, ExtraEnvironmentReachesTheCompanionNotItsCommandLine) {
  installFakeCompanion();
  setenv(kCompanionPasswordVariable, "inherited", 1);
  Companion& c = Companion::instance();
  c.start("Initial Catalog=demo", {std::string(kCompanionPasswordVariable) + "=s3cret"});
  ASSERT_TRUE(waitFor([&] { return c.isRunning(); }));
  unsetenv(kCompanionPasswordVariable);
  std::ifstream env(home_.path() + "/companion.env");
  std::string seen((std::istreambuf_iterator<char>(env)), std::istreambuf_iterator<char>());
  EXPECT_EQ(seen, "s3cret");  // replaces the server's own variable
  EXPECT_EQ(recordedArgs(), "1\nInitial Catalog=demo\n");
  std::ifstream cmdline("/proc/" + std::to_string(c.startedPid()) + "/cmdline");
  std::string text((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text.find("s3cret"), std::string::npos);
}

TEST_F(CompanionTest, RestartFollowsTheLatestText) {
  installFakeCompanion();
  Companion& c = Companion::instance();
  c.start("Initial Catalog=one");
  ASSERT_TRUE(waitFor([&] { return c.isRunning(); }));
  pid_t first = c.startedPid();
  std::filesystem::remove(home_.path() + "/companion.args");
  c.requestRestart("Initial Catalog=two");
  ASSERT_TRUE(c.waitUntilSettled(std::chrono::seconds(20)));
  EXPECT_TRUE(waitFor([&] { return recordedArgs() == "1\nInitial Catalog=two\n"; })) << recordedArgs();
  EXPECT_NE(c.startedPid(), first);
  EXPECT_NE(kill(first, 0), 0);
}

TEST_F(CompanionTest, RequestsBeforeAStartCoalesceAndTheLastWins) {
  installFakeCompanion();
  // Each start leaves a line, so the starts can be counted.
  editFakeCompanion([](std::string& script) {
    script.insert(script.find('\n') + 1, "echo \"$1\" >> \"$(dirname \"$0\")/companion.starts\"\n");
  });
  Companion& c = Companion::instance();
  for (int i = 1; i <= 20; ++i) c.requestRestart("Initial Catalog=set" + std::to_string(i));
  ASSERT_TRUE(c.waitUntilSettled(std::chrono::seconds(20)));
  ASSERT_TRUE(waitFor([&] { return recordedArgs() == "1\nInitial Catalog=set20\n"; })) << recordedArgs();
  std::ifstream starts(home_.path() + "/companion.starts");
  int count = 0;
  for (std::string line; std::getline(starts, line);) ++count;
  // Twenty requests within the pause before the first start: far fewer starts.
  EXPECT_GE(count, 1);
  EXPECT_LT(count, 5);
}

TEST_F(CompanionTest, TheCallerDoesNotWaitForTheRestart) {
  // A companion that ignores SIGTERM takes the stop's full 2 s to end.
  installFakeCompanion();
  editFakeCompanion([](std::string& script) {
    script.insert(script.find('\n') + 1, "trap '' TERM\n");
    script.replace(script.find("exec sleep 30"), 13, "while :; do sleep 1 9>&-; done");
  });
  Companion& c = Companion::instance();
  c.start("Initial Catalog=one");
  ASSERT_TRUE(waitFor([&] { return c.isRunning(); }));
  pid_t first = c.startedPid();
  c.requestRestart("Initial Catalog=two");
  // Returned while the stubborn companion is still being stopped.
  EXPECT_EQ(kill(first, 0), 0);
  ASSERT_TRUE(c.waitUntilSettled(std::chrono::seconds(20)));
  EXPECT_NE(kill(first, 0), 0);
  EXPECT_TRUE(waitFor([&] { return recordedArgs() == "1\nInitial Catalog=two\n"; })) << recordedArgs();
}

TEST_F(CompanionTest, NoProgramInTheHomeNoRestart) {
  // On PATH only: the switch leaves it alone.
  std::string elsewhere = home_.path() + "/bin";
  std::filesystem::create_directories(elsewhere);
  std::ofstream(elsewhere + "/NoticeServer") << "#!/bin/sh\ntouch \"$(dirname \"$0\")/started\"\n";
  chmod((elsewhere + "/NoticeServer").c_str(), 0755);
  std::string path = getenv("PATH") ? getenv("PATH") : "";
  setenv("PATH", (elsewhere + ":" + path).c_str(), 1);
  Companion& c = Companion::instance();
  c.requestRestart("Initial Catalog=demo");
  bool settled = c.waitUntilSettled(std::chrono::seconds(20));
  setenv("PATH", path.c_str(), 1);
  ASSERT_TRUE(settled);
  EXPECT_EQ(c.startedPid(), -1);
  EXPECT_FALSE(std::filesystem::exists(elsewhere + "/started"));
}

TEST_F(CompanionTest, StopDropsAPendingRestart) {
  installFakeCompanion();
  Companion& c = Companion::instance();
  c.requestRestart("Initial Catalog=demo");
  c.stop();  // within the pause before the start
  ASSERT_TRUE(c.waitUntilSettled(std::chrono::seconds(20)));
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_EQ(c.startedPid(), -1);
  EXPECT_FALSE(c.isRunning());
}

// Signal bits of one line of /proc/<pid>/status ("SigBlk:", "SigIgn:").
uint64_t signalMask(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(field, 0) == 0) return std::stoull(line.substr(field.size()), nullptr, 16);
  ADD_FAILURE() << field << " not found";
  return ~uint64_t{0};
}

TEST_F(CompanionTest, StartsWithDefaultSignalsWhateverTheServerThreadBlocks) {
  // The server's threads block SIGTERM/SIGINT (one thread waits for them)
  // and may ignore SIGPIPE; none of that may reach the companion, or every
  // stop waits for the kill.
  installFakeCompanion();
  sigset_t blocked, saved;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGTERM);
  sigaddset(&blocked, SIGINT);
  pthread_sigmask(SIG_BLOCK, &blocked, &saved);
  struct sigaction ignore {}, savedPipe{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &savedPipe);
  Companion& c = Companion::instance();
  c.start("Initial Catalog=demo");
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  sigaction(SIGPIPE, &savedPipe, nullptr);
  ASSERT_TRUE(waitFor([&] { return c.isRunning(); }));
  pid_t pid = c.startedPid();
  // Between fork and exec the child blocks every signal for a moment: what
  // counts is the mask the companion keeps, so it is read until it settles.
  waitFor([&] { return signalMask(pid, "SigBlk:") == 0; });
  EXPECT_EQ(signalMask(pid, "SigBlk:"), 0u);
  EXPECT_EQ(signalMask(pid, "SigIgn:") & (uint64_t{1} << (SIGPIPE - 1)), 0u);

  auto begin = std::chrono::steady_clock::now();
  c.stop();
  // SIGTERM ends it; the kill comes only after 2 s.
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(1500));
  EXPECT_NE(kill(pid, 0), 0);
}

TEST_F(CompanionTest, LeavesAForeignCompanionAlone) {
  installFakeCompanion();
  auto foreign = NamedMutex::create(kCompanionMutex);
  ASSERT_TRUE(foreign.has_value());
  Companion& c = Companion::instance();
  c.start("Initial Catalog=demo");
  EXPECT_EQ(c.startedPid(), -1);
  c.stop();
  EXPECT_TRUE(c.isRunning());
}

TEST_F(CompanionTest, MissingExecutableLeavesNoTrace) {
  Companion& c = Companion::instance();
  c.start("Initial Catalog=demo");
  EXPECT_EQ(c.startedPid(), -1);
  EXPECT_FALSE(c.isRunning());
}

}  // namespace
}  // namespace quill
