// The command-line client's maintenance commands against a server on a demo
// home: quill account, quill backup and quill upgrade.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "tests/maintenance/maintenance_fixture.h"

#ifdef QUILL_CLI
namespace quill::maintenance::testing {
namespace {

namespace fs = std::filesystem;

struct CliRun {
  // Stays -1 when the child did not exit normally, for example when a signal killed it.
  int exitCode = -1;
  std::string out;  // standard output and error
};

class CliWireTest : public MaintenanceTest {
 protected:
  // Runs quill with the server's port; `before` is put in front of the
  // command (environment settings, a pipe into standard input).
  CliRun quill(const std::string& args, const std::string& before = "") {
    // before goes first, so a VAR=value prefix sets the environment and "echo x |" pipes into
    // quill. QUILL_CLI is a string-literal macro joined at compile time, and 2>&1 merges standard
    // error into out.
    std::string command = before + " " QUILL_CLI " " + args + " --port " + std::to_string(listener_->port()) + " 2>&1";
    FILE* p = popen(command.c_str(), "r");
    CliRun run;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) run.out.append(buf, n);
    // pclose returns the wait status, which WIFEXITED and WEXITSTATUS turn into the exit code.
    int status = pclose(p);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
  }
  // The password goes to quill through the environment, single-quoted for the shell.
  static std::string passwordEnv() { return std::string("QUILL_DB_PASSWORD='") + kTestPassword + "'"; }
};

TEST_F(CliWireTest, Accounts) {
  CliRun list = quill("account list");
  EXPECT_EQ(list.exitCode, 0) << list.out;
  // Each line of the listing is the order, name and title, separated by tabs.
  EXPECT_EQ(list.out, "1\tdemo\t演示账套\n");

  CliRun made = quill("account create shop1 --title '一号店' --template demo", passwordEnv());
  EXPECT_EQ(made.exitCode, 0) << made.out;
  EXPECT_EQ(made.out, "created shop1\n");
  EXPECT_TRUE(databaseExists("shop1"));
  CliRun again = quill("account create shop1", passwordEnv());
  EXPECT_EQ(again.exitCode, 1);
  EXPECT_NE(again.out.find("exists"), std::string::npos) << again.out;
  // The password from standard input; a wrong one is refused.
  CliRun wrong = quill("account create shop2 --password-stdin", "echo wrong |");
  EXPECT_EQ(wrong.exitCode, 1);
  EXPECT_NE(wrong.out.find("(-1)"), std::string::npos) << wrong.out;
  CliRun piped = quill("account create shop2 --password-stdin", std::string("echo '") + kTestPassword + "' |");
  EXPECT_EQ(piped.exitCode, 0) << piped.out;
  CliRun bad = quill("account create ../x", passwordEnv());
  EXPECT_EQ(bad.exitCode, 1);
  EXPECT_NE(bad.out.find("(-8): 账套数据库名称只能由"), std::string::npos) << bad.out;
  // There is no way to give a password on the command line.
  EXPECT_EQ(quill("account create shop3 --password x").exitCode, 2);

  list = quill("account list");
  EXPECT_NE(list.out.find("\tshop1\t一号店\n"), std::string::npos) << list.out;
  EXPECT_EQ(quill("account delete shop1", passwordEnv()).exitCode, 0);
  EXPECT_FALSE(databaseExists("shop1"));
  // A second delete finds no catalogue row and exits 1.
  CliRun gone = quill("account delete shop1", passwordEnv());
  EXPECT_EQ(gone.exitCode, 1);
  EXPECT_NE(gone.out.find("not in the catalogue"), std::string::npos) << gone.out;
}

TEST_F(CliWireTest, Backups) {
  CliRun made = quill("backup create -d demo first.bak");
  EXPECT_EQ(made.exitCode, 0) << made.out;
  EXPECT_TRUE(fs::is_regular_file(backupFile("first.bak")));
  // The same file name a second time and a name with a path are both refused with exit 1.
  EXPECT_EQ(quill("backup create -d demo first.bak").exitCode, 1);
  EXPECT_EQ(quill("backup create -d demo ../x.bak").exitCode, 1);
  CliRun list = quill("backup list");
  EXPECT_EQ(list.exitCode, 0);
  EXPECT_NE(list.out.find("demo\t演示账套\tfirst.bak\t"), std::string::npos) << list.out;

  home_.run("update SysData set Value = 'changed' where Name = 'CompanyName'", "demo");
  CliRun restored = quill("backup restore -d demo first.bak");
  EXPECT_EQ(restored.exitCode, 0) << restored.out;
  EXPECT_NE(value("select Value from SysData where Name = 'CompanyName'", "demo"), "changed");
  // Another client program is connected: refused.
  ok("NetConnect", {Variant("{OTHER}")});
  CliRun busy = quill("backup restore -d demo first.bak");
  EXPECT_EQ(busy.exitCode, 1);
  EXPECT_NE(busy.out.find("(-10)"), std::string::npos) << busy.out;

  // Deleting forgets the register entry, so the list is empty, but the backup file stays.
  EXPECT_EQ(quill("backup delete first.bak").exitCode, 0);
  EXPECT_EQ(quill("backup list").out, "");
  EXPECT_TRUE(fs::is_regular_file(backupFile("first.bak")));
}

TEST_F(CliWireTest, UpgradeShowsItsProgress) {
  // GO ends each batch, so the script is four lines in two batches, and progress is reported by
  // line up to 4/4.
  std::ofstream(dataFile("two.sql")) << "create table cli_up (n int)\nGO\ninsert into cli_up values (1)\nGO\n";
  CliRun run = quill("upgrade -d demo two");
  EXPECT_EQ(run.exitCode, 0) << run.out;
  EXPECT_NE(run.out.find("progress 4/4\nupgraded demo: 4 lines\n"), std::string::npos) << run.out;
  EXPECT_EQ(value("select count(*) from cli_up", "demo"), "1");

  std::ofstream(dataFile("bad.sql")) << "select * from nosuchtable\nGO\n";
  CliRun failed = quill("upgrade -d demo bad");
  EXPECT_EQ(failed.exitCode, 1);
  // The failure shows the server code -104, the line where the failing batch starts, and the
  // file's total of two lines.
  EXPECT_NE(failed.out.find("failed (-104) at line 1 of 2: Invalid object name 'nosuchtable'."), std::string::npos)
      << failed.out;
  CliRun missing = quill("upgrade -d demo two nosuch");
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_NE(missing.out.find("(-100)"), std::string::npos) << missing.out;
}

}  // namespace
}  // namespace quill::maintenance::testing
#endif
