/*
 * Tests TLogManager, which keeps one file per day, named YYYYMMDD.log, in its folder. Each file
 * opens with a start line and ends with a closing line, and each entry is written as
 * time#source#text in the narrow code page. A FakeClock supplies date and time, so set() drives
 * day changes. Entries are escaped, password literals are masked, long texts are cut, and
 * concurrent AddLine calls stay whole. At start, files of earlier days are zipped with the
 * password in the background, and writeServerLog reaches only the manager installed with
 * install().
 */
#include "log/log_manager.h"

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <thread>
#include <vector>

#include "log/log_text.h"
#include "tests/log/log_test_util.h"

namespace quill {
namespace {

using testing::FakeClock;
using testing::ScratchFolder;
using testing::logLines;

constexpr char kPassword[] = "Test-Archive-Password/2024!";

TEST(LogManagerTest, AddLineWritesUtf8TextsInTheNarrowCodePage) {
  ScratchFolder folder;
  FakeClock clock({2024, 3, 5, 10, 0, 0});
  {
    // The folder is passed with a trailing slash here and without one in other tests; both forms
    // must work.
    TLogManager manager(folder.path() + "/", kPassword, clock.clock());
    manager.AddLine("张三@pc1@10.0.0.2", "exec 单据保存;1 'x'");
  }
  // The manager's destructor at the end of the scope writes the closing line.
  EXPECT_EQ(logLines(folder.file("20240305.log")),
            (std::vector<std::string>{"2024-03-05 10:00:00 日志记录",
                                      "10:00:00#张三@pc1@10.0.0.2#exec 单据保存;1 'x'",
                                      "2024-03-05 10:00:00 日志记录关闭"}));
}

// A client's text can neither start a line of its own nor leave a password
// or megabytes in the file.
TEST(LogManagerTest, EntriesAreMaskedEscapedAndCapped) {
  ScratchFolder folder;
  FakeClock clock({2024, 3, 5, 10, 0, 0});
  {
    TLogManager manager(folder.path() + "/", kPassword, clock.clock());
    // CR and LF become the two-character escapes \r and \n, so neither the source nor the text can
    // start a forged line.
    manager.AddLine("pc1\r\n10:00:00#admin@PC9@10.0.0.9#forged@10.0.0.2", "select 1\r\n10:00:01#admin@PC9#drop table t");
    // The quoted password literal is replaced with six asterisks.
    manager.AddLine("pc1@10.0.0.2", "CREATE LOGIN shop WITH PASSWORD = 'S3cret!'");
    manager.AddLine("pc1@10.0.0.2", std::string(200 * 1024, 'x'));
  }
  std::vector<std::string> lines = logLines(folder.file("20240305.log"));
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[1], "10:00:00#pc1\\r\\n10:00:00#admin@PC9@10.0.0.9#forged@10.0.0.2#select 1\\r\\n10:00:01#admin@PC9#drop table t");
  EXPECT_EQ(lines[2], "10:00:00#pc1@10.0.0.2#CREATE LOGIN shop WITH PASSWORD = '******'");
  // The text is cut to kMaxLogText bytes, followed by a note giving the original size, here 200 *
  // 1024 = 204800.
  EXPECT_EQ(lines[3].size(), std::string("10:00:00#pc1@10.0.0.2#").size() + kMaxLogText +
                                 std::string(" [... cut, 204800 bytes in all]").size());
  // 31 is the length of the note " [... cut, 204800 bytes in all]".
  EXPECT_EQ(lines[3].substr(lines[3].size() - 31), " [... cut, 204800 bytes in all]");
  EXPECT_EQ(testing::readFile(folder.file("20240305.log")).find("S3cret"), std::string::npos);
}

// Eight threads at once: every line arrives whole, once, and on its own line.
TEST(LogManagerTest, LinesOfConcurrentThreadsNeverInterleave) {
  constexpr int kThreads = 8;
  constexpr int kLinesPerThread = 2000;
  ScratchFolder folder;
  FakeClock clock({2024, 3, 5, 10, 0, 0});
  {
    TLogManager manager(folder.path(), kPassword, clock.clock());
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&manager, t] {
        // Long enough that a torn write would show.
        std::string padding(300 + t * 50, static_cast<char>('a' + t));
        std::string tag = std::string("t").append(std::to_string(t));
        for (int i = 0; i < kLinesPerThread; ++i) {
          std::string text = std::string("line ").append(std::to_string(i));
          text.append(" ").append(padding).append(" 完");
          manager.AddLine(tag, text);
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
  }
  std::vector<std::string> lines = logLines(folder.file("20240305.log"));
  // Every entry, plus the start line and the closing line.
  ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLinesPerThread + 2));
  EXPECT_EQ(lines.front(), "2024-03-05 10:00:00 日志记录");
  EXPECT_EQ(lines.back(), "2024-03-05 10:00:00 日志记录关闭");
  std::regex entry("10:00:00#t([0-9])#line ([0-9]+) ([a-z]+) 完");
  std::map<int, int> nextIndex;  // each thread's lines in its own order
  for (size_t k = 1; k + 1 < lines.size(); ++k) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[k], m, entry)) << "line " << k << ": " << lines[k];
    int t = std::stoi(m[1]);
    // Within each thread, the line numbers must arrive as 0, 1, 2 and so on, with none missing or
    // repeated.
    EXPECT_EQ(std::stoi(m[2]), nextIndex[t]++) << "line " << k;
    EXPECT_EQ(m[3].str(), std::string(300 + t * 50, static_cast<char>('a' + t))) << "line " << k;
  }
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(nextIndex[t], kLinesPerThread) << "thread " << t;
}

