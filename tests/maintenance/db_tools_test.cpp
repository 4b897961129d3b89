// The master-database tool on the embedded engine of a test home: the login
// and its message, the session a caller leaves in master for the next one,
// batches in other databases, backup and restore with the
// sessions in the target ended, the refusal of a database in use, and the
// lock that keeps callers' sequences apart.

#include "server/maintenance/db_tools.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>

#include "core/ini_file.h"
#include "db/error.h"
#include "settings/config.h"
#include "tests/db/test_home.h"
#include "tsql/error.h"
#include "tsql/result.h"

namespace quill::maintenance {
namespace {

using quill::testing::kTestPassword;

class DbToolsTest : public ::testing::Test {
 protected:
  DbToolsTest() : home_({"demo", "shop"}) {
    setProgramFolder(home_.path());
    std::filesystem::create_directories(home_.path() + "/BackUp");
    home_.run("create table notes (n int, t varchar(20))", "demo");
    home_.run("insert into notes values (1, 'kept')", "demo");
  }

  std::string text(IcpDbTools& tools) {
    std::string t = "unset";
    tools.GetLastErrorText(t);
    return t;
  }
  // The first value of a query on a session of its own, as text.
  std::string value(const std::string& sql, const std::string& database = "demo") {
    tsql::CollectingSink sink;
    home_.session(database)->execute(sql, sink);
    if (!sink.errors.empty()) return "error: " + sink.errors.front().message;
    if (sink.resultSets.empty() || sink.resultSets.front().rows.empty()) return "";
    return sink.resultSets.front().rows.front().front().toDisplay();
  }
  std::string backupFile(const std::string& name) const { return home_.path() + "/BackUp/" + name; }

