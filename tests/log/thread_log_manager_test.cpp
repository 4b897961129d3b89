/*
 * Tests the pass that tidies the log folder. runLogArchivePass zips each .log whose name date is
 * before today, or which has no date, into a password-protected .log.zip beside it and deletes the
 * log. It also deletes logs and archives dated more than 60 days back, and walks subfolders except
 * .svn. Every test fixes today at kToday and names files relative to it with dayName;
 * TThreadLogManager runs the same pass on a thread.
 */
#include "log/thread_log_manager.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "tests/log/log_test_util.h"

namespace quill {
namespace {

using testing::ScratchFolder;
using testing::addDays;
using testing::fileExists;
using testing::readFile;
using testing::readZip;
using testing::writeFile;

constexpr char kPassword[] = "Test-Archive-Password/2024!";
const DateTime kToday{2024, 3, 5, 10, 0, 0};

// Names a file by its day relative to kToday: dayName(-4, ".log") is "20240301.log".
std::string dayName(int daysFromToday, const char* extension) {
  return formatCompactDate(addDays(kToday, daysFromToday)) + extension;
}

TEST(LogFileDateTest, ReadsTheDateAtTheStartOfTheName) {
  struct Case {
    const char* name;
    std::optional<DateTime> date;
  } cases[] = {
      {"20240305.log", DateTime{2024, 3, 5}},
      {"20240305.log.zip", DateTime{2024, 3, 5}},
      {"20240229.log", DateTime{2024, 2, 29}},
      {"20240305old.log", DateTime{2024, 3, 5}},
      {"20230229.log", std::nullopt},
      {"20241301.log", std::nullopt},
      {"20240300.log", std::nullopt},
      {"2024030.log", std::nullopt},
      {"2024-3-5.log", std::nullopt},
      {"server.log", std::nullopt},
      {".log", std::nullopt},
      {"", std::nullopt},
  };
  // Only the first eight characters must form a real date and anything may follow, so
  // 20240305old.log is dated; 20230229 (no leap day in 2023), month 13, day 00, seven digits and
  // dashed forms are not.
  for (const Case& c : cases) EXPECT_EQ(logFileDate(c.name), c.date) << c.name;
}

class ArchivePassTest : public ::testing::Test {
 protected:
  // The fixture passes the folder with a trailing slash; MissingFolderIsNoError passes a path
  // without one.
  void run(const std::string& password = kPassword) {
    runLogArchivePass(folder_.path() + "/", password, kToday);
  }
  std::string path(const std::string& relative) const { return folder_.file(relative); }

