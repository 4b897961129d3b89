// The console's actions on a demo home, over loopback: account sets,
// backups and upgrade runs go through the server object's own methods and
// come back with their result codes; each is logged under the console's tag.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/encoding.h"
#include "core/ole_date.h"
#include "host/config.h"
#include "log/log_manager.h"
#include "log/write_log.h"
#include "tests/maintenance/maintenance_fixture.h"
#include "tests/web/console_client.h"
#include "web/web_console.h"

namespace quill::web::testing {
namespace {

namespace fs = std::filesystem;
using maintenance::testing::kDatabaseExists;

// Each test gets a console on a free loopback port over the maintenance fixture's home, with the
// day's log written under the home's softlog folder and a client already logged in with the admin
// credentials that home holds.
class ConsoleActionsTest : public maintenance::testing::MaintenanceTest {
 protected:
  void SetUp() override {
    // The base SetUp runs first because home_ and context_, used by everything below, come from
    // it.
    MaintenanceTest::SetUp();
    // The log manager is installed before the console starts, so the actions' lines land in the
    // softlog folder that logText reads.
    TLogManager::install(std::make_shared<TLogManager>(home_.path() + "/softlog/", ""));
    console_ = std::make_unique<WebConsole>(context_, WebConsoleOptions{});
    console_->startOnAnyPort();
    // The port is only known once startOnAnyPort has bound one, so the client is made after it.
    web_ = std::make_unique<ConsoleClient>(console_->port());
    Credentials admin = readAdminCredentials();
    // An ASSERT in SetUp ends the test before its body runs; the answer's body is printed to show
    // why the login failed.
    ASSERT_EQ(web_->login(admin.login, admin.password), 200) << web_->lastBody;
  }
  void TearDown() override {
    // The console goes first, in the reverse order of SetUp, so no request is still being served
    // while the log manager is removed and the home is torn down.
    console_.reset();
    TLogManager::install(nullptr);
    MaintenanceTest::TearDown();
  }

  // A change's answer: "ok", "code" and "message".
  std::string change(const std::string& path, const httplib::Params& params) {
    httplib::Result r = web_->post(path, params);
    // With no HTTP answer at all, "no answer" holds no "code", so code() yields jsonNumber's
    // -999999999 and the case fails on its expectation instead of throwing.
    if (!r) return "no answer";
    EXPECT_EQ(r->status, 200) << path << ": " << r->body;
    return r->body;
  }
  // Reads "code":<number> from an answer; when the field is missing it returns -999999999, which
  // matches no expected code.
  static long long code(const std::string& answer) { return jsonNumber(answer, "code"); }
  std::string listing(const std::string& path) {
    httplib::Result r = web_->get(path);
    return r ? r->body : "no answer";
  }
  std::string logText() {
    std::ifstream in(home_.path() + "/softlog/" + todayLog());
    std::stringstream s;
    s << in.rdbuf();
    // The file is read whole and converted from the narrow encoding to UTF-8, so the searches for
    // Chinese names and for the console's tag compare like with like.
    return narrowToUtf8(s.str());
  }
  static std::string todayLog() { return dayFileName(nowLocal()); }

