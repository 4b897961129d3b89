// The operator's shell tools: quill sql with sqlcmd's options, quill call's
// tables, and quill admin's password changes.

#include <gtest/gtest.h>
#include <signal.h>

#include <fcntl.h>
#include <unistd.h>

#include "core/ini_file.h"
#include "tests/app/server_fixture.h"

namespace quill {
namespace {

using testing::ChildProcess;
using testing::ProcessResult;
using testing::runProcessWithInput;

class AdminShellTest : public testing::ServerHomeTest {
 protected:
  void SetUp() override {
    ServerHomeTest::SetUp();
    auto made = sql({"--create", "-Q", "create table t (n int, s varchar(8))"});
    ASSERT_EQ(made.exitStatus, 0) << made.out << made.err;
  }
  ProcessResult sql(std::vector<std::string> args, const std::string& input = "",
                    std::map<std::string, std::string> env = {}) {
    args.insert(args.begin(), {"sql", "--home", home_});
    return runProcessWithInput(QUILL_PATH, args, env, input);
  }
  std::string secret(const std::string& key) {
    return IniFile(home_ + "/secrets.ini").readString("SECRETS", key);
  }
};

TEST_F(AdminShellTest, SqlTakesSqlcmdOptions) {
  struct Case {
    std::vector<std::string> args;
    std::string input;
    std::string out;
    int status;
  };
  const Case cases[] = {
      // Columns padded to their type's width, a blank between them.
      {{"-Q", "select 1 as a, 'xy' as b"}, "", "a           b\n----------- --\n1           xy\n\n(1 rows affected)\n", 0},
      {{"-W", "-s", ",", "-Q", "select 1 as a, 'xy' as b"}, "", "a,b\n-,-\n1,xy\n\n(1 rows affected)\n", 0},
      {{"-h", "-1", "-W", "-Q", "select 1 as a"}, "", "1\n\n(1 rows affected)\n", 0},
      {{"-h", "2", "-W", "-Q", "select 1 as a union all select 2 union all select 3"}, "",
       "a\n-\n1\n2\n\na\n-\n3\n\n(3 rows affected)\n", 0},
      // A script from standard input: GO n runs a batch n times.
      {{"-W"}, "set nocount on\ninsert t values (1, 'a')\nGO 3\nselect count(*) as c from t\ngo\n",
       "c\n-\n3\n\n", 0},
      // Scripting variables; an unknown one fails its batch.
      {{"-W", "-v", "who=quill", "-v", "n=5"}, "select '$(who)' as w, $(n) + 1 as m\ngo\n",
       "w m\n- -\nquill 6\n\n(1 rows affected)\n", 0},
      {{"-W"}, "select $(missing)\ngo\nselect 2 as b\ngo\n",
       "Sqlcmd: Error: Line 1: 'missing' scripting variable not defined.\nb\n-\n2\n\n(1 rows affected)\n", 1},
      // -b stops at the first failed batch.
      {{"-W", "-b"}, "select 1/0\ngo\nselect 'after' as x\ngo\n", "", 1},
      // EXIT leaves without running what is pending.
      {{"-W"}, "select 1 as a\ngo\nselect 2 as b\nexit\nselect 3 as c\ngo\n", "a\n-\n1\n\n(1 rows affected)\n", 0},
  };
  for (const Case& c : cases) {
    auto r = sql(c.args, c.input);
    EXPECT_EQ(r.exitStatus, c.status) << c.input << r.err;
    if (c.args.size() > 1 && c.args[1] == "-b") {
      EXPECT_NE(r.out.find("Divide by zero"), std::string::npos) << r.out;
      EXPECT_EQ(r.out.find("after"), std::string::npos) << r.out;
    } else {
      EXPECT_EQ(r.out, c.out) << c.input;
    }
  }
  // Without -b the run goes on after a failed batch and says so at the end.
  auto on = sql({"-W"}, "select 1/0\ngo\nselect 'after' as x\ngo\n");
  EXPECT_EQ(on.exitStatus, 1);
  EXPECT_NE(on.out.find("after"), std::string::npos);
}

TEST_F(AdminShellTest, SqlWritesToAFileAndTakesPasswordsOnlyOutsideTheCommandLine) {
  std::string file = dir_.path() + "/out.txt";
  auto o = sql({"-W", "-o", file, "-Q", "select 7 as n"});
  EXPECT_EQ(o.exitStatus, 0);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(read(file), "n\n-\n7\n\n(1 rows affected)\n");

  std::string password = secret("Database");
  ASSERT_FALSE(password.empty());
  auto sa = sql({"-U", "sa", "-W", "-Q", "select suser_name() as who"}, "", {{"SQLCMDPASSWORD", password}});
  EXPECT_EQ(sa.exitStatus, 0) << sa.err;
  EXPECT_NE(sa.out.find("who\n---\nsa\n"), std::string::npos) << sa.out;
  auto wrong = sql({"-U", "sa", "-Q", "select 1"}, "", {{"SQLCMDPASSWORD", "wrong"}});
  EXPECT_EQ(wrong.exitStatus, 1);
  EXPECT_NE(wrong.err.find("Login failed for user 'sa'."), std::string::npos) << wrong.err;

  auto p = sql({"-U", "sa", "-P", password, "-Q", "select 1"});
  EXPECT_EQ(p.exitStatus, 2);
  EXPECT_NE(p.err.find("-P is not taken"), std::string::npos);
  EXPECT_EQ(p.out.find(password), std::string::npos);
  // A server over TDS takes SQL logins only, and is not a home.
  auto s = runProcessWithInput(QUILL_PATH, {"sql", "-S", "127.0.0.1,1433", "-Q", "select 1"}, env_, "");
  EXPECT_EQ(s.exitStatus, 2);
  EXPECT_NE(s.err.find("-S needs -U LOGIN"), std::string::npos) << s.err;
  auto both = sql({"-S", "127.0.0.1,1433", "-U", "sa", "-Q", "select 1"});
  EXPECT_EQ(both.exitStatus, 2);
  EXPECT_NE(both.err.find("-S and --home/--create exclude each other"), std::string::npos) << both.err;

  int tty = open("/dev/tty", O_RDWR | O_NOCTTY);
  if (tty >= 0) {
    close(tty);
  } else {
    // No terminal to ask on and no SQLCMDPASSWORD: it says so.
    auto none = sql({"-U", "sa", "-Q", "select 1"});
    EXPECT_EQ(none.exitStatus, 1);
    EXPECT_NE(none.err.find("no password for sa"), std::string::npos) << none.err;
  }
}

// The same shell on a server over TDS: the engine's TDS port, run alone.
TEST_F(AdminShellTest, SqlOverTdsGivesTheSameOutput) {
  ChildProcess server(QUILLFZS_PATH, {"--tds-only", "--tds-port", "0", "--bind", "127.0.0.1"}, env_);
  std::string port = waitFor(server, "TDS listening on 127.0.0.1 port ");
  ASSERT_FALSE(port.empty()) << server.errSoFar();
  const std::string target = "127.0.0.1," + port;
  const std::map<std::string, std::string> sa = {{"SQLCMDPASSWORD", secret("Database")}};
  auto remote = [&](std::vector<std::string> args, const std::string& input = "",
                    std::map<std::string, std::string> env = {}) {
    args.insert(args.begin(), {"sql", "-S", target, "-U", "sa"});
    return runProcessWithInput(QUILL_PATH, args, env.empty() ? sa : env, input);
  };
  struct Case {
    std::vector<std::string> args;
    std::string input;
    std::string out;
    int status;
  };
  const Case cases[] = {
      {{"-W", "-s", ",", "-Q", "select 1 as a, 'xy' as b, null as c"}, "",
       "a,b,c\n-,-,-\n1,xy,NULL\n\n(1 rows affected)\n", 0},
      {{"-h", "-1", "-W", "-Q", "select cast('2024-01-31 10:20:30' as datetime), 0x0a0b"}, "",
       "2024-01-31 10:20:30.000 0x0A0B\n\n(1 rows affected)\n", 0},
      // PRINT in its place; GO n; the server's error with its number, level,
      // state and line in the script.
      {{"-W"}, "print 'hi'\nset nocount on\ninsert t values (1, 'a')\nGO 2\nselect count(*) as c from t\ngo\n",
       "hi\nhi\nc\n-\n2\n\n", 0},
      {{"-W", "-b"}, "select 1 as a\ngo\nselect * from nosuch\ngo\nselect 'after' as x\ngo\n",
       "a\n-\n1\n\n(1 rows affected)\nMsg 208, Level 16, State 1, Server " + target +
           ", Line 3\nInvalid object name 'nosuch'.\n",
       1},
  };
  for (const Case& c : cases) {
    auto r = remote(c.args, c.input);
    EXPECT_EQ(r.exitStatus, c.status) << c.input << r.err;
    EXPECT_EQ(r.out, c.out) << c.input << r.err;
  }
  // A batch that outlasts -t ends the wait; the shell says so and fails.
  auto slow = remote({"-t", "1", "-W"}, "waitfor delay '00:00:05'\ngo\n");
  EXPECT_EQ(slow.exitStatus, 1);
  EXPECT_NE(slow.out.find("timed out"), std::string::npos) << slow.out << slow.err;
  auto wrong = remote({"-Q", "select 1"}, "", {{"SQLCMDPASSWORD", "wrong"}});
  EXPECT_EQ(wrong.exitStatus, 1);
  EXPECT_NE(wrong.err.find("Login failed for user 'sa'."), std::string::npos) << wrong.err;
  EXPECT_EQ(wrong.err.find("wrong"), std::string::npos) << wrong.err;
  server.signal(SIGTERM);
  EXPECT_EQ(server.wait().exitStatus, 0);

  // Nobody listening: one line that says so.
  auto gone = remote({"-Q", "select 1"});
  EXPECT_EQ(gone.exitStatus, 1);
  EXPECT_NE(gone.err.find("quill sql: " + target + ": "), std::string::npos) << gone.err;
  auto t = sql({"-t", "5", "-Q", "select 1"});
  EXPECT_EQ(t.exitStatus, 2);
  EXPECT_NE(t.err.find("-t needs -S"), std::string::npos) << t.err;
}

TEST_F(AdminShellTest, SqlMakesNoInstanceUnlessAsked) {
  std::string other = dir_.path() + "/other";
  std::filesystem::create_directories(other);
  auto r = runProcessWithInput(QUILL_PATH, {"sql", "--home", other, "-Q", "select 1"}, {}, "");
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_NE(r.err.find(other + " has no instance"), std::string::npos) << r.err;
  EXPECT_FALSE(std::filesystem::exists(other + "/Data"));
  EXPECT_FALSE(std::filesystem::exists(other + "/secrets.ini"));
  auto missing = runProcessWithInput(QUILL_PATH, {"sql", "--home", dir_.path() + "/none", "-Q", "select 1"}, {}, "");
  EXPECT_EQ(missing.exitStatus, 1);
  EXPECT_FALSE(std::filesystem::exists(dir_.path() + "/none"));
  auto made = runProcessWithInput(QUILL_PATH, {"sql", "--home", other, "--create", "-W", "-Q", "select 1 as a"}, {}, "");
  EXPECT_EQ(made.exitStatus, 0) << made.err;
  EXPECT_TRUE(std::filesystem::exists(other + "/Data/master.mdf"));
}

TEST_F(AdminShellTest, CallShowsDataPacketsAsTables) {
  ChildProcess server(QUILLFZS_PATH, serverArgs(), env_);
  std::string port = portOf(server);
  ASSERT_FALSE(port.empty()) << server.errSoFar();
  std::vector<std::string> calls = {"call", "--port", port, "ConnectDB", "PC1", "10.1.1.1", "--", "OpenSQL",
                                    "select 1 as n, N'演示账套' as name union all select 22, 'b'", "--",
                                    "AS_GetRecords", "pv_qry_Open", "-1", "0", "0", "", "null", "null"};
  auto table = quill(calls);
  EXPECT_EQ(table.exitStatus, 0) << table.err;
  EXPECT_NE(table.out.find("  result =\n"
                           "    n  | name\n"
                           "    ---+---------\n"
                           "    1  | 演示账套\n"
                           "    22 | b\n"
                           "    (2 rows)\n"),
            std::string::npos)
      << table.out;
  // With metadata (grMetaData) the same table.
  calls[calls.size() - 4] = "1";
  auto withMetadata = quill(calls);
  EXPECT_NE(withMetadata.out.find("    1  | 演示账套\n    22 | b\n    (2 rows)\n"), std::string::npos) << withMetadata.out;
  calls.insert(calls.begin() + 1, "--raw");
  auto raw = quill(calls);
  EXPECT_EQ(raw.exitStatus, 0) << raw.err;
  EXPECT_NE(raw.out.find("result = hex:"), std::string::npos) << raw.out;
  EXPECT_EQ(raw.out.find("(2 rows)"), std::string::npos);
  server.signal(SIGTERM);
  EXPECT_EQ(server.wait().exitStatus, 0);
}

TEST_F(AdminShellTest, AdminPasswordChangesLoginAndSecretsTogether) {
  std::string before = secret("Database");
  auto changed = runProcessWithInput(QUILL_PATH, {"admin", "password", "sa", "--home", home_, "--password-stdin"}, {},
                                     "N3w-pass\n");
  EXPECT_EQ(changed.exitStatus, 0) << changed.err;
  EXPECT_NE(changed.out.find("secrets.ini [SECRETS] Database with it"), std::string::npos);
  EXPECT_EQ(changed.out.find("N3w-pass"), std::string::npos);
  EXPECT_EQ(secret("Database"), "N3w-pass");
  EXPECT_FALSE(std::filesystem::exists(home_ + "/secrets.ini.new"));
  struct stat st {};
  ASSERT_EQ(stat((home_ + "/secrets.ini").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(sql({"-U", "sa", "-Q", "select 1"}, "", {{"SQLCMDPASSWORD", "N3w-pass"}}).exitStatus, 0);
  EXPECT_EQ(sql({"-U", "sa", "-Q", "select 1"}, "", {{"SQLCMDPASSWORD", before}}).exitStatus, 1);

  // A login the instance lacks, an empty password: nothing changes.
  auto unknown = runProcessWithInput(QUILL_PATH, {"admin", "password", "nobody", "--home", home_, "--password-stdin"},
                                     {}, "x\n");
  EXPECT_EQ(unknown.exitStatus, 1);
  auto empty = runProcessWithInput(QUILL_PATH, {"admin", "password", "sa", "--home", home_, "--password-stdin"}, {}, "\n");
  EXPECT_EQ(empty.exitStatus, 1);
  EXPECT_EQ(secret("Database"), "N3w-pass");

  // secrets.ini cannot be replaced (a folder stands where the new file goes
  // aside): the login keeps its password too.
  std::filesystem::create_directories(home_ + "/secrets.ini.new/x");
  auto blocked = runProcessWithInput(QUILL_PATH, {"admin", "password", "sa", "--home", home_, "--password-stdin"}, {},
                                     "Other-1\n");
  EXPECT_EQ(blocked.exitStatus, 1);
  EXPECT_NE(blocked.err.find("nothing was changed"), std::string::npos) << blocked.err;
  EXPECT_EQ(secret("Database"), "N3w-pass");
  EXPECT_EQ(sql({"-U", "sa", "-Q", "select 1"}, "", {{"SQLCMDPASSWORD", "N3w-pass"}}).exitStatus, 0);
  std::filesystem::remove_all(home_ + "/secrets.ini.new");

  // Not while the server runs on the home.
  ChildProcess server(QUILLFZS_PATH, serverArgs(), env_);
  ASSERT_FALSE(portOf(server).empty()) << server.errSoFar();
  auto running = runProcessWithInput(QUILL_PATH, {"admin", "password", "sa", "--home", home_, "--password-stdin"}, {},
                                     "Other-2\n");
  EXPECT_EQ(running.exitStatus, 1);
  EXPECT_NE(running.err.find("stop it first"), std::string::npos) << running.err;
  EXPECT_EQ(secret("Database"), "N3w-pass");
  server.signal(SIGTERM);
  EXPECT_EQ(server.wait().exitStatus, 0);
}

TEST_F(AdminShellTest, AdminOperatorSetsTheDigestLoginCompares) {
  auto made = sql({"-Q", "create database acct"});
  ASSERT_EQ(made.exitStatus, 0) << made.out;
  ASSERT_EQ(sql({"-d", "acct", "-Q",
                 "create table LoginUser (LoginName varchar(20), Password varchar(40)) "
                 "insert LoginUser values ('admin', '')"})
                .exitStatus,
            0);
  auto r = runProcessWithInput(QUILL_PATH, {"admin", "operator", "acct", "admin", "--home", home_, "--password-stdin"},
                               {}, "abc\n");
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  // MD5("abc")
  auto digest = sql({"-d", "acct", "-W", "-h", "-1", "-Q", "set nocount on select Password from LoginUser"});
  EXPECT_EQ(digest.out, "900150983cd24fb0d6963f7d28e17f72\n\n");
  auto none = runProcessWithInput(QUILL_PATH, {"admin", "operator", "acct", "ghost", "--home", home_, "--password-stdin"},
                                  {}, "abc\n");
  EXPECT_EQ(none.exitStatus, 1);
  EXPECT_NE(none.err.find("has no operator 'ghost'"), std::string::npos) << none.err;
}

}  // namespace
}  // namespace quill
