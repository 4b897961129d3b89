// Backup and restore over the wire on a demo home: the round trip, the
// refusals with their codes, the register behind CheckBackUp and
// GetBackupInfo, and a backup taken while other clients save bills.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/ini_file.h"
#include "core/ole_date.h"
#include "db/error.h"
#include "settings/config.h"
#include "tests/maintenance/maintenance_fixture.h"

namespace quill::maintenance::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kShirt = "000010000100001";
constexpr const char* kSystemRefusal = "不能备份或恢复系统数据库，请先选择要操作的账套。";
constexpr const char* kNameRefusal = "文件名不正确：只能是备份文件夹中的文件名，不能含路径。";

using BackupWireTest = MaintenanceTest;

TEST_F(BackupWireTest, ABackupAChangeAndARestoreBringTheOldStateBack) {
  auto user = connectTo("demo");
  ok("NetConnect", {Variant("{USER}")}, user.get());
  EXPECT_EQ(backUp("before.bak", "演示账套", user.get()).code, 0);
  EXPECT_TRUE(fs::is_regular_file(backupFile("before.bak")));
  std::string bills = value("select count(*) from dlyndx", "demo");

  ASSERT_GT(saveSale(*user, kShirt, "after the backup"), 0);
  ok("SetSysValue", {Variant("CompanyName"), Variant("改过的名字")}, user.get());
  auto bystander = connectTo("demo", "PC-3");  // connected, but no client program of a user

  // Taken again under the same name, in any letter case: refused, nothing
  // touched.
  for (const char* again : {"before.bak", "BEFORE.BAK"}) {
    Outcome o = backUp(again, "x", user.get());
    EXPECT_EQ(o.code, -1) << again;
    EXPECT_EQ(o.message, "");
  }
  EXPECT_EQ(registerSize(), 1u);

  // A name that is not there: -1, and the client stays in its database.
  EXPECT_EQ(restore(Variant("nosuch.bak"), user.get()).code, -1);
  EXPECT_EQ(ok("GetUserPass", {}, user.get()).at(4), Variant("demo"));

  Outcome o = restore(Variant("before.bak"), user.get());
  ASSERT_EQ(o.code, 0) << o.message;
  EXPECT_EQ(o.message, "");
  EXPECT_EQ(value("select count(*) from dlyndx", "demo"), bills);
  EXPECT_NE(value("select Value from SysData where Name = 'CompanyName'", "demo"), "改过的名字");
  // Both connections to the account set are gone: the client's own was
  // closed, the other's session ended.
  EXPECT_EQ(failure("ExecuteSQL", {Variant("select 1")}, user.get()), db::kObjectClosedText);
  EXPECT_FALSE(bystander->call("ExecuteSQL", {Variant("select 1")}).ok);
  // Connecting again goes on in the restored set.
  ok("ConnectDB", {Variant("PC-2"), Variant("127.0.0.1")}, user.get());
  ok("ChangeDB", {Variant("demo")}, user.get());
  EXPECT_EQ(ok("Login", {Variant("admin"), Variant(demoPassword_)}, user.get()).at(0), Variant(true));
}

TEST_F(BackupWireTest, ARestoreWaitsForNoOtherUser) {
  auto user = connectTo("demo");
  ASSERT_EQ(backUp("demo.bak", "演示账套", user.get()).code, 0);
  auto other = connectTo("demo", "PC-3");
  ok("NetConnect", {Variant("{USER}")}, user.get());
  ok("NetConnect", {Variant("{OTHER}")}, other.get());
  ASSERT_GT(saveSale(*other, kShirt, "kept"), 0);
  EXPECT_EQ(restore(Variant("demo.bak"), user.get()).code, -10);
  EXPECT_EQ(value("select count(*) from dlyndx where Comment = 'kept'", "demo"), "1");
  EXPECT_FALSE(ok("ExecuteSQL", {Variant("select 1")}, user.get()).empty());

  ok("DisConnect", {Variant("{OTHER}"), Variant("PC-3"), Variant("127.0.0.1")}, other.get());
  EXPECT_EQ(restore(Variant("demo.bak"), user.get()).code, 0);
  EXPECT_EQ(value("select count(*) from dlyndx where Comment = 'kept'", "demo"), "0");
}

