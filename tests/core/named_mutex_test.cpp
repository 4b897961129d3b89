#include "core/named_mutex.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "tests/temp_dir.h"

namespace quill {
namespace {

class NamedMutexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("QUILL_LOCK_DIR", dir_.path().c_str(), 1);
  }
  void TearDown() override { unsetenv("QUILL_LOCK_DIR"); }
  testing::TempDir dir_{"lock"};
};

TEST_F(NamedMutexTest, OneHolderAtATime) {
  EXPECT_FALSE(NamedMutex::exists("Quill_Mutex_Summit_Fz"));
  auto first = NamedMutex::create("Quill_Mutex_Summit_Fz");
  ASSERT_TRUE(first.has_value());
  EXPECT_TRUE(NamedMutex::exists("Quill_Mutex_Summit_Fz"));
  EXPECT_FALSE(NamedMutex::create("Quill_Mutex_Summit_Fz").has_value());
  first->release();
  EXPECT_FALSE(NamedMutex::exists("Quill_Mutex_Summit_Fz"));
  EXPECT_TRUE(NamedMutex::create("Quill_Mutex_Summit_Fz").has_value());
}

TEST_F(NamedMutexTest, SeenFromAnotherProcess) {
  auto held = NamedMutex::create("Global\\x");
  ASSERT_TRUE(held.has_value());
  pid_t pid = fork();
  if (pid == 0) _exit(NamedMutex::exists("Global\\x") ? 0 : 1);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(NamedMutexTest, TheHolderSaysWhoItIs) {
  std::string path = dir_.path() + "/home.lock";
  EXPECT_FALSE(NamedMutex::heldFile(path));
  auto held = NamedMutex::createFile(path);
  ASSERT_TRUE(held.has_value());
  EXPECT_TRUE(NamedMutex::heldFile(path));
  EXPECT_FALSE(NamedMutex::createFile(path).has_value());
  EXPECT_TRUE(held->setHolderText("pid 1, home /a, starting\n"));
  EXPECT_TRUE(held->setHolderText("pid 1, home /a, RPC port 8211\n"));  // shorter texts leave no tail
  EXPECT_EQ(NamedMutex::holderText(path), "pid 1, home /a, RPC port 8211\n");
  held->release();
  EXPECT_FALSE(NamedMutex::heldFile(path));
  EXPECT_EQ(NamedMutex::holderText(dir_.path() + "/none.lock"), "");
}

}  // namespace
}  // namespace quill
