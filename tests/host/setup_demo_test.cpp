/*
 * Tests the demo setup: the operator password digest, the password generator, the search for the
 * two SQL templates, and setupDemo run against an embedded SQL instance in a temporary home.
 * setupDemo restores the templates into Data, registers the demo company in the master catalogue,
 * stores only the digest of a fresh admin password and gives the clients a login of their own. A
 * second run on a finished home changes nothing, while a run that finds no catalogue row redoes
 * the setup. The home tests need the template folder of the build and fail in SetUp without it.
 * The last test checks the key=value report printed after a setup.
 */
#include "host/setup_demo.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>

#include "core/encoding.h"
#include "core/error.h"
#include "host/config.h"
#include "tests/host/temp_home.h"
#include "tsql/home.h"
#include "tsql/instance.h"
#include "tsql/result.h"

namespace quill {
namespace {

namespace fs = std::filesystem;

TEST(SetupDemoTest, PasswordDigestIsMd5OfTheNarrowBytesInLowerCaseHex) {
  // The digest hashes the bytes of the narrow code page, so the code page must be set first; with
  // 936, "密码" is hashed as GBK bytes.
  setNarrowCodePage(936);
  struct Case {
    const char* password;
    const char* digest;
  } cases[] = {
      {"", "d47674ac2c7e54972b55dccb0338e717"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"Abc123", "61bd60c60d9fb60cc8fc7767669d40a1"},
      {"密码", "d2293e30f0c964c5f6242486aa8a483c"},  // GBK bytes, not UTF-8
  };
  // Digests compare as 32-character lower-case hex strings.
  for (const Case& c : cases) EXPECT_EQ(passwordDigest(c.password), c.digest) << c.password;
}

TEST(SetupDemoTest, PasswordsAreFreshAndEasyToRead) {
  std::set<std::string> seen;
  // Each of the 50 passwords has 12 characters, all letters or digits and none of 0, O, 1, l or I.
  // The set catches any repeat across the run.
  for (int i = 0; i < 50; ++i) {
    std::string p = generatePassword();
    ASSERT_EQ(p.size(), 12u);
    for (char c : p) {
      EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << p;
      EXPECT_EQ(std::string("0O1lI").find(c), std::string::npos) << p;
    }
    seen.insert(p);
  }
  EXPECT_EQ(seen.size(), 50u);
  // The length argument overrides the default of 12.
  EXPECT_EQ(generatePassword(40).size(), 40u);
}

TEST(SetupDemoTest, TemplatesAreFoundBesideTheExecutableOrInTheBuildTree) {
  testing::TempHome dir;
  fs::path app = fs::path(dir.path()) / "build" / "app";
  fs::path built = fs::path(dir.path()) / "build" / "sql" / "templates";
  fs::create_directories(app);
  fs::create_directories(built);
  std::string exe = (app / "quillfzs").string();
  // The executable sits in build/app, and the fallback folder is build/sql/templates. With neither
  // template present the result is empty.
  EXPECT_EQ(findTemplateFolder(exe), "");
  std::ofstream(built / kStandardTemplate) << "x";
  // A folder counts only when both templates are in it.
  EXPECT_EQ(findTemplateFolder(exe), "") << "both templates are needed";
  std::ofstream(built / kDemoTemplate) << "x";
  EXPECT_EQ(findTemplateFolder(exe), fs::weakly_canonical(built).string());
  fs::create_directories(app / "templates");
  std::ofstream(app / "templates" / kStandardTemplate) << "x";
  std::ofstream(app / "templates" / kDemoTemplate) << "x";
  // A templates folder beside the executable wins over the build tree. Results are compared as
  // weakly canonical paths.
  EXPECT_EQ(findTemplateFolder(exe), fs::weakly_canonical(app / "templates").string());
}

// The templates the build made: build/sql/templates, seen from
// build/tests/host/host_tests.
std::string builtTemplates() {
  char buf[4096];
  // readlink does not terminate the buffer, so the returned length builds the string, with one
  // byte kept spare. A failure yields an empty path, which SetUp then reports.
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  // Three parent_path steps lead from host_tests through host and tests up to build.
  fs::path build = fs::path(std::string(buf, static_cast<size_t>(n))).parent_path().parent_path().parent_path();
  return (build / "sql" / "templates").string();
}

std::string today() {
  std::time_t now = std::time(nullptr);
  char buf[16];
  // Local date in YYYY-MM-DD form; the 16-byte buffer holds the 10 characters and the terminator.
  std::strftime(buf, sizeof buf, "%Y-%m-%d", std::localtime(&now));
  return buf;
}

class SetupDemoHomeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    templates_ = builtTemplates();
    // An assertion failing in SetUp stops the test before its body runs.
    ASSERT_TRUE(fs::is_regular_file(fs::path(templates_) / kDemoTemplate)) << "build the templates first: " << templates_;
    setNarrowCodePage(936);
  }
  std::string value(DemoSetupSql& sql, const std::string& db, const std::string& query) {
    // "(none)" marks a query that returned no value.
    return sql.queryValue(db, query).value_or("(none)");
  }
  std::string templates_;
};

