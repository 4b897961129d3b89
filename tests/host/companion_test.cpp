#include "host/companion.h"

#include <gtest/gtest.h>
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
                           "mv \"$dir/companion.args.tmp\" \"$dir/companion.args\"\n"
                           "exec 9>\"$QUILL_LOCK_DIR/QuillCRMServer.lock\"\n"
                           "flock -n 9 || exit 1\n"
                           "exec sleep 30\n";
    chmod(path.c_str(), 0755);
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

TEST_F(CompanionTest, RestartFollowsTheLatestText) {
  installFakeCompanion();
  Companion& c = Companion::instance();
  c.start("Initial Catalog=one");
  ASSERT_TRUE(waitFor([&] { return c.isRunning(); }));
  pid_t first = c.startedPid();
  std::filesystem::remove(home_.path() + "/companion.args");
  c.restart("Initial Catalog=two");
  ASSERT_TRUE(waitFor([&] { return recordedArgs() == "1\nInitial Catalog=two\n"; }));
  EXPECT_NE(c.startedPid(), first);
  EXPECT_NE(kill(first, 0), 0);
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