  std::unique_ptr<WebConsole> console_;
  std::unique_ptr<ConsoleClient> web_;
};

TEST_F(ConsoleActionsTest, AccountSetsAreCreatedAndDeletedByTheCatalogueMethods) {
  // The demo home starts with one set, demo, listed with its full name in the page's JSON order.
  EXPECT_NE(listing("/api/accounts").find("\"dbname\":\"demo\",\"fullname\":\"演示账套\""), std::string::npos);

  // templ is the page's template choice: "0" is the empty set and "1" the demo one. code is the
  // expected answer code, and exists is whether the database is there afterwards.
  struct Case {
    const char* dbname;
    const char* fullname;
    const char* templ;
    long long code;
    bool exists;
  } cases[] = {
      {"shop2", "二店", "0", 0, true},
      {"demo2", "演示二", "1", 0, true},
      {"shop2", "again", "0", kDatabaseExists, true},
      {"DEMO", "case", "0", kDatabaseExists, true},
      {"a;drop", "bad", "0", -8, false},
      {"master", "system", "0", -8, true},
  };
  // The cases run in order: shop2 is created first, so the later repeat of shop2 and the
  // differently cased DEMO both meet an existing name. "a;drop" is refused with -8 and never
  // created; master is refused with -8 while still existing.
  for (const Case& c : cases) {
    std::string answer =
        change("/api/accounts/create", {{"dbname", c.dbname}, {"fullname", c.fullname}, {"template", c.templ}});
    EXPECT_EQ(code(answer), c.code) << c.dbname << ": " << answer;
    EXPECT_EQ(databaseExists(c.dbname), c.exists) << c.dbname;
  }
  std::string list = listing("/api/accounts");
  EXPECT_NE(list.find("\"dbname\":\"shop2\",\"fullname\":\"二店\""), std::string::npos) << list;
  // The demo template's documents are dated today; the empty one has none.
  EXPECT_EQ(value("select count(*) from dlyndx where date <> convert(varchar(10), getdate(), 120)", "demo2"), "0");
  EXPECT_EQ(value("select count(*) from dlyndx", "shop2"), "0");
  // Only the template choices of the page.
  httplib::Result other = web_->post("/api/accounts/create", {{"dbname", "x2"}, {"template", "2"}});
  EXPECT_EQ(other->status, 400);

  // A row number that is not the named set's deletes nothing.
  std::string order = orderOf("shop2");
  std::string wrong = change("/api/accounts/delete", {{"order", orderOf("demo")}, {"dbname", "shop2"}});
  EXPECT_NE(wrong.find("\"ok\":false"), std::string::npos) << wrong;
  EXPECT_TRUE(databaseExists("shop2"));
  EXPECT_EQ(code(change("/api/accounts/delete", {{"order", order}, {"dbname", "shop2"}})), 0);
  EXPECT_FALSE(databaseExists("shop2"));
  // After the delete, the set's row is gone from the catalogue as well as its database.
  EXPECT_EQ(orderOf("shop2"), "");

  // Windows authentication configured: refused as the clients are.
  setConfig(kKeyWindowsSecurity, "true");
  EXPECT_EQ(code(change("/api/accounts/create", {{"dbname", "shop3"}, {"template", "0"}})), -2);
  EXPECT_EQ(code(change("/api/accounts/delete", {{"order", orderOf("demo2")}, {"dbname", "demo2"}})), -2);
  EXPECT_TRUE(databaseExists("demo2"));

  std::string log = logText();
  // Each line names the action, its argument and its result code; the delete's line also shows the
  // console's tag with the user and the loopback address.
  EXPECT_NE(log.find("#CreateZT shop2 -> 0"), std::string::npos) << log;
  EXPECT_NE(log.find("web sa (127.0.0.1)#DeleteZT shop2 -> 0"), std::string::npos);
}

TEST_F(ConsoleActionsTest, BackUpRestoreAndForgetKeepTheirRefusals) {
  // The file name is relative, so the backup lands in the home's backup folder, where backupFile
  // looks.
  EXPECT_EQ(code(change("/api/backups/create", {{"dbname", "demo"}, {"file", "web1.bak"}, {"fullname", "演示账套"}})), 0);
  EXPECT_TRUE(fs::is_regular_file(backupFile("web1.bak")));
  // An existing file name is refused with -1, and so is a name climbing out of the backup folder;
  // master is refused with -8, as on create.
  EXPECT_EQ(code(change("/api/backups/create", {{"dbname", "demo"}, {"file", "web1.bak"}})), -1);
  EXPECT_EQ(code(change("/api/backups/create", {{"dbname", "demo"}, {"file", "../x.bak"}})), -1);
  EXPECT_EQ(code(change("/api/backups/create", {{"dbname", "master"}, {"file", "m.bak"}})), -8);
  std::string list = listing("/api/backups");
  // The register lists the backup under its database, full name and file, followed by a date.
  EXPECT_NE(list.find("{\"database\":\"demo\",\"name\":\"演示账套\",\"file\":\"web1.bak\",\"date\":\""),
            std::string::npos)
      << list;

  std::string company = value("select Value from SysData where Name = 'CompanyName'", "demo");
  // The company name is changed after the backup, so a successful restore shows up as the old
  // value coming back.
  home_.run("update SysData set Value = 'changed after the backup' where Name = 'CompanyName'", "demo");

  // A client program that is connected keeps the restore off.
  ok("NetConnect", {Variant("{WEB-USER}")});
  EXPECT_EQ(code(change("/api/backups/restore", {{"dbname", "demo"}, {"file", "web1.bak"}})), kUsersConnected);
  EXPECT_EQ(value("select Value from SysData where Name = 'CompanyName'", "demo"), "changed after the backup");
  ok("DisConnect", {Variant("{WEB-USER}"), Variant("PC-1"), Variant("127.0.0.1")});

  // A file that is not there answers -1 without touching the database.
  EXPECT_EQ(code(change("/api/backups/restore", {{"dbname", "demo"}, {"file", "nosuch.bak"}})), -1);
  std::string restored = change("/api/backups/restore", {{"dbname", "demo"}, {"file", "web1.bak"}});
  ASSERT_EQ(code(restored), 0) << restored;
  EXPECT_EQ(value("select Value from SysData where Name = 'CompanyName'", "demo"), company);

  // Forgetting drops the register's section and leaves the file.
  EXPECT_NE(change("/api/backups/forget", {{"file", "web1.bak"}}).find("\"ok\":true"), std::string::npos);
  // Forgetting empties the register (it held only web1.bak) while the file on disk stays.
  EXPECT_EQ(registerSize(), 0u);
  EXPECT_TRUE(fs::is_regular_file(backupFile("web1.bak")));
  EXPECT_NE(logText().find("#RestoreDataBase demo web1.bak -> 0"), std::string::npos);
}

TEST_F(ConsoleActionsTest, UpgradeRunsAreStartedAndFollowedToTheirEnd) {
  // Both scripts use CRLF lines and GO separators. web_ok has two batches that both succeed; the
  // second batch of web_bad names a missing table.
  std::ofstream(dataFile("web_ok.sql")) << "create table web_up (a int)\r\nGO\r\ninsert into web_up values (7)\r\nGO\r\n";
  std::ofstream(dataFile("web_bad.sql")) << "insert into web_up values (8)\r\nGO\r\nselect * from no_such_table\r\nGO\r\n";
  std::string upgrades = listing("/api/upgrades");
  // The listing names the scripts in sorted order, so web_bad comes right before web_ok.
  EXPECT_NE(upgrades.find("\"web_bad\",\"web_ok\""), std::string::npos) << upgrades;

  // A script list with one missing name is refused whole with -100, before any run starts.
  EXPECT_EQ(code(change("/api/upgrades/start", {{"dbname", "demo"}, {"scripts", "web_ok;missing"}})), -100);
  // A run that starts answers with its index in "code".
  long long first = code(change("/api/upgrades/start", {{"dbname", "demo"}, {"scripts", "web_ok"}}));
  ASSERT_GE(first, 0);
  // The lambda polls the runs listing until this run's entry appears with a status other than
  // -100, which it treats as still running. The trailing comma in the search keeps index 1 from
  // matching 10. It returns the text from the entry onward, so the first "status" and "position"
  // found belong to this run.
  auto finished = [&](long long index) {
    std::string runs;
    EXPECT_TRUE(quill::testing::waitFor([&] {
      runs = listing("/api/upgrades");
      size_t at = runs.find("{\"index\":" + std::to_string(index) + ",");
      return at != std::string::npos && jsonNumber(runs.substr(at), "status") != -100;
    }));
    return runs.substr(runs.find("{\"index\":" + std::to_string(index) + ","));
  };
  std::string run = finished(first);
  EXPECT_EQ(jsonNumber(run, "status"), 0) << run;
  // The whole script ran: position reaches the total of four lines.
  EXPECT_EQ(jsonNumber(run, "position"), 4);
  EXPECT_EQ(jsonNumber(run, "total"), 4);
  EXPECT_EQ(value("select a from web_up", "demo"), "7");

  long long second = code(change("/api/upgrades/start", {{"dbname", "demo"}, {"scripts", "web_bad"}}));
  // Run indexes grow, so a later run has a larger index than an earlier one.
  ASSERT_GT(second, first);
  run = finished(second);
  EXPECT_EQ(jsonNumber(run, "status"), -104) << run;
  EXPECT_EQ(jsonNumber(run, "position"), 3);  // stopped at the failing batch's GO
  // The failing batch's server error text is kept in the run's entry.
  EXPECT_NE(run.find("no_such_table"), std::string::npos) << run;
  // Newest first.
  std::string all = listing("/api/upgrades");
  // In the listing, the later run's entry comes before the earlier one's.
  EXPECT_LT(all.find("{\"index\":" + std::to_string(second)), all.find("{\"index\":" + std::to_string(first)));
}

}  // namespace
}  // namespace quill::web::testing