TEST_F(SetupDemoHomeTest, PreparesTheHomeOnceAndThenChangesNothing) {
  testing::TempHome home;
  DemoSetupResult first;
  {
    std::unique_ptr<DemoSetupSql> sql = openEmbeddedSetupSql(home.path());
    first = setupDemo(home.path(), templates_, *sql);
    ASSERT_TRUE(first.created);
    ASSERT_EQ(first.password.size(), 12u);
    fs::path data = fs::path(home.path()) / "Data";
    // Data gets both templates, the restored demo database file and a SQL script.
    for (const char* f : {kStandardTemplate, kDemoTemplate, "demo.mdf", "quillfz_5_4_2.sql"}) {
      EXPECT_TRUE(fs::is_regular_file(data / f)) << f;
    }
    EXPECT_EQ(value(*sql, "master", "SELECT count(*) FROM QuillcwZt WHERE dbname = 'demo' AND fullname = '演示账套'"), "1");
    EXPECT_EQ(value(*sql, "master", "SELECT count(*) FROM sysobjects WHERE name = 'quillcw_getzt' AND type = 'P'"), "1");
    // Only the digest is stored, and the operator logs in with it.
    std::string digest = passwordDigest(first.password);
    EXPECT_EQ(value(*sql, "demo", "SELECT Password FROM LoginUser WHERE LoginName = 'admin'"), digest);
    // The procedure takes the digest, not the clear password, and returns 1 for a match.
    EXPECT_EQ(value(*sql, "demo", "DECLARE @r int EXEC @r = proc_CheckPassword 'admin', '" + digest + "' SELECT @r"), "1");
    // The demo's newest bills are today's; its business is there.
    EXPECT_EQ(value(*sql, "demo", "SELECT max(date) FROM dlyndx"), today());
    EXPECT_EQ(value(*sql, "demo", "SELECT Value FROM SysData WHERE Name = 'DemoDateAnchor'"), today());
    EXPECT_EQ(value(*sql, "demo", "DECLARE @s varchar(255) EXEC GetSysValue 'CompanyName', @s OUTPUT SELECT @s"),
              "云裳服饰有限公司");
    EXPECT_EQ(value(*sql, "demo", "SELECT count(*) FROM ptype WHERE sonnum = 0"), "300");
    EXPECT_EQ(value(*sql, "demo", "SELECT count(*) FROM dlyndx"), "400");
  }
  // The template's write time shows that the second run copies nothing.
  auto stamp = fs::last_write_time(fs::path(home.path()) / "Data" / kDemoTemplate);
  std::unique_ptr<DemoSetupSql> sql = openEmbeddedSetupSql(home.path());
  DemoSetupResult second = setupDemo(home.path(), templates_, *sql);
  EXPECT_FALSE(second.created);
  // An unchanged home reports no password, and the admin digest stays the one from the first run.
  EXPECT_EQ(second.password, "");
  EXPECT_EQ(value(*sql, "master", "SELECT count(*) FROM QuillcwZt"), "1");
  EXPECT_EQ(value(*sql, "demo", "SELECT Password FROM LoginUser WHERE LoginName = 'admin'"), passwordDigest(first.password));
  EXPECT_EQ(fs::last_write_time(fs::path(home.path()) / "Data" / kDemoTemplate), stamp);
}

