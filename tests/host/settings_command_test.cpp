// quillfzs --set: the dialogs' settings from a shell, secrets from standard
// input only, every assignment checked before anything is written.

#include "host/settings_command.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sstream>

#include "core/ini_file.h"
#include "host/config.h"
#include "remote/remote_settings.h"
#include "tests/host/temp_home.h"

namespace quill {
namespace {

// Each test gets its own temporary home, so the config and secrets files start absent. run() feeds
// a string in as standard input and clears both output streams before every call, so each
// assertion sees only that call's output.
class SettingsCommandTest : public ::testing::Test {
 protected:
  int run(const std::vector<std::string>& args, const std::string& input = "") {
    std::istringstream in(input);
    out_.str("");
    err_.str("");
    return runSetCommand(args, in, out_, err_);
  }
  std::string config(const std::string& key) {
    return IniFile(configFilePath()).read(kConfigSection, key).value_or("<missing>");
  }

  testing::TempHome home_;
  std::ostringstream out_, err_;
};

TEST_F(SettingsCommandTest, SetsTheDialogsValues) {
  // Values are trimmed (" db1 " becomes "db1") and keys match in any case. The flag is normalised
  // to "False" and "0120" is stored as "120". The directory port and address go through the remote
  // settings, not through the config section that config() reads.
  EXPECT_EQ(run({"DBServerName= db1 ", "loginname=sa", "WindowsSecurity=FALSE", "COMMANDTIMEOUT=0120",
                 "ADDRESS=dir.example.test", "SERNAME=companyalias1", "AUTOCONNECT=1", "DirectoryPort=2900",
                 "DefaultDirectoryAddress=dir.example.test"}),
            0)
      << err_.str();
  EXPECT_EQ(config(kKeyDBServerName), "db1");
  EXPECT_EQ(config(kKeyLoginName), "sa");
  EXPECT_EQ(config(kKeyWindowsSecurity), "False");
  EXPECT_EQ(config(kKeyCommandTimeout), "120");
  EXPECT_EQ(config(kKeyAutoConnect), "1");
  EXPECT_EQ(remote::directoryPort(), 2900);
  EXPECT_EQ(remote::defaultDirectoryAddress(), "dir.example.test");
  // SERNAME is checked only through the echo on standard output.
  EXPECT_NE(out_.str().find("SERNAME=companyalias1"), std::string::npos);
}

TEST_F(SettingsCommandTest, SecretsComeFromStandardInputInOrder) {
  // Bare names take their values from successive input lines, in argument order. The CRLF after
  // the first line is stripped, and spaces inside a value are kept.
  EXPECT_EQ(run({"DBPassword", "PASSWORD", "LogArchivePassword"}, "db pass\r\nreg-pass\nzip pass\n"), 0)
      << err_.str();
  EXPECT_EQ(readDatabasePassword(), "db pass");
  EXPECT_EQ(remote::readRegistrationPassword(), "reg-pass");
  EXPECT_EQ(logArchivePassword(), "zip pass");
  // Secrets go only to the separate secrets file, which is created with mode 0600. They never
  // reach the config file or the output.
  EXPECT_EQ(config(kKeyDBPassword), "<missing>");
  EXPECT_EQ(config(kKeyPassword), "<missing>");
  EXPECT_EQ(config(kKeyLogArchivePassword), "<missing>");
  EXPECT_EQ(out_.str().find("db pass"), std::string::npos);  // never echoed
  struct stat st{};
  ASSERT_EQ(stat(secretsFilePath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(SettingsCommandTest, RefusalsWriteNothing) {
  // Every list starts with a valid assignment. So exit code 2 together with both files being
  // absent proves that all arguments are checked before anything is written.
  const std::vector<std::vector<std::string>> refused = {
      {"DBServerName=db1", "DBPassword=onthecommandline"},
      {"DBServerName=db1", "PASSWORD=x"},
      {"DBServerName=db1", "NoSuchKey=1"},
      {"DBServerName=db1", "COMMANDTIMEOUT=2001"},
      {"DBServerName=db1", "COMMANDTIMEOUT=-1"},
      {"DBServerName=db1", "AUTOCONNECT=yes"},
      {"DBServerName=db1", "WindowsSecurity=1"},
      {"DBServerName=db1", "SERNAME=abcdefghijk"},  // 11 bytes: too short
      {"DBServerName=db1", "DirectoryPort=70000"},
      {"DBServerName=db1", "DBServerName"},
      {"DBServerName=a\nDBPassword=b"},
      {"DBServerName=db1", "DBPassword"},  // no line on standard input
  };
  for (const auto& args : refused) {
    EXPECT_EQ(run(args), 2) << args.back();
    EXPECT_FALSE(err_.str().empty());
    // The rejected secret value must not appear in the error text either.
    EXPECT_EQ(err_.str().find("onthecommandline"), std::string::npos);
  }
  EXPECT_FALSE(IniFile(configFilePath()).exists());
  EXPECT_FALSE(IniFile(secretsFilePath()).exists());
}

}  // namespace
}  // namespace quill