  ScratchFolder folder_;
};

TEST_F(ArchivePassTest, EarlierDayIsZippedWithThePasswordAndRemoved) {
  // The first line carries non-UTF-8 bytes, which the archive must hold unchanged.
  std::string content = "2024-03-04 08:00:00 \xC8\xD5\xD6\xBE\xBC\xC7\xC2\xBC\r\n";
  for (int i = 0; i < 2000; ++i) content += "08:00:01#pc@10.0.0.2#exec p_" + std::to_string(i) + "\r\n";
  writeFile(path("20240304.log"), content);
  // An archive of the same name already exists; the pass must replace it, not skip the day.
  writeFile(path("20240304.log.zip"), "an older archive of the same name");
  writeFile(path("20240305.log"), "today's file\r\n");

  run();

  EXPECT_FALSE(fileExists(path("20240304.log")));
  testing::ZipEntry entry = readZip(path("20240304.log.zip"), kPassword);
  EXPECT_TRUE(entry.ok);
  EXPECT_EQ(entry.entries, 1);
  EXPECT_EQ(entry.name, "20240304.log");
  EXPECT_EQ(entry.data, content);
  EXPECT_EQ(readFile(path("20240305.log")), "today's file\r\n");
  // Today's log is left as it is and gets no archive.
  EXPECT_FALSE(fileExists(path("20240305.log.zip")));
}

TEST_F(ArchivePassTest, ArchiveIsUnreadableWithoutThePasswordAndDoesNotHoldIt) {
  std::string content(5000, 'q');
  writeFile(path("20240301.log"), content);
  run();
  std::string archive = path("20240301.log.zip");
  testing::ZipEntry entry = readZip(archive, kPassword);
  ASSERT_TRUE(entry.ok);
  EXPECT_TRUE(entry.encrypted);
  // The last wrong password lacks only the final character; the empty one is refused by the reader
  // before any decoding.
  for (const char* wrong : {"", "wrong password", "Test-Archive-Password/2024"}) {
    EXPECT_FALSE(readZip(archive, wrong).ok) << "password '" << wrong << "'";
  }
  // The password must not appear in the archive bytes, and others must hold no permission bits on
  // it.
  EXPECT_EQ(readFile(archive).find(kPassword), std::string::npos);
  EXPECT_EQ(std::filesystem::status(archive).permissions() & std::filesystem::perms::others_all,
            std::filesystem::perms::none);
}

TEST_F(ArchivePassTest, EmptyPasswordWritesAPlainArchive) {
  writeFile(path("20240301.log"), "plain\r\n");
  // With an empty password the entry is written without the encryption flag and reads back with an
  // empty password.
  run("");
  testing::ZipEntry entry = readZip(path("20240301.log.zip"), "");
  EXPECT_FALSE(entry.encrypted);
  EXPECT_EQ(entry.data, "plain\r\n");
}

// 60 whole days old is kept, 61 is gone; an old .log is deleted, not archived.
// A date after today (a clock set back) is never pruned nor archived.
TEST_F(ArchivePassTest, PrunesByTheDateInTheName) {
  struct Case {
    int days;
    const char* extension;
    bool kept;
    bool zipped;
  } cases[] = {
      {-60, ".log", false, true},  {-61, ".log", false, false}, {-400, ".log", false, false},
      {-60, ".zip", true, false},  {-61, ".zip", false, false}, {-61, ".log.zip", false, false},
      {-60, ".log.zip", true, false}, {61, ".log", true, false},  {61, ".zip", true, false},
      {1, ".log", true, false},
  };
  // All files are written before one pass. A .log at -60 is archived and removed; at -61 it is
  // deleted with no archive. An archive at -60 stays and at -61 goes, whether it ends in .zip or
  // .log.zip. Dates after today are untouched.
  for (const Case& c : cases) {
    std::string name = dayName(c.days, c.extension);
    writeFile(path(name), name);
  }
  run();
  for (const Case& c : cases) {
    std::string name = dayName(c.days, c.extension);
    EXPECT_EQ(fileExists(path(name)), c.kept) << name;
    EXPECT_EQ(fileExists(path(name + ".zip")), c.zipped) << name;
    if (c.zipped) {
      // Each file held its own name, so the archived data is checked against that name.
      EXPECT_EQ(readZip(path(name + ".zip"), kPassword).data, name);
    }
  }
}

TEST_F(ArchivePassTest, NameWithoutADateIsArchivedButNeverPruned) {
  writeFile(path("server.log"), "no date\r\n");
  writeFile(path("backup.zip"), "old archive");
  writeFile(path("2023.log.zip"), "short name");
  // Modification times 400 days back show that age comes from the name's date, not the file time,
  // so undated names are never pruned; 2023 alone is not a date.
  std::filesystem::file_time_type ancient =
      std::filesystem::file_time_type::clock::now() - std::chrono::hours(24 * 400);
  for (const char* name : {"server.log", "backup.zip", "2023.log.zip"}) {
    std::filesystem::last_write_time(path(name), ancient);
  }
  run();
  EXPECT_FALSE(fileExists(path("server.log")));
  EXPECT_EQ(readZip(path("server.log.zip"), kPassword).data, "no date\r\n");
  EXPECT_EQ(readFile(path("backup.zip")), "old archive");
  EXPECT_EQ(readFile(path("2023.log.zip")), "short name");
}

TEST_F(ArchivePassTest, UpperCaseExtensionsAndOtherFilesAreIgnored) {
  const char* names[] = {"20240301.LOG", "20230101.LOG", "20230101.ZIP", "20230101.Log",
                         "20230101.txt", "20230101.log.bak"};
  for (const char* name : names) writeFile(path(name), name);
  // Extensions match case-sensitively, so .LOG, .ZIP and .Log count as neither logs nor archives,
  // nor do .txt or .log.bak; even names dated 20230101 stay.
  run();
  for (const char* name : names) {
    EXPECT_EQ(readFile(path(name)), name);
    EXPECT_FALSE(fileExists(path(std::string(name) + ".zip"))) << name;
  }
}

TEST_F(ArchivePassTest, SubfoldersAreWalkedExceptSvn) {
  writeFile(path("old/deeper/20240302.log"), "deep\r\n");
  writeFile(path("old/20230101.zip"), "expired");
  writeFile(path(".svn/20240302.log"), "svn\r\n");
  writeFile(path(".svn/20230101.zip"), "svn");
  // Subfolders are walked to any depth, but .svn is skipped for both archiving and pruning.
  run();
  EXPECT_EQ(readZip(path("old/deeper/20240302.log.zip"), kPassword).data, "deep\r\n");
  EXPECT_FALSE(fileExists(path("old/deeper/20240302.log")));
  EXPECT_FALSE(fileExists(path("old/20230101.zip")));
  EXPECT_EQ(readFile(path(".svn/20240302.log")), "svn\r\n");
  EXPECT_EQ(readFile(path(".svn/20230101.zip")), "svn");
}

// An archive that cannot be written ends the pass; the log it was made from
// stays for the next start.
TEST_F(ArchivePassTest, FailedArchiveKeepsTheLog) {
  writeFile(path("20240301.log"), "keep me\r\n");
  // A folder at the archive's path makes the write fail; the log must stay and the folder is not
  // removed.
  writeFile(path("20240301.log.zip/blocker"), "a folder in the archive's place");
  run();
  EXPECT_EQ(readFile(path("20240301.log")), "keep me\r\n");
  EXPECT_TRUE(std::filesystem::is_directory(path("20240301.log.zip")));
}

TEST_F(ArchivePassTest, MissingFolderIsNoError) {
  // The path has no trailing slash and does not exist; the pass returns without creating it.
  runLogArchivePass(path("absent"), kPassword, kToday);
  EXPECT_FALSE(fileExists(path("absent")));
}

TEST(ThreadLogManagerTest, RunsThePassOnItsOwnThread) {
  ScratchFolder folder;
  writeFile(folder.file("20240301.log"), "x\r\n");
  // The constructor starts the pass at once; wait blocks until it ends, and finished is true
  // afterwards.
  TThreadLogManager thread(folder.path(), kPassword, kToday);
  thread.wait();
  thread.wait();  // a second wait returns at once
  EXPECT_TRUE(thread.finished());
  EXPECT_EQ(readZip(folder.file("20240301.log.zip"), kPassword).data, "x\r\n");
}

}  // namespace
}  // namespace quill