// The clients get quillfz_app, a user of the demo only; the maintenance
// keeps sa with the password the instance made first.
TEST_F(SetupDemoHomeTest, TheClientsGetALoginOfTheirOwnAndTheMaintenanceKeepsSa) {
  testing::TempHome home;
  {
    std::unique_ptr<DemoSetupSql> sql = openEmbeddedSetupSql(home.path());
    // This is read before the setup: the instance's first sa password. Setup moves it into the
    // admin credentials and puts the client's password in the database password slot.
    std::string firstPassword = readDatabasePassword();
    ASSERT_TRUE(setupDemo(home.path(), templates_, *sql).created);
    // A database created after setup, which the client login must not be able to reach.
    sql->execute("master", "CREATE DATABASE other");
    EXPECT_EQ(readConfigKey(kKeyLoginName), kClientLogin);
    Credentials admin = readAdminCredentials();
    EXPECT_EQ(admin.login, "sa");
    EXPECT_EQ(admin.password, firstPassword);
    EXPECT_NE(readDatabasePassword(), firstPassword);
    // The client password differs from sa's and has at least 20 characters.
    EXPECT_GE(readDatabasePassword().size(), 20u);
  }
  // The setup connection's scope has ended. A new instance opened on the same home checks both
  // logins.
  auto instance = tsql::openHomeInstance(home.path());
  tsql::Credentials app{kClientLogin, readDatabasePassword()};
  EXPECT_EQ(instance->connect(app, "demo")->currentDatabase(), "demo");
  EXPECT_EQ(instance->connect(app, "master")->currentDatabase(), "master");
  // The client can use demo and master but not other, while sa can reach other.
  EXPECT_THROW(instance->connect(app, "other"), tsql::SqlException);
  tsql::Credentials sa{"sa", readAdminCredentials().password};
  EXPECT_EQ(instance->connect(sa, "other")->currentDatabase(), "other");
  tsql::CollectingSink sink;
  // Errors from the backup arrive through the sink rather than as an exception, and the first one
  // must carry number 262.
  instance->connect(app, "demo")->execute("BACKUP DATABASE demo TO DISK = 'demo.bak'", sink);
  ASSERT_FALSE(sink.errors.empty());
  EXPECT_EQ(sink.errors[0].number, 262);
}

// The standard template is an empty company: restored the way the catalogue
// restores a new account set, it has the procedures and the initial data but
// no business, and its admin logs in with the empty password.
TEST_F(SetupDemoHomeTest, TheStandardTemplateIsAnEmptyCompany) {
  testing::TempHome home;
  std::unique_ptr<DemoSetupSql> sql = openEmbeddedSetupSql(home.path());
  ASSERT_TRUE(setupDemo(home.path(), templates_, *sql).created);
  std::string data = home.path() + "/Data/";
  // The logical names quillfz_data and quillfz_log must match the files inside the standard
  // template for the MOVE clauses to apply.
  sql->execute("master", "restore database [newco] from disk='" + data + "quillfzdb' with move 'quillfz_data' to '" +
                             data + "newco.mdf',move 'quillfz_log' to '" + data + "newco.ldf'");
  EXPECT_EQ(value(*sql, "newco", "SELECT count(*) FROM ptype"), "0");
  EXPECT_EQ(value(*sql, "newco", "SELECT count(*) FROM dlyndx"), "0");
  EXPECT_EQ(value(*sql, "newco", "SELECT count(*) FROM vchtype"), "18");
  EXPECT_EQ(value(*sql, "newco", "SELECT Value FROM SysData WHERE Name = 'DBVersion'"), "5.4.1");
  EXPECT_EQ(value(*sql, "newco", "SELECT count(*) FROM LoginUser WHERE LoginName = 'admin' AND Password = 'd47674ac2c7e54972b55dccb0338e717'"), "1");
  // FZDemoShiftDates must be absent here, while the procedure FZBillAccount is present.
  EXPECT_EQ(value(*sql, "newco", "SELECT count(*) FROM sysobjects WHERE name = 'FZDemoShiftDates'"), "0");
  EXPECT_EQ(value(*sql, "newco", "SELECT count(*) FROM sysobjects WHERE name = 'FZBillAccount' AND type = 'P'"), "1");
}

