#include "host/config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "core/ini_file.h"
#include "tests/host/temp_home.h"

namespace quill {
namespace {

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(ConfigTest, NoConfigFileReadsAsDefaults) {
  testing::TempHome home;
  TConnectionString cs = readConnectionString();
  EXPECT_EQ(cs.serverName, "");
  EXPECT_EQ(cs.databaseName, "");
  EXPECT_EQ(cs.loginName, "");
  EXPECT_EQ(cs.password, "");
  EXPECT_FALSE(usesWindowsSecurity(cs.windowsSecurity));
  EXPECT_EQ(commandTimeoutSetting(), 30);
  EXPECT_EQ(logArchivePassword().size(), 29u);
}

TEST(ConfigTest, WindowsSecurityFlag) {
  struct {
    const char* text;
    bool windows;
  } cases[] = {{"true", true}, {"TRUE", true}, {"True", true}, {"yes", false},
               {"1", false},   {"", false},    {"False", false}};
  for (const auto& c : cases) EXPECT_EQ(usesWindowsSecurity(c.text), c.windows) << c.text;
}

TEST(ConfigTest, CommandTimeoutFallsBackTo30) {
  testing::TempHome home;
  struct {
    const char* text;
    int expected;
  } cases[] = {{"0", 0}, {"2000", 2000}, {"45", 45}, {"abc", 30}, {"2001", 30}, {"-1", 30}};
  for (const auto& c : cases) {
    writeConfigKey(kKeyCommandTimeout, c.text);
    EXPECT_EQ(commandTimeoutSetting(), c.expected) << c.text;
  }
}

TEST(ConfigTest, TimeoutsAndBackupFolders) {
  testing::TempHome home;
  EXPECT_EQ(idleTransactionTimeoutSetting(), 600);
  EXPECT_EQ(lockWaitSetting(), 30);
  EXPECT_TRUE(backupFoldersSetting().empty());
  writeConfigKey(kKeyIdleTransactionTimeout, "0");
  EXPECT_EQ(idleTransactionTimeoutSetting(), 0);
  writeConfigKey(kKeyIdleTransactionTimeout, "-5");
  EXPECT_EQ(idleTransactionTimeoutSetting(), 600);
  writeConfigKey(kKeyCommandTimeout, "0");
  EXPECT_EQ(lockWaitSetting(), 30) << "a lock wait always ends";
  writeConfigKey(kKeyCommandTimeout, "12");
  EXPECT_EQ(lockWaitSetting(), 12);
  writeConfigKey(kKeyBackupFolders, " /srv/backup ; ;/mnt/usb disk/quill;");
  EXPECT_EQ(backupFoldersSetting(), (std::vector<std::string>{"/srv/backup", "/mnt/usb disk/quill"}));
}

TEST(ConfigTest, ConnectionSettingsKeepThePasswordOutOfConfigIni) {
  testing::TempHome home;
  writeConnectionString({"127.0.0.1", "ignored", "sa", "s3cret!", "False"});
  std::string config = slurp(configFilePath());
  EXPECT_EQ(config.find("s3cret!"), std::string::npos);
  EXPECT_NE(config.find("DBPassword=\r\n"), std::string::npos);
  EXPECT_NE(config.find("DataBaseName=ignored\r\n"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(stat(secretsFilePath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  TConnectionString cs = readConnectionString();
  EXPECT_EQ(cs.serverName, "127.0.0.1");
  EXPECT_EQ(cs.loginName, "sa");
  EXPECT_EQ(cs.password, "s3cret!");
  EXPECT_EQ(cs.windowsSecurity, "False");
}

TEST(ConfigTest, AdminCredentialsFallBackToTheClientsLogin) {
  testing::TempHome home;
  writeConnectionString({"", "", "app", "app-pw", "False"});
  Credentials admin = readAdminCredentials();
  EXPECT_EQ(admin.login, "app");
  EXPECT_EQ(admin.password, "app-pw");
  writeAdminCredentials({"sa", "sa-pw"});
  admin = readAdminCredentials();
  EXPECT_EQ(admin.login, "sa");
  EXPECT_EQ(admin.password, "sa-pw");
  EXPECT_EQ(readConnectionString().password, "app-pw");
  EXPECT_EQ(slurp(configFilePath()).find("sa-pw"), std::string::npos);
}

TEST(ConfigTest, ReadsAreFreshEveryTime) {
  testing::TempHome home;
  writeConfigKey(kKeyAddress, "a");
  EXPECT_EQ(readConfigKey(kKeyAddress), "a");
  std::ofstream(configFilePath(), std::ios::binary) << "[server]\r\naddress=by hand\r\n";
  EXPECT_EQ(readConfigKey(kKeyAddress), "by hand");
}

TEST(ConfigTest, BuildText) { EXPECT_EQ(buildText(), "Build 5.4.1.666"); }

TEST(ConfigTest, ArchivePasswordLivesInSecrets) {
  testing::TempHome home;
  std::string fallback = logArchivePassword();
  writeConfigKey(kKeyLogArchivePassword, "in the open");
  EXPECT_EQ(logArchivePassword(), fallback);
  writeLogArchivePassword("other");
  EXPECT_EQ(logArchivePassword(), "other");
  struct stat st {};
  ASSERT_EQ(stat(secretsFilePath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  writeLogArchivePassword("");
  EXPECT_EQ(logArchivePassword(), fallback);
}

}  // namespace
}  // namespace quill
