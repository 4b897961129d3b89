// The logic of the database connection, server list and time-out dialogs:
// what they show, their rules, and what they write where.

#include <gtest/gtest.h>

#include "core/ini_file.h"
#include "core/net_address.h"
#include "settings/config.h"
#include "host/connect_params_form.h"
#include "host/db_connection_form.h"
#include "host/server_list_form.h"
#include "tests/host/ssrp_responder.h"
#include "tests/host/temp_home.h"

namespace quill {
namespace {

// "<missing>" marks an absent key, so tests can tell an absent key from an empty one.
std::string configValue(const std::string& key) {
  return IniFile(configFilePath()).read(kConfigSection, key).value_or("<missing>");
}

class DBConnectionFormTest : public ::testing::Test {
 protected:
  testing::TempHome home_;
  TfrmDBConnection form_;
};

TEST_F(DBConnectionFormTest, WindowsSecurityOpensWithTheLoginFieldsEmptyAndDisabled) {
  // Only "true" in any case counts as Windows security. The stored login and password are then
  // neither shown nor editable.
  for (const char* flag : {"True", "true", "TRUE"}) {
    writeConnectionString({"srv", "", "sa", "pw", flag});
    form_.onShow();
    EXPECT_EQ(form_.serverName, "srv");
    EXPECT_TRUE(form_.windowsAuth()) << flag;
    EXPECT_FALSE(form_.loginFieldsEnabled());
    EXPECT_EQ(form_.loginName, "");
    EXPECT_EQ(form_.password, "");
  }
}

TEST_F(DBConnectionFormTest, OtherFlagsOpenWithSqlServerLoginFilledIn) {
  // Anything else, including "1", "yes" and the empty string, opens in SQL Server login mode with
  // the stored fields filled in.
  for (const char* flag : {"False", "yes", "1", ""}) {
    writeConnectionString({"srv", "", "sa", "pw", flag});
    form_.onShow();
    EXPECT_FALSE(form_.windowsAuth()) << flag;
    EXPECT_TRUE(form_.loginFieldsEnabled());
    EXPECT_EQ(form_.loginName, "sa");
    EXPECT_EQ(form_.password, "pw");
  }
  // Switching modes: Windows empties the fields, SQL Server keeps them.
  form_.chooseWindowsAuth();
  // Choosing Windows mode cleared the login name. Going back to SQL Server mode keeps whatever was
  // typed since.
  EXPECT_EQ(form_.loginName, "");
  form_.loginName = "typed";
  form_.chooseSqlServerAuth();
  EXPECT_EQ(form_.loginName, "typed");
}

TEST_F(DBConnectionFormTest, ConfirmWithSqlServerLoginStoresTrimmedValuesAndThePasswordAsASecret) {
  form_.onShow();
  form_.chooseSqlServerAuth();
  // Confirm trims the server and login. The password keeps its spaces and is stored as a secret,
  // while the DBPassword key is written empty.
  form_.serverName = "  db-host\\INST ";
  form_.loginName = "  sa  ";
  form_.password = " pass word ";
  form_.confirm();
  EXPECT_EQ(configValue(kKeyDBServerName), "db-host\\INST");
  EXPECT_EQ(configValue(kKeyLoginName), "sa");
  EXPECT_EQ(configValue(kKeyWindowsSecurity), "False");
  EXPECT_EQ(configValue(kKeyDataBaseName), "");  // present and empty
  EXPECT_EQ(configValue(kKeyDBPassword), "");    // never the password itself
  EXPECT_EQ(readDatabasePassword(), "pass word");
}

TEST_F(DBConnectionFormTest, ConfirmWithWindowsSecurityStoresNoLogin) {
  // The stored SQL Server login is replaced: Windows mode writes an empty login and an empty
  // secret password.
  writeConnectionString({"srv", "", "sa", "pw", "False"});
  form_.onShow();
  form_.chooseWindowsAuth();
  form_.confirm();
  EXPECT_EQ(configValue(kKeyWindowsSecurity), "True");
  EXPECT_EQ(configValue(kKeyLoginName), "");
  EXPECT_EQ(readDatabasePassword(), "");
}

TEST_F(DBConnectionFormTest, ServerPickedOrCancelled) {
  form_.onShow();
  form_.serverName = "typed";
  // A pick replaces whatever was typed. An empty pick counts as a cancel and clears the box.
  form_.serverPicked("PICKED");
  EXPECT_EQ(form_.serverName, "PICKED");
  form_.serverPicked("");  // a cancelled list empties the box
  EXPECT_EQ(form_.serverName, "");
}

TEST_F(DBConnectionFormTest, AFailedWriteIsRaised) {
  // A directory at the config file's path makes the write fail, and confirm must throw rather than
  // swallow the failure.
  std::filesystem::create_directories(home_.path() + "/CONFIG.INI");  // cannot be written
  form_.onShow();
  EXPECT_THROW(form_.confirm(), std::exception);
}

TEST(ServerListTest, KeptNames) {
  // Empty names and any name containing "(local)" in any case are dropped. Duplicates compare
  // without case and the first spelling is kept, so "srv1" after "SRV1" and "SRV2\\inst" after
  // "Srv2\\INST" vanish.
  std::vector<std::string> names = {"", "SRV1", "(local)", "PC\\(LOCAL)", "srv1", "Srv2\\INST", "SRV2\\inst",
                                    "HOST3", "", "host3"};
  EXPECT_EQ(keepServerNames(names), (std::vector<std::string>{"SRV1", "Srv2\\INST", "HOST3"}));
}

TEST(ServerListTest, SsrpResponses) {
  using testing::instanceRecord;
  using testing::svrResp;
  // The instance MSSQLSERVER yields the bare host name; any other instance becomes host\instance.
  EXPECT_EQ(parseSsrpResponse(svrResp(instanceRecord("HOST1", "MSSQLSERVER") + instanceRecord("HOST1", "SALES"))),
            (std::vector<std::string>{"HOST1", "HOST1\\SALES"}));
  EXPECT_TRUE(parseSsrpResponse("").empty());
  // A datagram that does not begin with the SVR_RESP lead byte yields nothing.
  EXPECT_TRUE(parseSsrpResponse("\x04\x05\x00ServerName;X;;").empty());  // no SVR_RESP
  // A size that claims more than is there, and a record cut short.
  std::string cut = svrResp(instanceRecord("HOST2", "A") + "ServerName;HOST3;Inst");
  // Raising the low size byte makes the header claim more bytes than follow. The parser still
  // keeps the whole first record and drops the truncated second one.
  cut[1] = static_cast<char>(0xff);
  EXPECT_EQ(parseSsrpResponse(cut), std::vector<std::string>{"HOST2\\A"});
}

TEST(ServerListTest, DiscoveryAnsweredByALoopbackBrowser) {
  testing::TempHome home;
  using testing::instanceRecord;
  using testing::svrResp;
  // Two datagrams answer the single request. Discovery keeps both spellings of DBHOST and the
  // (LOCAL) instance, because filtering happens later, in availableServers and fill.
  testing::SsrpResponder browser({svrResp(instanceRecord("DBHOST", "MSSQLSERVER") + instanceRecord("dbhost", "MSSQLSERVER") +
                                          instanceRecord("PC1", "(LOCAL)")),
                                  svrResp(instanceRecord("OTHER", "SALES"))});
  DiscoveryOptions options;
  // The request is sent unicast to the loopback responder's port. The short time limit ends
  // discovery soon after the answers arrive.
  options.broadcast = false;
  options.port = browser.port();
  options.timeLimit = std::chrono::milliseconds(300);
  EXPECT_EQ(discoverSqlServers(options),
            (std::vector<std::string>{"DBHOST", "dbhost", "PC1\\(LOCAL)", "OTHER\\SALES"}));
  EXPECT_EQ(browser.requests(), 1);

  // The list adds this machine's embedded instance, and filters.
  TfrmServerList list;
  list.fill(availableServers(options));
  std::vector<std::string> expected = {"DBHOST", "OTHER\\SALES"};
  // This machine's name is added and duplicates are dropped without case, so when the local host
  // is itself DBHOST no extra entry appears.
  if (!equalsNoCase(localHostName(), "DBHOST")) expected.push_back(localHostName());
  EXPECT_EQ(list.names(), expected);
  EXPECT_TRUE(list.okEnabled());
  // Not with SQL Server configured.
  writeConfigKey(kKeyDBEngine, "sqlserver");
  list.fill(availableServers(options));
  EXPECT_EQ(list.names(), (std::vector<std::string>{"DBHOST", "OTHER\\SALES"}));
}

TEST(ServerListTest, ConfirmNeedsASelection) {
  TfrmServerList list;
  list.fill({});
  EXPECT_FALSE(list.okEnabled());
  list.fill({"A", "B"});
  // Confirming with no row selected (-1) returns an information message and leaves the result
  // empty. A valid index returns no message and takes that name.
  EXPECT_EQ(list.confirm(-1), (FormMessage{"请选择一个活动的服务器！", "提示", FormMessage::Icon::Information}));
  EXPECT_EQ(list.result(), "");
  EXPECT_EQ(list.confirm(1), std::nullopt);
  EXPECT_EQ(list.result(), "B");
}

TEST(ConnectParamsFormTest, StoredValueOrThirty) {
  testing::TempHome home;
  struct {
    const char* stored;  // nullptr: no key
    int shown;
  } cases[] = {{nullptr, 30}, {"abc", 30}, {"12x", 30}, {"", 30}, {"0", 0}, {"120", 120}, {"5000", 2000}};
  for (const auto& c : cases) {
    // The cases share one home and run in order, so each written value replaces the one before.
    // The nullptr case comes first, while no key exists yet.
    if (c.stored) writeConfigKey(kKeyCommandTimeout, c.stored);
    TfrmConnectParams form;
    form.onShow();
    EXPECT_EQ(form.position(), c.shown) << (c.stored ? c.stored : "missing");
  }
  TfrmConnectParams form;
  form.onShow();
  form.setPosition(120);
  form.confirm();
  EXPECT_EQ(configValue(kKeyCommandTimeout), "120");
  // A negative position is clamped to 0.
  form.setPosition(-5);
  EXPECT_EQ(form.position(), 0);
}

TEST(ConnectParamsFormTest, DigitsOnly) {
  for (char c : std::string("0123456789")) EXPECT_TRUE(TfrmConnectParams::acceptsTyped(c));
  // Signs, the point, space, a letter and backspace are all refused. The failure message prints
  // the character code.
  for (char c : std::string("-+. a\b")) EXPECT_FALSE(TfrmConnectParams::acceptsTyped(c)) << int(c);
}

}  // namespace
}  // namespace quill