TEST_F(BackupWireTest, RefusalsAndTheirCodes) {
  // A client on master: neither master nor any system database is backed
  // up or restored.
  Outcome master = backUp("master.bak", "x", client_.get());
  EXPECT_EQ(master.code, -8);
  EXPECT_EQ(master.message, kSystemRefusal);
  ok("NetConnect", {Variant("{ME}")});
  EXPECT_EQ(restore(Variant("master.bak"), client_.get()).message, kSystemRefusal);
  EXPECT_FALSE(fs::exists(backupFile("master.bak")));

  auto user = connectTo("demo");
  const char* names[] = {"", " x.bak", "../escape.bak", "sub/x.bak", "..\\x.bak", "a..b", "x\n.bak",
                         "BackUp.INI", "backup.ini", "[x].bak", "/tmp/x.bak"};
  for (const char* name : names) {
    Outcome b = backUp(name, "x", user.get());
    EXPECT_EQ(b.code, -1) << name;
    EXPECT_EQ(b.message, kNameRefusal) << name;
    Outcome r = restore(Variant(name), user.get());
    EXPECT_EQ(r.code, -1) << name;
  }
  EXPECT_FALSE(fs::exists(home_.path() + "/escape.bak"));
  EXPECT_FALSE(fs::exists("/tmp/x.bak"));
  EXPECT_EQ(registerSize(), 0u);

  setConfig(kKeyWindowsSecurity, "True");
  EXPECT_EQ(backUp("w.bak", "x", user.get()).code, -2);
  EXPECT_EQ(restore(Variant("w.bak"), user.get()).code, -2);
  setConfig(kKeyWindowsSecurity, "FALSE");

  // The tool cannot log in: -8 with its text; the restore's client stays
  // connected on master.
  setConfig(kKeyAdminLogin, "keeper");
  Outcome b = backUp("w.bak", "x", user.get());
  EXPECT_EQ(b.code, -8);
  EXPECT_EQ(b.message, "连接数据库失败:Login failed for user 'keeper'.");
  EXPECT_FALSE(fs::exists(backupFile("w.bak")));
  setConfig(kKeyAdminLogin, "sa");
  ASSERT_EQ(backUp("w.bak", "x", user.get()).code, 0);
  setConfig(kKeyAdminLogin, "keeper");
  Outcome r = restore(Variant("w.bak"), user.get());
  EXPECT_EQ(r.code, -8);
  EXPECT_EQ(r.message, "连接数据库失败:Login failed for user 'keeper'.");
  EXPECT_EQ(ok("GetUserPass", {}, user.get()).at(4), Variant("master"));
}