  quill::testing::DbTestHome home_;
};

TEST_F(DbToolsTest, ALoginThatFailsSaysSo) {
  DbToolsLease tools = SharedDbTools();
  ASSERT_TRUE(tools);
  EXPECT_FALSE(tools->ConnectMaster("127.0.0.1", "sa", "wrong"));
  EXPECT_EQ(text(*tools), "连接数据库失败:Login failed for user 'sa'.");
  EXPECT_FALSE(tools->ConnectMaster("10.1.2.3", "sa", kTestPassword));
  EXPECT_EQ(text(*tools), std::string("连接数据库失败:") + db::kNoServerText);
  IniFile(configFilePath()).write(kConfigSection, kKeyDBEngine, "oracle");
  EXPECT_FALSE(tools->ConnectMaster("127.0.0.1", "sa", kTestPassword));
  EXPECT_EQ(text(*tools).rfind("连接数据库失败:", 0), 0u) << text(*tools);
  IniFile(configFilePath()).write(kConfigSection, kKeyDBEngine, "embedded");
  EXPECT_TRUE(tools->ConnectMaster("127.0.0.1", "sa", kTestPassword));
  EXPECT_EQ(text(*tools), "");
  // The password is in no message.
  EXPECT_FALSE(tools->ExecuteIn("nosuchdb", "select 1"));
  EXPECT_EQ(text(*tools).find(kTestPassword), std::string::npos);
}

TEST_F(DbToolsTest, ABatchRunsInTheDatabaseItNames) {
  DbToolsLease tools = SharedDbTools();
  ASSERT_TRUE(tools->ConnectMaster("127.0.0.1", "sa", kTestPassword));
  for (const char* db : {"demo", "shop"}) home_.run("create table spids (spid int)", db);
  const char* record = "insert into spids select @@spid";
  ASSERT_TRUE(tools->ExecuteIn("demo", record)) << text(*tools);
  ASSERT_TRUE(tools->ExecuteIn("demo", record));
  ASSERT_TRUE(tools->ExecuteIn("shop", record));
  EXPECT_EQ(value("select count(*) * 10 + count(distinct spid) from spids"), "21");  // no reconnect
  std::string inDemo = value("select min(spid) from spids");
  EXPECT_NE(value("select spid from spids", "shop"), inDemo);  // reconnected

  EXPECT_FALSE(tools->ExecuteIn("demo", "select * from nosuchtable"));
  EXPECT_EQ(text(*tools), "Invalid object name 'nosuchtable'.");
  EXPECT_TRUE(tools->ExecuteIn("demo", "update notes set t = 'changed'"));
  EXPECT_EQ(text(*tools), "");
  EXPECT_EQ(value("select t from notes"), "changed");
}

TEST_F(DbToolsTest, BackupAndRestoreEndTheSessionsInTheTargetOnly) {
  {
    DbToolsLease tools = SharedDbTools();
    ASSERT_TRUE(tools->ConnectMaster("127.0.0.1", "sa", kTestPassword));
    ASSERT_TRUE(tools->BackupDb("demo", backupFile("demo's.bak"))) << text(*tools);
    EXPECT_TRUE(std::filesystem::is_regular_file(backupFile("demo's.bak")));
    EXPECT_FALSE(tools->BackupDb("demo", home_.path() + "/nosuchfolder/x.bak"));
    EXPECT_NE(text(*tools), "");
  }
  home_.run("update notes set t = 'changed'", "demo");

  // One of the sessions in the target holds a write in an open transaction.
  std::unique_ptr<tsql::Session> inDemo = home_.session("demo");
  tsql::CollectingSink open;
  inDemo->execute("begin transaction update notes set t = 'uncommitted'", open);
  ASSERT_TRUE(open.errors.empty());
  std::unique_ptr<tsql::Session> inShop = home_.session("shop");
  {
    DbToolsLease tools = SharedDbTools();
    ASSERT_TRUE(tools->ConnectMaster("127.0.0.1", "sa", kTestPassword));
    // Without ending the other sessions the database is in use.
    EXPECT_FALSE(tools->RestoreDb("demo", backupFile("demo's.bak"), false));
    EXPECT_EQ(text(*tools), kDatabaseInUseText);
    EXPECT_TRUE(tools->RestoreDb("demo", backupFile("demo's.bak"), true)) << text(*tools);
    EXPECT_EQ(text(*tools), "");
    EXPECT_FALSE(tools->RestoreDb("demo", backupFile("missing.bak"), true));
    EXPECT_NE(text(*tools).find("missing.bak"), std::string::npos) << text(*tools);
  }
  EXPECT_EQ(value("select t from notes"), "kept");
  auto ended = [](tsql::Session& s) {
    tsql::CollectingSink sink;
    try {
      s.execute("select 1", sink);
    } catch (const tsql::SqlException&) {
      return true;
    }
    return !sink.errors.empty();
  };
  EXPECT_TRUE(ended(*inDemo));  // by the restore
  EXPECT_FALSE(ended(*inShop));
}

TEST_F(DbToolsTest, TheNextCallerWithTheSameLoginGoesOnInTheSessionLeftInMaster) {
  home_.run("create table spids (spid int)", "master");
  const char* record = "insert into spids select @@spid";
  auto caller = [&](const std::string& password, const char* sql) {
    DbToolsLease tools = SharedDbTools();
    return tools && tools->ConnectMaster("127.0.0.1", "sa", password) && tools->ExecuteIn("master", sql);
  };
  ASSERT_TRUE(caller(kTestPassword, record));
  ASSERT_TRUE(caller(kTestPassword, record));
  EXPECT_EQ(value("select count(distinct spid) from spids", "master"), "1");
  // A wrong password is not let through by the session left open.
  EXPECT_FALSE(caller("wrong", record));
  ASSERT_TRUE(caller(kTestPassword, record));
  EXPECT_EQ(value("select count(distinct spid) from spids", "master"), "2");
  // Nor is a transaction a caller left open handed on.
  ASSERT_TRUE(caller(kTestPassword, "begin tran insert into spids select @@spid"));
  ASSERT_TRUE(caller(kTestPassword, "select @@trancount"));
  ASSERT_TRUE(caller(kTestPassword, record));
  EXPECT_EQ(value("select count(distinct spid) from spids", "master"), "3");
  EXPECT_EQ(value("select count(*) from spids", "master"), "4");
}

TEST_F(DbToolsTest, OneCallerAtATimeAndNoDatabaseKeptInUse) {
  DbToolsLease first = SharedDbTools();
  ASSERT_TRUE(first);
  ASSERT_TRUE(first->ConnectMaster("127.0.0.1", "sa", kTestPassword));
  ASSERT_TRUE(first->ExecuteIn("shop", "select 1"));
  // Whether another thread gets the tool within 50 ms.
  auto another = [] {
    return std::async(std::launch::async, [] { return static_cast<bool>(SharedDbTools(std::chrono::milliseconds(50))); })
        .get();
  };
  EXPECT_FALSE(another());
  // A lease moved on is still one lease.
  DbToolsLease moved = std::move(first);
  EXPECT_FALSE(first);
  EXPECT_FALSE(another());
  moved = DbToolsLease();
  // The tool's session left shop when the sequence ended: it can be dropped.
  home_.run("drop database shop");
  EXPECT_TRUE(another());
}

}  // namespace
}  // namespace quill::maintenance
