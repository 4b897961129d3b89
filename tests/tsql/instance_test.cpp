// The instance of a server home: the first login, a login verified before
// and the passwords it lets in, backups taken while
// others write, restored copies that do not share data, a restore over a
// database that other sessions had open, KILL of a running
// session, and `quill sql` against a home with several databases.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/ini_file.h"
#include "tests/temp_dir.h"
#include "tsql/home.h"
#include "tsql/instance.h"

namespace quill::tsql {
namespace {

namespace fs = std::filesystem;

class InstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(home_ / "BackUp");
  }

  static std::unique_ptr<Session> integrated(Instance& instance, const std::string& db = "master") {
    Credentials c;
    c.integrated = true;
    return instance.connect(c, db);
  }
  static CollectingSink run(Session& s, const std::string& sql) {
    CollectingSink sink;
    s.execute(sql, sink);
    EXPECT_TRUE(sink.errors.empty()) << sql << ": " << (sink.errors.empty() ? "" : sink.errors[0].message);
    return sink;
  }
  static int64_t scalar(Session& s, const std::string& sql) {
    CollectingSink sink = run(s, sql);
    if (sink.resultSets.empty() || sink.resultSets.back().rows.empty()) return -1;
    return sink.resultSets.back().rows[0][0].asInteger();
  }

  testing::TempDir home_{"instance"};
};