// Threads logging while the day changes: the closing and start lines come as
// one step, never between the parts of another thread's line.
TEST(LogManagerTest, DayChangeUnderConcurrentLinesKeepsEachFileWhole) {
  ScratchFolder folder;
  FakeClock clock({2024, 3, 5, 23, 59, 59});
  {
    TLogManager manager(folder.path(), kPassword, clock.clock());
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&manager, &clock, t] {
        for (int i = 0; i < 500; ++i) {
          // Thread 0 moves the clock halfway through. Other threads' lines may fall on either
          // side, but each file must still open and close correctly.
          if (t == 0 && i == 250) clock.set({2024, 3, 6, 0, 0, 0});
          manager.AddLine("t", "x");
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
  }
  std::vector<std::string> before = logLines(folder.file("20240305.log"));
  std::vector<std::string> after = logLines(folder.file("20240306.log"));
  ASSERT_GE(before.size(), 2u);
  ASSERT_GE(after.size(), 2u);
  EXPECT_EQ(before.front(), "2024-03-05 23:59:59 日志记录");
  // The old file's closing line carries the new time, since it is written when the first line of
  // the new day arrives.
  EXPECT_EQ(before.back(), "2024-03-06 00:00:00 日志记录关闭");
  EXPECT_EQ(after.front(), "2024-03-06 00:00:00 日志记录");
  EXPECT_EQ(after.back(), "2024-03-06 00:00:00 日志记录关闭");
  for (size_t k = 1; k + 1 < before.size(); ++k) EXPECT_EQ(before[k], "23:59:59#t#x");
  for (size_t k = 1; k + 1 < after.size(); ++k) EXPECT_EQ(after[k], "00:00:00#t#x");
  // 4 threads × 500 lines, plus two start lines and two closing lines.
  EXPECT_EQ(before.size() + after.size(), 2000u + 4u);
}

TEST(LogManagerTest, StartArchivesEarlierDaysAndAppendsToToday) {
  ScratchFolder folder;
  testing::writeFile(folder.file("20240304.log"), "yesterday\r\n");
  testing::writeFile(folder.file("20240305.log"), "2024-03-05 07:00:00 start\r\n");
  FakeClock clock({2024, 3, 5, 10, 0, 0});
  {
    TLogManager manager(folder.path(), kPassword, clock.clock());
    // waitArchiving blocks until the background archiving has finished.
    manager.waitArchiving();
    EXPECT_TRUE(manager.archivingFinished());
    manager.AddLine("t", "x");
  }
  // Yesterday's log is replaced by a zip that opens with the manager's password. Today's file is
  // appended to, with no second start line.
  EXPECT_FALSE(testing::fileExists(folder.file("20240304.log")));
  EXPECT_EQ(testing::readZip(folder.file("20240304.log.zip"), kPassword).data, "yesterday\r\n");
  EXPECT_EQ(logLines(folder.file("20240305.log")),
            (std::vector<std::string>{"2024-03-05 07:00:00 start", "10:00:00#t#x",
                                      "2024-03-05 10:00:00 日志记录关闭"}));
}

TEST(LogManagerTest, UnwritableFolderLetsTheServerRunOn) {
  ScratchFolder folder;
  std::string blocker = folder.file("home");
  // A plain file where the home folder should be means the log folder cannot be created. The
  // manager must still accept lines and finish archiving without throwing, and it must leave the
  // file untouched.
  testing::writeFile(blocker, "not a folder");
  FakeClock clock({2024, 3, 5, 10, 0, 0});
  {
    TLogManager manager(blocker + "/softlog/", kPassword, clock.clock());
    manager.AddLine("t", "dropped");
    manager.waitArchiving();
  }
  EXPECT_EQ(testing::readFile(blocker), "not a folder");
}

TEST(LogManagerTest, WriteServerLogGoesToTheInstalledManagerOnly) {
  ScratchFolder folder;
  FakeClock clock({2024, 3, 5, 10, 0, 0});
  ASSERT_EQ(TLogManager::current(), nullptr);
  // With no manager installed, the line is dropped silently.
  writeServerLog("t", "dropped: nothing installed");

  auto manager = std::make_shared<TLogManager>(folder.path(), kPassword, clock.clock());
  // install returns the manager installed before, null here.
  EXPECT_EQ(TLogManager::install(manager), nullptr);
  EXPECT_EQ(TLogManager::current(), manager);
  writeServerLog("t", "kept");
  // After the reset, the installed pointer holds the only reference.
  manager.reset();

  // Dropping the instance destroys it: that writes the closing line.
  EXPECT_NE(TLogManager::install(nullptr), nullptr);
  EXPECT_EQ(TLogManager::current(), nullptr);
  writeServerLog("t", "dropped: uninstalled");
  EXPECT_EQ(logLines(folder.file("20240305.log")),
            (std::vector<std::string>{"2024-03-05 10:00:00 日志记录", "10:00:00#t#kept",
                                      "2024-03-05 10:00:00 日志记录关闭"}));
}

}  // namespace
}  // namespace quill
