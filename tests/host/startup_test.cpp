/*
 * Tests command-line parsing, the message shown on a second start, the creation of the working
 * folders and the registration of the server class in the registration file. parseCommandLine maps
 * Windows-style switches, written with / or - in any case, to a start mode and reads --options
 * with their values; malformed input throws QuillError. The filesystem tests run in a TempHome, so
 * the folders and the registration file land in a throw-away home.
 */
#include "host/startup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "core/error.h"
#include "core/ini_file.h"
#include "settings/registration.h"
#include "tests/host/temp_home.h"

namespace quill {
namespace {

TEST(StartupTest, Switches) {
  struct {
    const char* arg;
    StartMode mode;
  } cases[] = {{"/REGSERVER", StartMode::RegServer},     {"-regserver", StartMode::RegServer},
               {"/UnRegServer", StartMode::UnregServer}, {"-UNREGSERVER", StartMode::UnregServer},
               {"/Automation", StartMode::Automation},  {"-embedding", StartMode::Automation}};
  // Either prefix and any letter case select the same mode; -embedding also maps to Automation.
  for (const auto& c : cases) EXPECT_EQ(parseCommandLine({c.arg}).mode, c.mode) << c.arg;
  EXPECT_EQ(parseCommandLine({}).mode, StartMode::StandAlone);
}

TEST(StartupTest, Options) {
  StartupOptions o = parseCommandLine({"--home", "/x", "--port", "9000", "--bind", "127.0.0.1",
                                       "--headless", "--setup-demo"});
  EXPECT_EQ(o.home, "/x");
  EXPECT_EQ(o.port, 9000);
  EXPECT_EQ(o.bind, "127.0.0.1");
  EXPECT_TRUE(o.headless);
  EXPECT_TRUE(o.setupDemo);
  for (auto bad : std::vector<std::vector<std::string>>{
           {"--port"}, {"--port", "x"}, {"--port", "70000"}, {"/FOO"}, {"extra"}}) {
    // A missing or non-numeric port, one above 65535, an unknown switch and a stray argument all
    // throw.
    EXPECT_THROW(parseCommandLine(bad), QuillError);
  }
}

TEST(StartupTest, AlreadyRunningMessage) {
  EXPECT_EQ(alreadyRunningMessage(), "Quill服装鞋业版服务程序已经启动,\r\n不能在本机器上再次运行。");
}

TEST(StartupTest, WorkingFoldersAreTheServersOnlyWhateverTheUmask) {
  testing::TempHome home;
  // With umask 0 nothing is masked off, so a result of 0700 shows the code sets the mode itself.
  // The saved umask is restored at once.
  mode_t saved = umask(0);
  createWorkingFolders();
  umask(saved);
  for (const char* name : {"BackUp", "Data"}) {
    struct stat st {};
    ASSERT_EQ(stat((home.path() + "/" + name).c_str(), &st), 0) << name;
    EXPECT_TRUE(S_ISDIR(st.st_mode)) << name;
    EXPECT_EQ(st.st_mode & 07777, 0700u) << name;
  }
}

TEST(RegistrationTest, RegisterThenUnregister) {
  testing::TempHome home;
  // Socket access follows the Sockets value. It is denied before registration, allowed once the
  // value is "1", and denied again when the value is "0" or the file is removed.
  EXPECT_FALSE(socketAccessAllowed());
  registerServerClass("/opt/quill/quillfzs");
  IniFile reg(registrationFilePath());
  EXPECT_EQ(reg.readString(classSectionName(), "Sockets"), "1");
  EXPECT_EQ(reg.readString(classSectionName(), "Web"), "1");
  EXPECT_EQ(reg.readString(classSectionName(), "LocalServer32"), "/opt/quill/quillfzs");
  EXPECT_EQ(reg.readString("Quillfzs.QuillFzServer", "CLSID"), kClsId);
  EXPECT_TRUE(socketAccessAllowed());
  reg.write(classSectionName(), "Sockets", "0");
  EXPECT_FALSE(socketAccessAllowed());
  unregisterServerClass();
  // Unregistering removes the whole registration file.
  EXPECT_FALSE(reg.exists());
  EXPECT_FALSE(socketAccessAllowed());
}

}  // namespace
}  // namespace quill
