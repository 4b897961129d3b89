// The account-set catalogue over the wire on a demo home: GetZT, CreateZT
// from each source with every refusal, DeleteZT.

#include <gtest/gtest.h>

#include <filesystem>

#include "core/ini_file.h"
#include "settings/config.h"
#include "server/maintenance/names.h"
#include "tests/maintenance/maintenance_fixture.h"

namespace quill::maintenance::testing {
namespace {

namespace fs = std::filesystem;

using AccountWireTest = MaintenanceTest;

constexpr const char* kShirt = "000010000100001";  // a product of the demo

// The catalogue lists one row per account set as order|dbname|title. Dropping the procedure and
// the table from master leaves nothing to read, and the next catalogue call must rebuild both
// objects and return an empty list.
TEST_F(AccountWireTest, GetZTListsTheCatalogueAndMakesItWhereMissing) {
  EXPECT_EQ(catalogue(), (std::vector<std::string>{"1|demo|演示账套"}));
  // A fresh master: both objects are made, the list is empty.
  home_.run("drop procedure quillcw_getzt");
  home_.run("drop table QuillcwZt");
  EXPECT_TRUE(catalogue().empty());
  // The count runs after catalogue(), so the 2 shows that GetZT itself recreated both master
  // objects rather than only reading an empty list.
  EXPECT_EQ(value("select count(*) from sysobjects where name in ('QuillcwZt', 'quillcw_getzt')", "master"), "2");
}

// The cases run in order, and each ASSERT stops the run at the first failed source. The catalogue
// grows from the demo row to five rows, which the final check counts.
TEST_F(AccountWireTest, EachSourceMakesAnAccountSetThatIsUsedAtOnce) {
  // A backup of the demo is the third source; its operator keeps the
  // password the setup gave it.
  {
    // The scope closes this connection to demo before the dates are rewritten and the second
    // backup is taken.
    auto inDemo = connectTo("demo");
    ASSERT_EQ(backUp("demo.bak", "演示账套", inDemo.get()).code, 0);
  }
  home_.run("update dlyndx set date = '2001-02-03'", "demo");
  ASSERT_EQ(backUp("old-dates.bak", "演示账套", connectTo("demo").get()).code, 0);

  struct Case {
    std::string name;
    // The source is chosen by this value: 0 makes an empty company, 1 copies the demo template,
    // and 2 or the string "7" restores the backup file at path.
    Variant isDemo;
    std::string path;
    std::string password;  // of the operator admin
    std::string product;   // one the bill may name
  };
  // The same backup path is given with backslashes to show that a Windows-style separator is
  // accepted for the source file.
  std::string windowsPath = backupFile("old-dates.bak");
  for (char& c : windowsPath)
    if (c == '/') c = '\\';
  const Case cases[] = {
      {"newco", Variant(int32_t{0}), "", "", "P-1"},
      {"新公司", Variant(int32_t{1}), "", "", kShirt},
      {"copy", Variant(int32_t{2}), windowsPath, demoPassword_, kShirt},
      {"copy2", Variant("7"), backupFile("demo.bak"), demoPassword_, kShirt},
  };
  // The date comes from the database server's clock as yyyy-mm-dd (style 120, ten characters), so
  // it compares directly with dates the server wrote into dlyndx.
  std::string today = value("select convert(varchar(10), getdate(), 120)", "master");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each catalogue row's fullname is expected to be the database name followed by " 公司", the
    // title this createZT overload sends.
    Outcome o = createZT(c.name, c.isDemo, c.path);
    ASSERT_EQ(o.code, 0) << o.message;
    EXPECT_EQ(o.message, "");
    EXPECT_TRUE(fs::is_regular_file(dataFile(c.name + ".mdf")));
    EXPECT_EQ(value("select fullname from QuillcwZt where dbname = '" + c.name + "'", "master"), c.name + " 公司");

    auto client = connectTo(c.name);
    // Sets made empty or from the template let admin in with an empty password. The two copied
    // from demo backups keep demoPassword_.
    EXPECT_EQ(ok("Login", {Variant("admin"), Variant(c.password)}, client.get()).at(0), Variant(true));
    // Only the empty company lacks the rows a bill needs, so a product P-1 and a clerk 00001 are
    // added under the root '00000' before the sale.
    if (c.product == "P-1") {
      // The empty company gets what the bill names: a product and a clerk.
      ok("ExecuteSQL", {Variant("insert into ptype (typeId, ParId, leveal, UserCode, FullName, Name) "
                                "values ('P-1', '00000', 1, 'P1', N'衬衫', N'衬衫')")},
         client.get());
      ok("ExecuteSQL", {Variant("insert into etype (typeId, ParId, leveal, UserCode, FullName, Name) "
                                "values ('00001', '00000', 1, 'E1', N'店员', N'店员')")},
         client.get());
    }
    std::string error;
    // A positive result is the new bill's vchcode. The bill was saved with two rows, so exactly
    // two bakdly rows must carry that code in the same set.
    int32_t code = saveSale(*client, c.product, "made-" + c.name, 2, &error);
    EXPECT_GT(code, 0) << error;
    EXPECT_EQ(value("select count(*) from bakdly where vchcode = " + std::to_string(code), c.name), "2");
  }
  // Only the demo template's documents are dated today.
  std::string notToday = "select count(*) from dlyndx where date <> '" + today + "' and Comment not like 'made-%'";
  // Every document copied from the template must be redated to today, in both date and
  // accounttime.
  EXPECT_EQ(value(notToday, "新公司"), "0");
  EXPECT_EQ(value("select count(*) from dlyndx where convert(varchar(10), accounttime, 120) <> '" + today +
                      "' and Comment not like 'made-%'",
                  "新公司"),
            "0");
  // The set restored from old-dates.bak keeps the 2001-02-03 dates, so it has rows that are not
  // today.
  EXPECT_NE(value(notToday, "copy"), "0");
  // The empty company holds no document except the bill saved in this test.
  EXPECT_EQ(value("select count(*) from dlyndx where Comment not like 'made-%'", "newco"), "0");
  // The catalogue now holds five rows: demo and the four new sets.
  EXPECT_EQ(catalogue().size(), 5u);
}

TEST_F(AccountWireTest, RefusalsChangeNothing) {
  // loose exists on the server but has no catalogue row. It is still refused with kDatabaseExists,
  // so the check looks at the server's databases and not only at the catalogue.
  home_.run("create database loose");  // exists, not catalogued
  struct Case {
    Variant user;
    Variant password;
    std::string name;
    int32_t code;
  };
  // A trailing space, a password in other letter case, an unknown login or a null password each
  // give -1. The names demo, DEMO (sent with an upper-case login) and loose each give
  // kDatabaseExists.
  const Case cases[] = {
      {Variant(kClientLogin), Variant("wrong"), "a1", -1},
      {Variant(kClientLogin), Variant(std::string(kTestPassword) + " "), "a1", -1},
      {Variant(kClientLogin), Variant("TEST-PW-1"), "a1", -1},  // the password's case counts
      {Variant("nobody"), Variant(kTestPassword), "a1", -1},
      {Variant(kClientLogin), Variant::null(), "a1", -1},
      {Variant(kClientLogin), Variant(kTestPassword), "demo", kDatabaseExists},
      {Variant("QUILLFZ_APP"), Variant(kTestPassword), "DEMO", kDatabaseExists},  // the login's case does not
      {Variant(kClientLogin), Variant(kTestPassword), "loose", kDatabaseExists},
  };
  for (const Case& c : cases) {
    Outcome o = createZT(c.user, c.password, "x", c.name, Variant(int32_t{0}));
    EXPECT_EQ(o.code, c.code) << c.name << " " << c.password.debugString();
    EXPECT_EQ(o.message, "");
  }
  // With Windows security on, even a wrong login and password give -2 and not -1, for both
  // CreateZT and DeleteZT, so this setting decides before the credentials are checked.
  setConfig(kKeyWindowsSecurity, "true");
  EXPECT_EQ(createZT(Variant("nobody"), Variant("wrong"), "x", "a1", Variant(int32_t{0})).code, -2);
  EXPECT_EQ(deleteZT(1, "demo", "nobody", "wrong"), -2);
  setConfig(kKeyWindowsSecurity, "FALSE");
  EXPECT_FALSE(databaseExists("a1"));
  EXPECT_EQ(catalogue(), (std::vector<std::string>{"1|demo|演示账套"}));
}

TEST_F(AccountWireTest, RefusedNamesAndPathsRestoreNothing) {
  std::string longTitle;
  // The title is 26 characters of two bytes each, 52 bytes in all, which is over the 50-byte title
  // limit. The 51-byte name case checks the separate limit on the database name.
  for (int i = 0; i < 26; ++i) longTitle += "名";  // 52 bytes in GBK
  // Data/sub is a directory, so giving it as the source path is refused just like a missing file.
  fs::create_directories(home_.path() + "/Data/sub");
  struct Case {
    std::string name;
    std::string title;
    Variant isDemo;
    std::string path;
    std::string message;
  };
  const std::string badName = "账套数据库名称只能由字母、数字、下划线、减号和汉字组成。";
  const std::string badSource = "备份文件不存在或路径不正确，路径须是服务器上备份文件的完整路径。";
  // The relative path BackUp/demo.bak is refused because the source must be a full path. A null
  // source with an empty path also gets the backup-file text.
  const Case cases[] = {
      {"", "x", Variant(int32_t{0}), "", "账套数据库名称不能为空。"},
      {"master", "x", Variant(int32_t{0}), "", "不能使用系统数据库的名称 master。"},
      {"TempDB", "x", Variant(int32_t{1}), "", "不能使用系统数据库的名称 TempDB。"},
      {"../x", "x", Variant(int32_t{0}), "", badName},
      {"a]b", "x", Variant(int32_t{0}), "", badName},
      {"a'; drop database demo --", "x", Variant(int32_t{0}), "", badName},
      {"a b", "x", Variant(int32_t{0}), "", badName},
      {std::string(51, 'n'), "x", Variant(int32_t{0}), "", "账套数据库名称不能超过50个字节。"},
      {"longtitle", longTitle, Variant(int32_t{0}), "", "账套名称不能超过50个字节。"},
      {"frompath", "x", Variant(int32_t{2}), "BackUp/demo.bak", badSource},
      {"frompath", "x", Variant(int32_t{2}), home_.path() + "/Data/nosuch", badSource},
      {"frompath", "x", Variant(int32_t{2}), home_.path() + "/Data/sub", badSource},
      {"frompath", "x", Variant::null(), "", badSource},
  };
  for (const Case& c : cases) {
    Outcome o = createZT(Variant(kClientLogin), Variant(kTestPassword), c.title, c.name, c.isDemo, c.path);
    EXPECT_EQ(o.code, -8) << c.name;
    EXPECT_EQ(o.message, c.message) << c.name;
  }
  // A file that is no backup: the database's own refusal.
  Outcome notBackup = createZT("frompath", Variant(int32_t{2}), home_.path() + "/CONFIG.INI");
  EXPECT_EQ(notBackup.code, -8);
  EXPECT_NE(notBackup.message.find("CONFIG.INI"), std::string::npos) << notBackup.message;

  EXPECT_EQ(catalogue(), (std::vector<std::string>{"1|demo|演示账套"}));
  for (const char* name : {"longtitle", "frompath", "x"}) EXPECT_FALSE(databaseExists(name)) << name;
  EXPECT_TRUE(databaseExists("demo"));
}

// CreateZT connects with the configured maintenance login and the password stored in the secrets
// file. A wrong secret gives -8 with the server's login error, and nothing is created or
// catalogued.
TEST_F(AccountWireTest, TheToolLogsInWithTheMaintenanceLogin) {
  // keeper is made sysadmin so that, once its password is right, it has the rights to create the
  // database.
  home_.run("create login keeper with password = 'Keeper-pw-1' alter server role sysadmin add member keeper");
  setConfig(kKeyAdminLogin, "keeper");
  IniFile(secretsFilePath(), 0600).write(kSecretsSection, kSecretAdmin, "wrong");
  Outcome o = createZT("byadmin", Variant(int32_t{0}));
  EXPECT_EQ(o.code, -8);
  EXPECT_EQ(o.message, "连接数据库失败:Login failed for user 'keeper'.");
  EXPECT_FALSE(databaseExists("byadmin"));
  EXPECT_EQ(catalogue().size(), 1u);

  // Only the stored secret changes, and the same call then succeeds.
  IniFile(secretsFilePath(), 0600).write(kSecretsSection, kSecretAdmin, "Keeper-pw-1");
  EXPECT_EQ(createZT("byadmin", Variant(int32_t{0})).code, 0);
  EXPECT_TRUE(databaseExists("byadmin"));
}

TEST_F(AccountWireTest, DeleteZTDropsFirstAndOnlyTheRowItNames) {
  ASSERT_EQ(createZT("gone", Variant(int32_t{0})).code, 0);
  // orderOf returns the catalogue order as text, and an empty string once the row is gone.
  int32_t order = std::stoi(orderOf("gone"));
  int32_t demoOrder = std::stoi(orderOf("demo"));

  // A wrong password or an unknown login gives -1 before any row is looked at.
  EXPECT_EQ(deleteZT(order, "gone", kClientLogin, "wrong"), -1);
  EXPECT_EQ(deleteZT(order, "gone", "nobody", kTestPassword), -1);
  // The row must name the database.
  EXPECT_EQ(failure("DeleteZT", {Variant(kClientLogin), Variant(kTestPassword), Variant(demoOrder), Variant(int32_t{0}),
                                 Variant("gone")}),
            "账套序号与账套名称不符，没有删除任何账套。");
  // Order 999 names no row and gets the same text as demo's order paired with gone, so the order
  // and the name must both match one row.
  EXPECT_EQ(failure("DeleteZT", {Variant(kClientLogin), Variant(kTestPassword), Variant(int32_t{999}), Variant(int32_t{0}),
                                 Variant("gone")}),
            "账套序号与账套名称不符，没有删除任何账套。");
  // The order is gone's real order, yet the reply is the system-name text rather than the mismatch
  // text, so the name rules are checked before the row.
  EXPECT_EQ(failure("DeleteZT", {Variant(kClientLogin), Variant(kTestPassword), Variant(order), Variant(int32_t{0}),
                                 Variant("master")}),
            "不能使用系统数据库的名称 master。");
  // A name built to end the statement early is refused by the character rule before it reaches any
  // SQL.
  EXPECT_EQ(failure("DeleteZT", {Variant(kClientLogin), Variant(kTestPassword), Variant(order), Variant(int32_t{0}),
                                 Variant("gone]; drop database demo --")}),
            "账套数据库名称只能由字母、数字、下划线、减号和汉字组成。");

  // In use by another client: nothing is dropped and the row stays.
  {
    // An open connection in gone makes the drop fail with the server's "currently in use" text.
    // The row keeps its order, which shows the row is removed only after the drop succeeds.
    auto user = connectTo("gone");
    std::string inUse = failure("DeleteZT", {Variant(kClientLogin), Variant(kTestPassword), Variant(order),
                                             Variant(int32_t{0}), Variant("gone")});
    EXPECT_NE(inUse.find("currently in use"), std::string::npos) << inUse;
    EXPECT_TRUE(databaseExists("gone"));
    EXPECT_EQ(orderOf("gone"), std::to_string(order));
  }
  // The wait lasts until the released user connection's server object is gone and only the fixture
  // client's remains, before that client itself switches into gone.
  ASSERT_TRUE(quill::testing::waitFor([&] { return context_.liveObjects() == 1; }));

  // The client that deletes may itself be in the account set.
  ok("ChangeDB", {Variant("gone")});
  EXPECT_EQ(deleteZT(order, "gone"), 0);
  EXPECT_FALSE(databaseExists("gone"));
  EXPECT_EQ(orderOf("gone"), "");
  // Both the data file and the log file are removed along with the database.
  EXPECT_FALSE(fs::exists(dataFile("gone.mdf")));
  EXPECT_FALSE(fs::exists(dataFile("gone.ldf")));
  // Only demo's row is left, and it keeps its original order.
  EXPECT_EQ(catalogue(), (std::vector<std::string>{std::to_string(demoOrder) + "|demo|演示账套"}));
}

}  // namespace
}  // namespace quill::maintenance::testing