TEST_F(BackupWireTest, TheRegisterBehindCheckBackUpAndGetBackupInfo) {
  setConfig(kKeyDataBaseName, "demo");
  // Empty: nothing listed; the last backup counts as 1999-01-01.
  std::vector<Variant> info = ok("GetBackupInfo", {Variant()});
  EXPECT_EQ(info.at(0), Variant(false));
  EXPECT_TRUE(info.at(1).isNull());
  EXPECT_EQ(ok("CheckBackUp", {Variant(int32_t{9000})}).at(0), Variant(true));

  auto user = connectTo("demo");
  ASSERT_EQ(backUp("one.bak", "演示账套", user.get()).code, 0);
  std::string today = formatDate(nowLocal());
  info = ok("GetBackupInfo", {Variant()});
  EXPECT_EQ(info.at(0), Variant(true));
  EXPECT_EQ(info.at(1), Variant(Variant::Array{Variant(Variant::Array{Variant("demo"), Variant("演示账套"),
                                                                     Variant("one.bak"), Variant(today)})}));
  EXPECT_EQ(ok("CheckBackUp", {Variant(int32_t{0})}).at(0), Variant(true));
  EXPECT_EQ(ok("CheckBackUp", {Variant(int32_t{1})}).at(0), Variant(false));
  // Another configured database has no backup.
  setConfig(kKeyDataBaseName, "shop");
  EXPECT_EQ(ok("CheckBackUp", {Variant(int32_t{1})}).at(0), Variant(true));
  setConfig(kKeyDataBaseName, "demo");

  // Three sections, in file order, one with a key missing; a title with a
  // line break stays on one line.
  ASSERT_EQ(backUp("two.bak", "两\r\n[x]", user.get()).code, 0);
  std::ofstream(backupFile("BackUp.INI"), std::ios::app) << "\r\n[hand.bak]\r\nDATABASENAME=demo\r\nDATE=2024-01-02\r\n";
  info = ok("GetBackupInfo", {Variant()});
  ASSERT_EQ(info.at(1).rawArray().size(), 3u);
  EXPECT_EQ(info.at(1).rawArray()[1], Variant(Variant::Array{Variant("demo"), Variant("两  [x]"), Variant("two.bak"),
                                                              Variant(today)}));
  EXPECT_EQ(info.at(1).rawArray()[2],
            Variant(Variant::Array{Variant("demo"), Variant(""), Variant(""), Variant("2024-01-02")}));

  // DeleteBackup forgets a section and leaves the file; unknown or
  // malformed names change nothing.
  ok("DeleteBackup", {Variant("one.bak")});
  ok("DeleteBackup", {Variant("nosuch.bak")});
  ok("DeleteBackup", {Variant("../BackUp.INI")});
  EXPECT_TRUE(fs::exists(backupFile("one.bak")));
  info = ok("GetBackupInfo", {Variant()});
  ASSERT_EQ(info.at(1).rawArray().size(), 2u);
  EXPECT_EQ(info.at(1).rawArray()[0].rawArray()[2], Variant("two.bak"));
}

// Each bill of the load has three rows; a consistent backup holds every
// bill with all three or not at all.
TEST_F(BackupWireTest, ABackupTakenWhileBillsAreSavedIsConsistent) {
  std::atomic<bool> stop{false};
  std::atomic<int> saved{0};
  std::vector<std::thread> savers;
  for (int t = 0; t < 3; ++t) {
    savers.emplace_back([&, t] {
      auto c = connectTo("demo", "SAVER");
      for (int i = 0; !stop && i < 400; ++i)
        if (saveSale(*c, kShirt, "load-" + std::to_string(t) + "-" + std::to_string(i), 3) > 0) ++saved;
    });
  }
  ASSERT_TRUE(quill::testing::waitFor([&] { return saved.load() >= 5; }));
  auto user = connectTo("demo");
  Outcome b = backUp("busy.bak", "演示账套", user.get());
  int savedAtBackup = saved.load();
  ASSERT_TRUE(quill::testing::waitFor([&] { return saved.load() >= savedAtBackup + 5; }));
  stop = true;
  for (std::thread& s : savers) s.join();
  ASSERT_EQ(b.code, 0) << b.message;

  ASSERT_EQ(createZT("snapshot", Variant(int32_t{2}), backupFile("busy.bak")).code, 0);
  std::string inBackup = value("select count(*) from dlyndx where Comment like 'load-%'", "snapshot");
  EXPECT_GT(std::stoi(inBackup), 0);
  EXPECT_LT(std::stoi(inBackup), saved.load());
  EXPECT_EQ(value("select count(*) from dlyndx i where Comment like 'load-%' and "
                  "(select count(*) from bakdly b where b.vchcode = i.VchCode) <> 3",
                  "snapshot"),
            "0");
  EXPECT_EQ(value("select count(*) from bakdly b where not exists (select 1 from dlyndx i where i.VchCode = b.vchcode)",
                  "snapshot"),
            "0");
  EXPECT_EQ(value("select count(*) from dlyndx where Comment like 'load-%'", "demo"), std::to_string(saved.load()));
}

}  // namespace
}  // namespace quill::maintenance::testing