TEST_F(InstanceTest, FirstOpenOfAHomeCreatesTheLoginWithARandomPassword) {
  std::string notice;
  auto instance = openHomeInstance(home_.path(), &notice);
  std::string secrets = (home_ / "secrets.ini").string();
  std::string password = IniFile(secrets).readString("SECRETS", "Database");
  EXPECT_GE(password.size(), 16u);
  EXPECT_EQ(IniFile((home_ / "CONFIG.INI").string()).readString("SERVER", "LoginName"), "sa");
  struct stat st;
  ASSERT_EQ(stat(secrets.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_NE(notice.find(secrets), std::string::npos);
  EXPECT_EQ(notice.find(password), std::string::npos);  // where, never what

  Credentials sa{"sa", password};
  EXPECT_NO_THROW(instance->connect(sa));
  Credentials wrong{"sa", password + "x"};
  try {
    instance->connect(wrong);
    FAIL() << "a wrong password connected";
  } catch (const SqlException& e) {
    EXPECT_EQ(e.error().number, 18456);
    EXPECT_EQ(e.error().message, "Login failed for user 'sa'.");
  }
  instance.reset();
  // A second program opening the same home keeps the password.
  std::string again;
  auto reopened = openHomeInstance(home_.path(), &again);
  EXPECT_TRUE(again.empty());
  EXPECT_EQ(IniFile(secrets).readString("SECRETS", "Database"), password);
  EXPECT_NO_THROW(reopened->connect(sa));
}

// A login verified once is not derived again while its password stays; a
// changed or dropped login must not let the old password in.
TEST_F(InstanceTest, ALoginVerifiedBeforeFollowsItsPasswordChangeAndDrop) {
  auto instance = Instance::open((home_ / "Data").string());
  instance->setLogin("clerk", "First-pw-1");
  auto admin = integrated(*instance);
  auto loginWorks = [&](const std::string& login, const std::string& password) {
    try {
      instance->connect(Credentials{login, password});
      return true;
    } catch (const SqlException& e) {
      EXPECT_EQ(e.error().number, 18456);
      return false;
    }
  };
  struct Step {
    const char* change;  // T-SQL run first, or nullptr
    const char* login;
    const char* password;
    bool works;
  };
  const Step steps[] = {
      {nullptr, "clerk", "First-pw-1", true},
      {nullptr, "clerk", "First-pw-1", true},
      {nullptr, "CLERK", "First-pw-1", true},
      {nullptr, "clerk", "first-pw-1", false},
      {nullptr, "clerk", "First-pw-1 ", false},
      {"ALTER LOGIN clerk WITH PASSWORD = 'Second-pw-2'", "clerk", "First-pw-1", false},
      {nullptr, "clerk", "Second-pw-2", true},
      {nullptr, "clerk", "Second-pw-2", true},
      {"DROP LOGIN clerk", "clerk", "Second-pw-2", false},
  };
  for (const Step& s : steps) {
    if (s.change) {
      CollectingSink sink = run(*admin, s.change);
      ASSERT_TRUE(sink.errors.empty()) << s.change << ": " << sink.errors.front().message;
    }
    EXPECT_EQ(loginWorks(s.login, s.password), s.works) << (s.change ? s.change : "") << " " << s.login << " "
                                                         << s.password;
  }
}

TEST_F(InstanceTest, DatabaseAndBackupFilesAreReadableByTheirOwnerOnly) {
  fs::path data = home_ / "Data";
  fs::create_directories(data);
  // A file left by an older engine with the umask's mode is narrowed on open.
  {
    auto first = Instance::open(data.string());
    auto s = integrated(*first);
    run(*s, "create database old");
  }
  fs::permissions(data / "old.mdf", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                        fs::perms::others_read);
  auto instance = Instance::open(data.string());
  auto s = integrated(*instance);
  run(*s, "create database acct");
  run(*s, "use acct create table t (a int) insert t values (1) use master");
  run(*s, "backup database acct to disk = '" + (home_ / "BackUp" / "acct.bak").string() + "'");
  run(*s, "restore database copy from disk = '" + (home_ / "BackUp" / "acct.bak").string() + "'");
  run(*s, "use old select 1 use master");
  std::vector<fs::path> files = {home_ / "BackUp" / "acct.bak"};
  for (const auto& entry : fs::directory_iterator(data)) files.push_back(entry.path());
  ASSERT_GE(files.size(), 5u);
  for (const fs::path& f : files) {
    struct stat st;
    ASSERT_EQ(stat(f.c_str(), &st), 0) << f;
    EXPECT_EQ(st.st_mode & 077, 0u) << f;
  }
}

TEST_F(InstanceTest, BackupWhileAnotherSessionWritesRestoresConsistently) {
  auto instance = Instance::open((home_ / "Data").string());
  auto admin = integrated(*instance);
  run(*admin, "create database shop");
  auto writer = integrated(*instance, "shop");
  run(*writer, "create table pairs (grp int, part int)");
  std::atomic<bool> stop{false};
  std::atomic<int> written{0};
  std::thread t([&] {
    // Each transaction writes both halves of a pair.
    for (int g = 0; !stop && g < 100000; ++g) {
      CollectingSink sink;
      writer->execute("set nocount on begin tran insert pairs values (" + std::to_string(g) + ", 1) insert pairs values (" +
                          std::to_string(g) + ", 2) commit",
                      sink);
      if (!sink.errors.empty()) break;
      ++written;
    }
  });
  while (written < 50) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::string bak = (home_ / "BackUp" / "shop.bak").string();
  run(*admin, "backup database shop to disk = '" + bak + "' with format");
  stop = true;
  t.join();
  run(*admin, "restore database shopcopy from disk = '" + bak + "' with move 'shop' to '" + (home_ / "Data" / "shopcopy.mdf").string() + "'");
  auto reader = integrated(*instance, "shopcopy");
  int64_t rows = scalar(*reader, "select count(*) from pairs");
  EXPECT_GT(rows, 0);
  EXPECT_EQ(rows % 2, 0);
  EXPECT_EQ(scalar(*reader, "select count(*) from (select grp from pairs group by grp having count(*) <> 2) x"), 0);
}

// Every transaction rewrites every row, so the log fills and is written
// back into the file (and started over) while backups copy both: a copy that
// caught the file or the log half way shows rows of two different commits.
TEST_F(InstanceTest, BackupsWhileCheckpointsRewriteTheFileHoldOneCommit) {
  auto instance = Instance::open((home_ / "Data").string());
  auto admin = integrated(*instance);
  run(*admin, "create database ledger");
  auto writer = integrated(*instance, "ledger");
  run(*writer, "set nocount on create table rows (id int primary key, turn int, pad varchar(900)) "
               "declare @i int set @i = 0 while @i < 3000 begin "
               "insert rows values (@i, 0, replicate('x', 900)) set @i = @i + 1 end");
  std::atomic<bool> stop{false};
  std::atomic<int> turns{0};
  std::thread t([&] {
    for (int turn = 1; !stop; ++turn) {
      CollectingSink sink;
      writer->execute("set nocount on update rows set turn = " + std::to_string(turn) +
                          ", pad = replicate(char(65 + " + std::to_string(turn % 26) + "), 900)",
                      sink);
      if (!sink.errors.empty()) break;
      ++turns;
    }
  });
  std::string bak = (home_ / "BackUp" / "ledger.bak").string();
  for (int i = 0; i < 4; ++i) {
    int before = turns.load();
    while (turns.load() < before + 2) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    run(*admin, "backup database ledger to disk = '" + bak + "' with format");
    std::string copy = "copy" + std::to_string(i);
    run(*admin, "restore database " + copy + " from disk = '" + bak + "' with move 'ledger' to '" +
                    (home_ / "Data" / (copy + ".mdf")).string() + "'");
    auto reader = integrated(*instance, copy);
    EXPECT_EQ(scalar(*reader, "select count(*) from rows"), 3000) << copy;
    EXPECT_EQ(scalar(*reader, "select count(distinct turn) from rows"), 1) << copy;
    EXPECT_EQ(scalar(*reader, "select count(*) from rows where pad <> replicate(char(65 + turn % 26), 900)"), 0)
        << copy;
    EXPECT_GE(scalar(*reader, "select min(turn) from rows"), before) << copy;
  }
  stop = true;
  t.join();
}

TEST_F(InstanceTest, DatabasesRestoredFromOneTemplateAreIndependent) {
  auto instance = Instance::open((home_ / "Data").string());
  auto admin = integrated(*instance);
  run(*admin, "create database template");
  auto t = integrated(*instance, "template");
  run(*t, "create table vchtype (vchtype int primary key, NumberHead varchar(10)) insert vchtype values (11, 'XS')");
  t.reset();
  std::string bak = (home_ / "BackUp" / "template.bak").string();
  run(*admin, "backup database template to disk = '" + bak + "'");
  for (const char* name : {"zt_one", "zt_two"})
    run(*admin, std::string("restore database ") + name + " from disk = '" + bak + "' with move 'template' to '" +
                    (home_ / "Data" / (std::string(name) + ".mdf")).string() + "', move 'template_log' to '" +
                    (home_ / "Data" / (std::string(name) + ".ldf")).string() + "'");
  auto one = integrated(*instance, "zt_one");
  auto two = integrated(*instance, "zt_two");
  run(*one, "insert vchtype values (12, 'JH') update vchtype set NumberHead = 'X1' where vchtype = 11");
  EXPECT_EQ(scalar(*one, "select count(*) from vchtype"), 2);
  EXPECT_EQ(scalar(*two, "select count(*) from vchtype"), 1);
  CollectingSink head = run(*two, "select NumberHead from vchtype");
  EXPECT_EQ(head.resultSets[0].rows[0][0], Value::text("XS"));
  // Each has its own file with its own logical names.
  CollectingSink files = run(*admin, "select name, filename from sysdatabases where name like 'zt%' order by name");
  ASSERT_EQ(files.resultSets[0].rows.size(), 2u);
  EXPECT_EQ(files.resultSets[0].rows[0][1], Value::text((home_ / "Data" / "zt_one.mdf").string()));
}

TEST_F(InstanceTest, ALoginVerifiedBeforeLetsInNoOtherPassword) {
  auto instance = Instance::open((home_ / "Data").string());
  auto admin = integrated(*instance);
  run(*admin, "create login app with password = 'App-pw-1'");
  auto logsIn = [&](const std::string& login, const std::string& password) {
    Credentials c;
    c.login = login;
    c.password = password;
    try {
      return instance->connect(c, "master") != nullptr;
    } catch (const SqlException&) {
      return false;
    }
  };
  struct Case {
    const char* password;
    bool in;
  };
  for (const Case& c : {Case{"App-pw-1", true}, Case{"App-pw-1", true}, Case{"app-pw-1", false}, Case{"", false},
                        Case{"App-pw-1 ", false}})
    EXPECT_EQ(logsIn("APP", c.password), c.in) << c.password;
  run(*admin, "alter login app with password = 'App-pw-2'");
  EXPECT_FALSE(logsIn("app", "App-pw-1"));
  EXPECT_TRUE(logsIn("app", "App-pw-2"));
  run(*admin, "drop login app");
  EXPECT_FALSE(logsIn("app", "App-pw-2"));
}

TEST_F(InstanceTest, ARestoreOverADatabaseReachesEverySessionAndItsLogSurvivesOldConnections) {
  auto instance = Instance::open((home_ / "Data").string());
  auto admin = integrated(*instance);
  run(*admin, "create database shop");
  auto other = integrated(*instance, "shop");
  run(*other, "create table t (a int) insert t values (1)");
  std::string bak = (home_ / "BackUp" / "shop.bak").string();
  run(*admin, "backup database shop to disk = '" + bak + "'");
  run(*other, "insert t values (2) insert t values (3)");
  // One session keeps an idle connection to the file, a killed one its
  // current connection.
  run(*other, "use master");
  auto victim = integrated(*instance, "shop");
  EXPECT_EQ(scalar(*victim, "select count(*) from t"), 3);
  run(*admin, "kill " + std::to_string(victim->spid()));
  run(*admin, "restore database shop from disk = '" + bak + "' with replace");
  run(*other, "use shop");
  EXPECT_EQ(scalar(*other, "select count(*) from t"), 1);
  run(*other, "insert t values (4) insert t values (5)");
  // The killed session's connection closes last: the restored file's log,
  // which holds the rows just written, stays.
  victim.reset();
  auto fresh = integrated(*instance, "shop");
  EXPECT_EQ(scalar(*fresh, "select count(*) from t"), 3);
  fresh.reset();
  other.reset();
  admin.reset();
  instance.reset();
  instance = Instance::open((home_ / "Data").string());
  auto reopened = integrated(*instance, "shop");
  EXPECT_EQ(scalar(*reopened, "select count(*) from t"), 3);
  EXPECT_FALSE(fs::exists(home_ / "Data" / "shop.mdf.part"));
}

TEST_F(InstanceTest, KillEndsARunningStatementAndTheSessionsNextUse) {
  auto instance = Instance::open((home_ / "Data").string());
  auto victim = integrated(*instance);
  auto admin = integrated(*instance);
  int spid = victim->spid();
  std::atomic<bool> threw{false};
  std::string text;
  std::thread t([&] {
    CollectingSink sink;
    try {
      victim->execute("waitfor delay '00:00:30'", sink);
    } catch (const SqlException& e) {
      threw = true;
      text = e.error().message;
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  run(*admin, "kill " + std::to_string(spid));
  t.join();
  EXPECT_TRUE(threw);
  EXPECT_NE(text.find("DBNETLIB"), std::string::npos);
  CollectingSink sink;
  EXPECT_THROW(victim->execute("select 1", sink), SqlException);
  CollectingSink who = run(*admin, "exec sp_who");
  for (const auto& row : who.resultSets[0].rows) EXPECT_NE(row[0], Value::integer(spid));
}

#ifdef QUILL_APP
std::string runQuill(const std::string& args, int* status, const std::string& password = "") {
  std::string cmd = (password.empty() ? std::string() : "SQLCMDPASSWORD='" + password + "' ") + QUILL_APP + " " + args +
                    " 2>&1 < /dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int rc = pclose(p);
  *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

TEST_F(InstanceTest, QuillSqlRunsAgainstTheDatabaseThatDashDPicks) {
  {
    auto instance = openHomeInstance(home_.path());
    auto admin = integrated(*instance);
    run(*admin, "create database north create database south");
    auto south = integrated(*instance, "south");
    run(*south, "create table marker (v varchar(10)) insert marker values ('south')");
  }
  std::string password = IniFile((home_ / "secrets.ini").string()).readString("SECRETS", "Database");
  std::ofstream(home_ / "script.sql") << "select db_name() as db\ngo\nselect v from marker\n  GO  \nprint 'done'\n";
  int status = 0;
  // The password goes by SQLCMDPASSWORD: quill sql takes none on its command line.
  std::string out = runQuill("sql --home " + home_.path() + " -W -s '|' -d south -U sa -i " +
                                 (home_ / "script.sql").string(),
                             &status, password);
  EXPECT_EQ(status, 0) << out;
  EXPECT_EQ(out, "db\n--\nsouth\n\n(1 rows affected)\nv\n-\nsouth\n\n(1 rows affected)\ndone\n");
  out = runQuill("sql --home " + home_.path() + " -d north -Q \"select v from marker\"", &status);
  EXPECT_EQ(status, 1);
  EXPECT_NE(out.find("Invalid object name 'marker'."), std::string::npos) << out;
  out = runQuill("sql --home " + home_.path() + " -U sa -Q \"select 1\"", &status, "wrong");
  EXPECT_EQ(status, 1);
  EXPECT_NE(out.find("Login failed for user 'sa'."), std::string::npos) << out;
}
#endif

}  // namespace
}  // namespace quill::tsql
