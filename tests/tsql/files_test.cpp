// The files of an instance: master keeps database files inside Data
// relative to it (a copied home works on its own files and leaves the
// original's untouched), and BACKUP, RESTORE and CREATE DATABASE take files
// only inside Data, BackUp and the configured backup folders, never over a
// file that is not theirs to write.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "tests/temp_dir.h"
#include "tsql/instance.h"

namespace quill::tsql {
namespace {

namespace fs = std::filesystem;

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Every file below `folder` with a checksum of its content.
std::map<std::string, size_t> checksums(const fs::path& folder) {
  std::map<std::string, size_t> out;
  for (const auto& e : fs::recursive_directory_iterator(folder))
    if (e.is_regular_file()) out[fs::relative(e.path(), folder).string()] = std::hash<std::string>()(readFile(e.path()));
  return out;
}

std::string storedFilename(const fs::path& master, const std::string& db) {
  sqlite3* m = nullptr;
  sqlite3_open_v2(master.c_str(), &m, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(m, "SELECT filename FROM __tsql_databases WHERE name = ?1", -1, &st, nullptr);
  sqlite3_bind_text(st, 1, db.c_str(), -1, SQLITE_TRANSIENT);
  std::string out = sqlite3_step(st) == SQLITE_ROW ? reinterpret_cast<const char*>(sqlite3_column_text(st, 0)) : "";
  sqlite3_finalize(st);
  sqlite3_close(m);
  return out;
}

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = root_ / "home";
    fs::create_directories(home_ / "BackUp");
    fs::create_directories(root_ / "extra");
    std::ofstream(home_ / "secrets.ini") << "[SECRETS]\nDatabase=pw\n";
    std::ofstream(home_ / "CONFIG.INI") << "[SERVER]\nLoginName=sa\n";
    std::ofstream(root_ / "outside.bak") << "not a backup";
  }
  void TearDown() override {
    session_.reset();
    instance_.reset();
  }
  void open(const fs::path& home) {
    session_.reset();
    InstanceOptions options;
    options.backupFolders = {(root_ / "extra").string()};
    instance_ = Instance::open((home / "Data").string(), options);
    Credentials c;
    c.integrated = true;
    session_ = instance_->connect(c);
  }
  // The error number of the batch's first error, 0 when it ran cleanly.
  int run(const std::string& sql) {
    CollectingSink sink;
    session_->execute(sql, sink);
    return sink.errors.empty() ? 0 : sink.errors[0].number;
  }

  testing::TempDir root_{"files"};
  fs::path home_;
  std::shared_ptr<Instance> instance_;
  std::unique_ptr<Session> session_;
};

TEST_F(FilesTest, BackupWritesOnlyBackupsInsideTheAllowedFolders) {
  open(home_);
  ASSERT_EQ(run("create database acct"), 0);
  std::ofstream(home_ / "BackUp" / "notes.txt") << "the operator's notes";
  fs::create_symlink(root_ / "outside.bak", home_ / "BackUp" / "link.bak");
  std::string h = home_.string(), d = (home_ / "Data").string();
  struct Refused {
    std::string target;
    int error;
  } refused[] = {
      {h + "/secrets.ini", 3201},
      {h + "/CONFIG.INI", 3201},
      {h + "\\secrets.ini", 3201},
      {"../secrets.ini", 3201},          // relative: from BackUp up into the home
      {root_.path() + "/outside.bak", 3201},
      {"/tmp/quill-backup-anywhere.bak", 3201},
      {d + "/acct.mdf", 3201},
      {d + "/acct.mdf-wal", 3201},
      {d + "/master.mdf", 3201},
      {h + "/BackUp/link.bak", 3201},    // a link out of the folder
      {h + "/BackUp/notes.txt", 3241},   // not a backup
  };
  auto before = checksums(root_.path());
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.target);
    EXPECT_EQ(run("backup database acct to disk = '" + r.target + "' with format"), r.error);
  }
  EXPECT_EQ(checksums(root_.path()), before);
  EXPECT_FALSE(fs::exists("/tmp/quill-backup-anywhere.bak"));

  // Inside the folders: new files, a relative name in BackUp, and over a backup.
  EXPECT_EQ(run("backup database acct to disk = '" + h + "\\BackUp\\acct.bak'"), 0);
  EXPECT_EQ(run("backup database acct to disk = 'rel.bak'"), 0);
  EXPECT_TRUE(fs::exists(home_ / "BackUp" / "rel.bak"));
  EXPECT_EQ(run("backup database acct to disk = '" + d + "/acct.bak'"), 0);
  EXPECT_EQ(run("backup database acct to disk = '" + (root_ / "extra" / "acct.bak").string() + "'"), 0);
  EXPECT_EQ(run("backup database acct to disk = '" + h + "/BackUp/acct.bak' with format"), 0);
}

