#include "host/settings_check.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "settings/config.h"
#include "tests/host/temp_home.h"

namespace quill {
namespace {

std::string refusal(const std::function<void()>& check) {
  try {
    check();
  } catch (const SettingError& e) {
    return e.what();
  }
  return "(accepted)";
}

TEST(SettingsCheckTest, ProblemsNameFileKeyAndValueOnOneLine) {
  EXPECT_EQ(settingProblem("/h/CONFIG.INI", "RPCPort", "8x\r\n1", "not a number"),
            "/h/CONFIG.INI: RPCPort=8x\\x0D\\x0A1: not a number");
  std::string longValue(300, 'a');
  std::string text = settingProblem("f", "k", longValue, "why");
  EXPECT_NE(text.find(std::string(200, 'a') + "...: why"), std::string::npos);
  EXPECT_EQ(text.find(std::string(201, 'a')), std::string::npos);
}

TEST(SettingsCheckTest, AHomeIsMadeWhenAskedAndMustBeAWritableFolder) {
  testing::TempHome base;
  std::string home = base.path() + "/a/b/home";
  EXPECT_EQ(refusal([&] { prepareHome(home, false); }), "the home " + home + " does not exist");
  std::string notice;
  prepareHome(home, true, &notice);
  EXPECT_EQ(notice, "created the home " + home);
  struct stat st {};
  ASSERT_EQ(stat(home.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0750u);
  notice.clear();
  prepareHome(home, true, &notice);
  EXPECT_EQ(notice, "");
  // No probe file stays behind.
  EXPECT_TRUE(std::filesystem::is_empty(home));

  std::ofstream(base.path() + "/file") << "x";
  EXPECT_EQ(refusal([&] { prepareHome(base.path() + "/file", true); }), "the home " + base.path() + "/file is not a folder");
  EXPECT_NE(refusal([&] { checkWritableFolder(base.path() + "/file"); }).find("cannot be written: Not a directory"),
            std::string::npos);
}

TEST(SettingsCheckTest, CheckedReadersTakeDefaultsAndRefuseBadValues) {
  testing::TempHome home;
  EXPECT_EQ(intSetting(kKeyRPCMaxConnections, 1000, 1, 100), 1000);  // missing: the default as it is
  writeConfigKey(kKeyRPCMaxConnections, " 50 ");
  EXPECT_EQ(intSetting(kKeyRPCMaxConnections, 1000, 1, 100), 50);
  writeConfigKey(kKeyRPCMaxConnections, "500");
  EXPECT_EQ(refusal([] { intSetting(kKeyRPCMaxConnections, 1000, 1, 100); }),
            configFilePath() + ": RPCMaxConnections=500: not a whole number from 1 to 100");
  writeConfigKey(kKeyRPCMaxConnections, "99999999999999999999");
  EXPECT_NE(refusal([] { intSetting(kKeyRPCMaxConnections, 1000, 1, 100); }), "(accepted)");
  writeConfigKey(kKeyRPCBind, "localhost");
  EXPECT_EQ(bindSetting(kKeyRPCBind, "0.0.0.0"), "127.0.0.1");
  writeConfigKey(kKeyTLSCert, home.path() + "/missing.pem");
  EXPECT_EQ(refusal([] { readableFileSetting(kKeyTLSCert); }),
            configFilePath() + ": TLSCert=" + home.path() + "/missing.pem: cannot be read: No such file or directory");
}

TEST(SettingsCheckTest, APasswordInConfigStopsTheStartWithoutShowingIt) {
  testing::TempHome home;
  EXPECT_EQ(refusal(checkSettings), "(accepted)");
  writeConfigKey(kKeyLogArchivePassword, "zip-secret");
  std::string line = refusal(checkSettings);
  EXPECT_NE(line.find(configFilePath() + ": LogArchivePassword is a password and belongs in secrets.ini"),
            std::string::npos)
      << line;
  EXPECT_EQ(line.find("zip-secret"), std::string::npos);
  writeConfigKey(kKeyLogArchivePassword, "");
  EXPECT_EQ(refusal(checkSettings), "(accepted)");
}

TEST(SettingsCheckTest, TheWebConsolesSettingsStopAStartWhenUnusable) {
  testing::TempHome home;
  ASSERT_EQ(refusal([] { checkSettings(); }), "(accepted)");
  struct Case {
    const char* key;
    const char* value;
    bool accepted;
  } cases[] = {
      {kKeyWebPort, "8280", true},         {kKeyWebPort, "0", true},       {kKeyWebPort, "70000", false},
      {kKeyWebPort, "web", false},         {kKeyWebBind, "127.0.0.1", true}, {kKeyWebBind, "no such host!", false},
      {kKeyWebSessionTimeout, "60", true}, {kKeyWebSessionTimeout, "0", false}, {kKeyWebSessionTimeout, "86401", false},
  };
  for (const Case& c : cases) {
    writeConfigKey(c.key, c.value);
    std::string outcome = refusal([] { checkSettings(); });
    if (c.accepted) {
      EXPECT_EQ(outcome, "(accepted)") << c.key << "=" << c.value;
    } else {
      EXPECT_NE(outcome.find(std::string(c.key) + "=" + c.value), std::string::npos) << outcome;
    }
    writeConfigKey(c.key, "");
  }
}

TEST(SettingsCheckTest, PacketSizeIsZeroOrWithinSqlServersBounds) {
  testing::TempHome home;
  EXPECT_EQ(packetSizeSetting(), 0);  // missing: the driver's own
  struct Case {
    const char* value;
    int expected;  // -1: refused
  } cases[] = {
      {"0", 0}, {"512", 512}, {" 8192 ", 8192}, {"32767", 32767}, {"511", -1}, {"1", -1}, {"32768", -1},
      {"-1", -1}, {"big", -1},
  };
  for (const Case& c : cases) {
    writeConfigKey(kKeyPacketSize, c.value);
    if (c.expected >= 0) {
      EXPECT_EQ(packetSizeSetting(), c.expected) << c.value;
      EXPECT_EQ(refusal([] { checkSettings(); }), "(accepted)") << c.value;
    } else {
      std::string outcome = refusal([] { checkSettings(); });
      EXPECT_NE(outcome.find(std::string("PacketSize=") + c.value), std::string::npos) << outcome;
    }
  }
}

}  // namespace
}  // namespace quill
