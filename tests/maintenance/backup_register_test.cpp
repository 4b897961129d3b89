// The backup register: sections in file order with their four keys, the
// latest backup of a database, and whether a backup is due.

#include "server/maintenance/backup_register.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "core/ole_date.h"
#include "tests/temp_dir.h"

namespace quill::maintenance {
namespace {

class BackupRegisterTest : public ::testing::Test {
 protected:
  std::string path() const { return dir_.path() + "/BackUp.INI"; }
  // The file is read in binary, so the CRLF line ends and the encoded title bytes are compared
  // exactly as written.
  std::string fileText() const {
    std::ifstream in(path(), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  testing::TempDir dir_{"register"};
};

TEST_F(BackupRegisterTest, SectionsKeepTheirKeysInOrderAndTheFileOrder) {
  BackupRegister r(path());
  EXPECT_TRUE(r.entries().empty());
  // With no entries, the latest date falls back to 1999-01-01.
  EXPECT_EQ(r.latestDate("demo"), "1999-01-01");

  r.record("b.bak", {"demo", "演示账套", "b.bak", "2024-07-15"});
  r.record("a.bak", {"shop", "门店", "a.bak", "2024-07-16"});
  // Sections keep the order they were recorded in, not sorted order. Each section has its four
  // keys in a fixed order and CRLF line ends, a blank line separates sections, and titles are
  // stored as encoded bytes.
  EXPECT_EQ(fileText(),
            "[b.bak]\r\nDATABASENAME=demo\r\nZTNAME=\xD1\xDD\xCA\xBE\xD5\xCB\xCC\xD7\r\nBACKUPNAME=b.bak\r\n"
            "DATE=2024-07-15\r\n\r\n[a.bak]\r\nDATABASENAME=shop\r\nZTNAME=\xC3\xC5\xB5\xEA\r\nBACKUPNAME=a.bak\r\n"
            "DATE=2024-07-16\r\n");
  // Recording a section again replaces its values in place.
  r.record("b.bak", {"demo", "演示", "b.bak", "2024-07-20"});
  std::vector<BackupEntry> e = r.entries();
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[0].backupName, "b.bak");
  EXPECT_EQ(e[0].ztName, "演示");
  EXPECT_EQ(e[0].date, "2024-07-20");
  EXPECT_EQ(e[1].databaseName, "shop");

  // Erasing a section that is absent changes nothing.
  r.erase("nothing.bak");
  EXPECT_EQ(r.sections(), (std::vector<std::string>{"b.bak", "a.bak"}));
  r.erase("B.BAK");  // section names as the profile functions match them
  EXPECT_EQ(r.sections(), (std::vector<std::string>{"a.bak"}));
}

TEST_F(BackupRegisterTest, TheLatestDateOfADatabase) {
  // Section three has no DATE, and five has no DATABASENAME. Names match regardless of letter
  // case, so demo's latest date is chosen from Demo, demo and DEMO.
  std::ofstream(path()) << "[one]\r\nDATABASENAME=Demo\r\nDATE=2024-03-01\r\n"
                           "[two]\r\nDATABASENAME=demo\r\nDATE=2024-11-30\r\n"
                           "[three]\r\nDATABASENAME=DEMO\r\n"
                           "[four]\r\nDATABASENAME=shop\r\nDATE=2025-01-01\r\n"
                           "[five]\r\nDATE=2023-01-01\r\n";
  BackupRegister r(path());
  EXPECT_EQ(r.latestDate("demo"), "2024-11-30");
  EXPECT_EQ(r.latestDate("SHOP"), "2025-01-01");
  EXPECT_EQ(r.latestDate(""), "2023-01-01");  // only sections without a name match an empty one
  EXPECT_EQ(r.latestDate("none"), "1999-01-01");
  std::vector<BackupEntry> e = r.entries();
  ASSERT_EQ(e.size(), 5u);
  EXPECT_EQ(e[2].date, "");  // a missing key reads empty
  EXPECT_EQ(e[4].databaseName, "");
}

TEST_F(BackupRegisterTest, ABackupIsDueAfterTheDays) {
  long long today = oleDayNumber(2024, 7, 15);
  struct Case {
    int days;
    const char* date;
    bool due;
  };
  // A backup is due when today minus the last date is at least days, so 7 days from 07-08 is due
  // and 8 is not. A date after today is never due here. An invalid or empty date counts as
  // 1999-01-01, which is 9327 days back. The 14 and 15 cases show that 2024-07-1 is read as July
  // 1.
  const Case cases[] = {
      {0, "2024-07-15", true},   {1, "2024-07-15", false}, {-3, "2024-07-15", true},
      {7, "2024-07-08", true},   {8, "2024-07-08", false}, {1, "2024-07-16", false},
      // No valid date: as if the last backup were 1999-01-01.
      {9327, "abcd-ef-gh", true}, {9328, "abcd-ef-gh", false}, {9327, "2024-02-30", true},
      {30, "2024-7-1", true},     {9327, "", true},          {14, "2024-07-1", true},
      {15, "2024-07-1", false},
  };
  // This pins the 9327-day distance that the invalid-date cases rely on.
  ASSERT_EQ(today - oleDayNumber(1999, 1, 1), 9327);
  for (const Case& c : cases) EXPECT_EQ(backupDue(c.days, c.date, today), c.due) << c.days << " " << c.date;
}

TEST_F(BackupRegisterTest, WritersAtTheSameTimeLoseNoSection) {
  // Four threads each record ten distinct sections through the same register. Exactly 40 entries
  // after the joins shows that no concurrent write lost a section.
  BackupRegister r(path());
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t)
    writers.emplace_back([&r, t] {
      for (int i = 0; i < 10; ++i) {
        std::string name = std::to_string(t * 100 + i) + ".bak";
        r.record(name, {"demo", "x", name, "2024-07-15"});
      }
    });
  for (std::thread& w : writers) w.join();
  std::vector<BackupEntry> e = r.entries();
  ASSERT_EQ(e.size(), 40u);
  for (const BackupEntry& entry : e) EXPECT_EQ(entry.date, "2024-07-15") << entry.backupName;
}

}  // namespace
}  // namespace quill::maintenance
