// TfrmRemoteConnection's rules: what it shows, what it refuses, what it
// writes and where the registration password goes.

#include "remote/remote_connection.h"

#include <gtest/gtest.h>

#include "remote/remote_settings.h"
#include "tests/remote/remote_fixture.h"

namespace quill::remote {
namespace {

using testing::configValue;
using testing::secretValue;

// Members are built in declaration order, so the temporary home exists before the form is
// constructed and outlives it. Each test starts with no config or secrets file.
class RemoteConnectionTest : public ::testing::Test {
 protected:
  testing::TempHome home_;
  TfrmRemoteConnection form_;
};

TEST_F(RemoteConnectionTest, ShowsTheSettingsWithTheAddressBoxDisabled) {
  // The settings are written before onShow, because onShow is what loads them into the edit fields
  // and the check box.
  writeConfigKey(kKeyAddress, "dir.example.test");
  writeConfigKey(kKeySerName, "companyalias1");
  writeRegistrationPassword("s3cret");
  writeConfigKey(kKeyAutoConnect, "1");
  form_.onShow();
  EXPECT_EQ(form_.addressEdit, "dir.example.test");
  EXPECT_EQ(form_.serNameEdit, "companyalias1");
  EXPECT_EQ(form_.passwordEdit, "s3cret");
  EXPECT_TRUE(form_.chkAuto());
  // The internet box starts unchecked, and the address box follows it on each click.
  EXPECT_FALSE(form_.internetBox());
  EXPECT_FALSE(form_.addressBoxEnabled());
  form_.internetBoxClicked(true);
  EXPECT_TRUE(form_.addressBoxEnabled());
  form_.internetBoxClicked(false);
  EXPECT_FALSE(form_.addressBoxEnabled());
}

TEST_F(RemoteConnectionTest, EmptyAddressProposesTheDefaultDirectoryAddressSetting) {
  form_.onShow();
  // With no address setting and no default-directory setting, the address stays empty.
  EXPECT_EQ(form_.addressEdit, "");  // no default of its own
  EXPECT_FALSE(form_.chkAuto());
  writeConfigKey(kKeyDefaultDirectoryAddress, "directory.example.test");
  // A second onShow picks up the key written in between, so settings are read again at each show.
  form_.onShow();
  EXPECT_EQ(form_.addressEdit, "directory.example.test");
}

TEST_F(RemoteConnectionTest, AutoConnectIsWrittenAtEveryChange) {
  form_.onShow();
  // Each click writes the key at once, with no save step: checked writes "1" and unchecked writes
  // "0".
  form_.chkAutoClicked(true);
  EXPECT_EQ(configValue(kKeyAutoConnect), "1");
  form_.chkAutoClicked(false);
  EXPECT_EQ(configValue(kKeyAutoConnect), "0");
  // The address key is still missing, so a click writes only the auto-connect key.
  EXPECT_EQ(configValue(kKeyAddress), "<missing>");  // nothing else
}

// The alias length is counted in bytes of the narrow code page, and fewer than 12 is refused. An
// empty address is refused with a different message. Each refusal returns an error message instead
// of a target.
TEST_F(RemoteConnectionTest, RefusedClicksSaveNothing) {
  struct {
    const char* address;
    const char* alias;
    const char* message;
  } cases[] = {
      {"127.0.0.1", "abcdefghijk", "服务器别名长度太短！"},  // 11 bytes
      {"127.0.0.1", "", "服务器别名长度太短！"},
      {"127.0.0.1", "五个中文字", "服务器别名长度太短！"},  // 10 bytes in GBK
      {"127.0.0.1", "公司abcdefg", "服务器别名长度太短！"},  // 4 + 7 = 11 bytes
      {"", "abcdefghijkl", "没有录入注册信息！"},
  };
  form_.onShow();
  for (const auto& c : cases) {
    form_.addressEdit = c.address;
    form_.serNameEdit = c.alias;
    form_.passwordEdit = "pw";
    auto outcome = form_.registerClicked();
    ASSERT_TRUE(std::holds_alternative<FormMessage>(outcome)) << c.alias;
    EXPECT_EQ(std::get<FormMessage>(outcome), (FormMessage{c.message, "提示", FormMessage::Icon::Error}));
  }
  // Neither settings file was created, so none of the refused clicks wrote anything.
  EXPECT_FALSE(IniFile(configFilePath()).exists());
  EXPECT_FALSE(IniFile(secretsFilePath()).exists());
}

TEST_F(RemoteConnectionTest, TwelveBytesAreEnough) {
  form_.onShow();
  // Each alias reaches 12 bytes exactly: 12 ASCII letters, six two-byte characters, or 2 × 2 + 8.
  for (const char* alias : {"abcdefghijkl", "六个中文字符", "公司abcdefgh"}) {
    form_.addressEdit = "127.0.0.1";
    form_.serNameEdit = alias;
    form_.passwordEdit = "pw";
    auto outcome = form_.registerClicked();
    ASSERT_TRUE(std::holds_alternative<DirectoryTarget>(outcome)) << alias;
    // The accepted alias is passed on in the target unchanged.
    EXPECT_EQ(std::get<DirectoryTarget>(outcome).alias, alias);
  }
}

// registrationDone saves the address and alias to the config file and the password to the secrets
// file, whatever the result. A recognised result is shown as information.
TEST_F(RemoteConnectionTest, RegistrationSavesWhateverTheResult) {
  form_.onShow();
  form_.addressEdit = "127.0.0.1";
  form_.serNameEdit = "companyalias1";
  form_.passwordEdit = "regpass";
  EXPECT_EQ(form_.registrationDone("服务器别名重复"),
            (FormMessage{"服务器别名重复", "提示", FormMessage::Icon::Information}));
  EXPECT_EQ(configValue(kKeyAddress), "127.0.0.1");
  EXPECT_EQ(configValue(kKeySerName), "companyalias1");
  EXPECT_EQ(secretValue(kSecretRegistration), "regpass");
  // The password goes only to the secrets file.
  EXPECT_EQ(configValue(kKeyPassword), "<missing>");  // never in CONFIG.INI

  // An empty result, as from an unreachable directory, still saves the changed alias but is shown
  // as an error.
  form_.serNameEdit = "companyalias2";
  EXPECT_EQ(form_.registrationDone(""),
            (FormMessage{"注册失败，请先连接Quill公司服务器！", "提示", FormMessage::Icon::Error}));
  EXPECT_EQ(configValue(kKeySerName), "companyalias2");
}

TEST_F(RemoteConnectionTest, PasswordLeftInConfigByAnOlderInstallationIsMovedOut) {
  // Writing the registration password removes a password key left in the config file.
  // readRemoteSettings then takes the password from the secrets file.
  writeConfigKey(kKeyPassword, "old");
  writeRegistrationPassword("new");
  EXPECT_EQ(configValue(kKeyPassword), "<missing>");
  EXPECT_EQ(readRemoteSettings().password, "new");
}

}  // namespace
}  // namespace quill::remote
