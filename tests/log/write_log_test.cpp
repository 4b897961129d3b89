/*
 * Tests TWriteLog, the per-day log writer. It opens a file named by the clock's date in its
 * folder, writes a start line on opening, one "time#party#text" line per WriteLine, and a closing
 * line when destroyed or when the day changes. Text goes out in the narrow code page, so tests
 * build expectations with utf8ToNarrow or compare through logLines, which converts back. FakeClock
 * lets a test move time between calls, and the writer reads it on construction, on each line and
 * on closing.
 */
#include "log/write_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <stdexcept>

#include "core/encoding.h"
#include "tests/log/log_test_util.h"

namespace quill {
namespace {

using testing::FakeClock;
using testing::ScratchFolder;
using testing::logLines;
using testing::readFile;

TEST(WriteLogTest, DayFileHoldsStartLineEntriesAndClosingLineInTheNarrowCodePage) {
  ScratchFolder folder;
  FakeClock clock({2024, 3, 5, 9, 15, 0});
  {
    TWriteLog writer(folder.path() + "/", clock.clock());
    // The start line took 09:15:00 from construction; the entry takes 09:15:07, and the closing
    // line the 18:00:00 set before destruction.
    clock.set({2024, 3, 5, 9, 15, 7});
    // "#" and line breaks go in unchanged.
    writer.WriteLine("pc1@10.0.0.2", utf8ToNarrow("exec p_save 'a#b';\r\nselect '单据'"));
    clock.set({2024, 3, 5, 18, 0, 0});
  }
  // The CR LF inside the entry splits it over two file lines, the second with no stamp; the
  // writer's own CR LF follows.
  std::string expected = utf8ToNarrow(
      "2024-03-05 09:15:00 日志记录\r\n"
      "09:15:07#pc1@10.0.0.2#exec p_save 'a#b';\r\nselect '单据'\r\n"
      "2024-03-05 18:00:00 日志记录关闭\r\n");
  EXPECT_EQ(readFile(folder.file("20240305.log")), expected);
  // GBK bytes of "日志记录", not UTF-8.
  EXPECT_NE(expected.find("\xC8\xD5\xD6\xBE\xBC\xC7\xC2\xBC"), std::string::npos);
  // Entries carry client SQL: not for other users of the machine.
  EXPECT_EQ(std::filesystem::status(folder.file("20240305.log")).permissions() &
                std::filesystem::perms::others_all,
            std::filesystem::perms::none);
}

TEST(WriteLogTest, CreatesAMissingFolder) {
  ScratchFolder folder;
  FakeClock clock({2024, 3, 5, 9, 0, 0});
  std::string nested = folder.file("home/softlog");
  // With umask 0 nothing is masked off, yet the folder and file must come out 0750 and 0640; the
  // old mask is restored once the writer closes.
  mode_t saved = umask(0);
  {
    TWriteLog writer(nested, clock.clock());
    EXPECT_TRUE(writer.isOpen());
    writer.WriteLine("t", "x");
  }
  umask(saved);
  // Three lines: the start line, the entry and the closing line.
  EXPECT_EQ(logLines(nested + "/20240305.log").size(), 3u);
  // Client SQL stays out of other users' reach whatever the umask.
  struct stat st {};
  ASSERT_EQ(stat(nested.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0750u);
  ASSERT_EQ(stat((nested + "/20240305.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// The first entry after midnight closes the old day's file and starts the new
// one; the closing line carries the time at which it was written.
TEST(WriteLogTest, FirstEntryAfterMidnightMovesToTheNewDaysFile) {
  struct Case {
    DateTime before, after;
    const char* oldFile;
    const char* newFile;
  } cases[] = {
      {{2024, 3, 5, 23, 59, 59}, {2024, 3, 6, 0, 0, 1}, "20240305.log", "20240306.log"},
      {{2024, 12, 31, 23, 59, 58}, {2025, 1, 1, 0, 0, 0}, "20241231.log", "20250101.log"},
      {{2024, 2, 28, 22, 0, 0}, {2024, 2, 29, 1, 0, 0}, "20240228.log", "20240229.log"},
  };
  // The cases cross a plain midnight, a year end and the 2024 leap day; each gets a fresh folder
  // so their files never meet.
  for (const Case& c : cases) {
    ScratchFolder folder;
    FakeClock clock(c.before);
    {
      TWriteLog writer(folder.path(), clock.clock());
      writer.WriteLine("a", "before");
      clock.set(c.after);
      writer.WriteLine("b", "after");
      // currentDay follows the new date right after the first entry of that day.
      EXPECT_EQ(writer.currentDay(), formatCompactDate(c.after));
    }
    std::string beforeStamp = formatDateTime(c.before);
    std::string afterStamp = formatDateTime(c.after);
    std::string afterTime = formatTime(c.after);
    // The old file's closing line carries the after stamp, the time of the entry that caused the
    // switch, not a time of the old day.
    EXPECT_EQ(logLines(folder.file(c.oldFile)),
              (std::vector<std::string>{beforeStamp + " 日志记录",
                                        formatTime(c.before) + "#a#before",
                                        afterStamp + " 日志记录关闭"}))
        << c.oldFile;
    // The new file's start line carries that same after stamp.
    EXPECT_EQ(logLines(folder.file(c.newFile)),
              (std::vector<std::string>{afterStamp + " 日志记录", afterTime + "#b#after",
                                        afterStamp + " 日志记录关闭"}))
        << c.newFile;
  }
}

TEST(WriteLogTest, RestartOnTheSameDayAppendsWithoutASecondStartLine) {
  ScratchFolder folder;
  FakeClock clock({2024, 3, 5, 8, 0, 0});
  {
    TWriteLog first(folder.path(), clock.clock());
    first.WriteLine("a", "one");
  }
  // The second writer finds the day's file present and appends its entry with no new start line,
  // only its own closing line at 09:00:00.
  clock.set({2024, 3, 5, 9, 0, 0});
  {
    TWriteLog second(folder.path(), clock.clock());
    second.WriteLine("b", "two");
  }
  EXPECT_EQ(logLines(folder.file("20240305.log")),
            (std::vector<std::string>{"2024-03-05 08:00:00 日志记录", "08:00:00#a#one",
                                      "2024-03-05 08:00:00 日志记录关闭", "09:00:00#b#two",
                                      "2024-03-05 09:00:00 日志记录关闭"}));
}

// A folder that cannot be made: every line is dropped without a sound, and
// the next day tries again.
TEST(WriteLogTest, UnwritableFolderDropsLinesUntilANewDayCanOpenItsFile) {
  ScratchFolder folder;
  std::string blocker = folder.file("home");
  // A plain file where the home folder should be makes creating the log folder fail.
  testing::writeFile(blocker, "a file where the folder should be");
  std::string logFolder = blocker + "/softlog";
  FakeClock clock({2024, 3, 5, 8, 0, 0});
  {
    TWriteLog writer(logFolder, clock.clock());
    EXPECT_FALSE(writer.isOpen());
    writer.WriteLine("a", "lost");
    // Removing the blocker is not enough on the same day: this line is still dropped, so the
    // writer does not retry while the date stays the same.
    std::filesystem::remove(blocker);
    writer.WriteLine("a", "also lost: the day's file was not to be had");
    // On the new date the writer tries again, makes the folder and writes a start line stamped
    // 00:00:05.
    clock.set({2024, 3, 6, 0, 0, 5});
    writer.WriteLine("b", "kept");
    EXPECT_TRUE(writer.isOpen());
  }
  // Nothing dropped on the 5th reaches a file.
  EXPECT_FALSE(testing::fileExists(logFolder + "/20240305.log"));
  EXPECT_EQ(logLines(logFolder + "/20240306.log"),
            (std::vector<std::string>{"2024-03-06 00:00:05 日志记录", "00:00:05#b#kept",
                                      "2024-03-06 00:00:05 日志记录关闭"}));
}

TEST(WriteLogTest, LinkPlantedAsTheDayFileIsNotFollowed) {
  ScratchFolder folder;
  testing::writeFile(folder.file("elsewhere.txt"), "untouched");
  // The day's file name is a symbolic link; the writer must refuse it rather than write through to
  // the target.
  std::filesystem::create_symlink(folder.file("elsewhere.txt"), folder.file("20240305.log"));
  FakeClock clock({2024, 3, 5, 8, 0, 0});
  {
    TWriteLog writer(folder.path(), clock.clock());
    EXPECT_FALSE(writer.isOpen());
    writer.WriteLine("a", "dropped");
  }
  EXPECT_EQ(readFile(folder.file("elsewhere.txt")), "untouched");
}

TEST(WriteLogTest, ClockThatThrowsLeavesTheCallerUnharmed) {
  ScratchFolder folder;
  bool fail = true;
  // The clock throws until fail is cleared, so the constructor cannot learn the date and the
  // writer starts closed; the exception must not escape WriteLine.
  auto clock = [&fail]() -> DateTime {
    if (fail) throw std::runtime_error("no clock");
    return {2024, 3, 5, 8, 0, 0};
  };
  {
    TWriteLog writer(folder.path(), clock);
    EXPECT_FALSE(writer.isOpen());
    writer.WriteLine("a", "dropped");
    fail = false;
    // With the clock working, this WriteLine opens the day's file and writes the start line before
    // the entry.
    writer.WriteLine("b", "kept");
  }
  EXPECT_EQ(logLines(folder.file("20240305.log")),
            (std::vector<std::string>{"2024-03-05 08:00:00 日志记录", "08:00:00#b#kept",
                                      "2024-03-05 08:00:00 日志记录关闭"}));
}

}  // namespace
}  // namespace quill