TEST_F(SetupDemoHomeTest, AnInterruptedSetupIsCompleted) {
  testing::TempHome home;
  std::unique_ptr<DemoSetupSql> sql = openEmbeddedSetupSql(home.path());
  DemoSetupResult first = setupDemo(home.path(), templates_, *sql);
  ASSERT_TRUE(first.created);
  // As if the run had stopped after the restore: no catalogue row yet.
  sql->execute("master", "DELETE FROM QuillcwZt");
  DemoSetupResult again = setupDemo(home.path(), templates_, *sql);
  EXPECT_TRUE(again.created);
  // The repeated run makes a new password and stores its digest. The demo's newest bill is again
  // dated today.
  EXPECT_NE(again.password, first.password);
  EXPECT_EQ(value(*sql, "master", "SELECT count(*) FROM QuillcwZt WHERE dbname = 'demo'"), "1");
  EXPECT_EQ(value(*sql, "demo", "SELECT Password FROM LoginUser WHERE LoginName = 'admin'"), passwordDigest(again.password));
  EXPECT_EQ(value(*sql, "demo", "SELECT max(date) FROM dlyndx"), today());
}

TEST_F(SetupDemoHomeTest, MissingTemplatesAreReportedAndNothingIsRestored) {
  testing::TempHome home;
  testing::TempHome empty;
  std::unique_ptr<DemoSetupSql> sql = openEmbeddedSetupSql(home.path());
  try {
    // The folder has no templates. The error must name the standard template, and the sysdatabases
    // check then proves no demo database was restored.
    setupDemo(home.path(), empty.path(), *sql);
    FAIL() << "a setup without templates must fail";
  } catch (const QuillError& e) {
    EXPECT_NE(std::string(e.what()).find(kStandardTemplate), std::string::npos) << e.what();
  }
  EXPECT_EQ(value(*sql, "master", "SELECT count(*) FROM sysdatabases WHERE name = 'demo'"), "0");
}

TEST(SetupDemoTest, ReportIsKeyValueLinesWithThePasswordOnlyWhenCreated) {
  DemoSetupResult created{true, "Abc23defGh45"};
  EXPECT_EQ(setupDemoReport(created, "/srv/quill", 8211),
            "status=created\nhome=/srv/quill\nhost=127.0.0.1\nport=8211\naccount=demo\n"
            "account_name=演示账套\noperator=admin\npassword=Abc23defGh45\n");
  // A default result counts as unchanged. It carries a message naming the home instead of a
  // password.
  std::string unchanged = setupDemoReport(DemoSetupResult{}, "/srv/quill", 9000);
  EXPECT_EQ(unchanged.find("password="), std::string::npos);
  EXPECT_NE(unchanged.find("status=unchanged\nmessage=/srv/quill is set up already"), std::string::npos);
  EXPECT_NE(unchanged.find("port=9000\n"), std::string::npos);
  // The addresses follow the password, joined by ", ". The example command uses the first address
  // both as --host and as the ConnectDB argument.
  std::string reach = setupDemoReport(created, "/srv/quill", 8211, {"192.0.2.5", "198.51.100.7"});
  EXPECT_NE(reach.find("password=Abc23defGh45\naddresses=192.0.2.5, 198.51.100.7\n"
                       "example=quill call --host 192.0.2.5 --port 8211 ConnectDB SHOP-PC1 192.0.2.5 -- ChangeDB demo "
                       "-- GetSysValue CompanyName\n"),
            std::string::npos)
      << reach;
}

}  // namespace
}  // namespace quill