TEST_F(FilesTest, RestoreAndCreateTakeFilesOnlyInsideTheAllowedFolders) {
  open(home_);
  ASSERT_EQ(run("create database acct"), 0);
  ASSERT_EQ(run("create database other"), 0);
  ASSERT_EQ(run("backup database acct to disk = 'acct.bak'"), 0);
  fs::copy_file(home_ / "BackUp" / "acct.bak", root_ / "copy.bak");
  std::ofstream(home_ / "Data" / "keep.dat") << "someone's file";
  std::string h = home_.string(), d = (home_ / "Data").string();
  auto before = checksums(root_.path());
  struct Refused {
    std::string sql;
    int error;
  } refused[] = {
      {"restore database x from disk = '" + (root_ / "copy.bak").string() + "'", 3201},
      {"restore filelistonly from disk = '" + (root_ / "copy.bak").string() + "'", 3201},
      {"restore database [../x] from disk = 'acct.bak'", 5123},
      {"restore database [a\\..\\..\\x] from disk = 'acct.bak'", 5123},
      {"restore database x from disk = 'acct.bak' with move 'acct' to '" + (root_ / "x.mdf").string() + "'", 5123},
      {"restore database x from disk = 'acct.bak' with move 'acct' to '../x.mdf'", 5123},
      {"restore database x from disk = 'acct.bak' with move 'acct' to '" + h + "/secrets.ini', replace", 5123},
      {"restore database x from disk = 'acct.bak' with move 'acct' to '" + d + "/other.mdf', replace", 1834},
      {"restore database x from disk = 'acct.bak' with move 'acct' to '" + d + "/keep.dat', replace", 5170},
      {"create database y on (name = y, filename = '" + (root_ / "y.mdf").string() + "')", 5123},
      {"create database y on (name = y, filename = '../y.mdf')", 5123},
      {"create database y on (name = y, filename = '" + h + "/CONFIG.INI')", 5123},
      {"create database [../y]", 1802},
  };
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.sql);
    EXPECT_EQ(run(r.sql), r.error);
  }
  EXPECT_EQ(checksums(root_.path()), before);
  EXPECT_FALSE(fs::exists(home_ / "x.mdf"));
  EXPECT_FALSE(fs::exists(root_ / "x.mdf"));

  EXPECT_EQ(run("restore database x from disk = 'acct.bak' with move 'acct' to '" + (root_ / "extra" / "x.mdf").string() + "'"), 0);
  EXPECT_EQ(run("restore database acct from disk = 'acct.bak' with replace"), 0);
  EXPECT_EQ(run("create database z on (name = z, filename = 'z.mdf')"), 0);
  EXPECT_TRUE(fs::exists(home_ / "Data" / "z.mdf"));
}

TEST_F(FilesTest, ACopiedHomeWorksOnItsOwnFiles) {
  open(home_);
  ASSERT_EQ(run("create database acct"), 0);
  ASSERT_EQ(run("use acct create table t (a int) insert t values (1)"), 0);
  EXPECT_EQ(storedFilename(home_ / "Data" / "master.mdf", "acct"), "acct.mdf");
  session_.reset();
  instance_.reset();
  fs::path copy = root_ / "copy";
  ASSERT_EQ(std::system(("cp -a '" + home_.string() + "' '" + copy.string() + "'").c_str()), 0);
  auto original = checksums(home_);

  open(copy);
  EXPECT_EQ(run("use acct insert t values (2) create table u (b int) use master"), 0);
  EXPECT_EQ(run("drop database acct"), 0);
  EXPECT_EQ(run("create database acct2"), 0);
  session_.reset();
  instance_.reset();
  EXPECT_EQ(checksums(home_), original);
}

TEST_F(FilesTest, AbsoluteRowsIntoThisHomeBecomeRelativeAndAnotherHomesFilesAreRefused) {
  open(home_);
  ASSERT_EQ(run("create database acct"), 0);
  session_.reset();
  instance_.reset();
  // A master written before the rows were relative.
  sqlite3* m = nullptr;
  sqlite3_open((home_ / "Data" / "master.mdf").c_str(), &m);
  std::string abs = (home_ / "Data" / "acct.mdf").string();
  sqlite3_exec(m, ("UPDATE __tsql_databases SET filename = '" + abs + "' WHERE name = 'acct'").c_str(), nullptr, nullptr,
               nullptr);
  sqlite3_close(m);
  fs::path copy = root_ / "copy";
  ASSERT_EQ(std::system(("cp -a '" + home_.string() + "' '" + copy.string() + "'").c_str()), 0);
  auto original = checksums(home_);

  // The copy's rows still name the original's files: refused, and not removed by DROP.
  open(copy);
  EXPECT_EQ(run("use acct"), 5120);
  EXPECT_EQ(run("drop database acct"), 0);
  session_.reset();
  instance_.reset();
  EXPECT_EQ(checksums(home_), original);

  open(home_);
  EXPECT_EQ(storedFilename(home_ / "Data" / "master.mdf", "acct"), "acct.mdf");
  EXPECT_EQ(run("use acct"), 0);
}

}  // namespace
}  // namespace quill::tsql
