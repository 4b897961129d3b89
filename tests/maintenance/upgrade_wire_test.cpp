// Upgrade runs over the wire on a demo home: UpdateData starts the run on a
// background worker and GetUpdateSystemGuage shows it to its end, the
// failing batch with its message and position, and the refusals.

#include <gtest/gtest.h>

#include <fstream>

#include "core/encoding.h"
#include "settings/config.h"
#include "server/progress_list.h"
#include "tests/maintenance/maintenance_fixture.h"

namespace quill::maintenance::testing {
namespace {

struct Guage {
  int32_t position = 0;
  int32_t total = 0;
  int32_t status = 0;
  std::string message;
};

class UpgradeWireTest : public MaintenanceTest {
 protected:
  void SetUp() override {
    MaintenanceTest::SetUp();
    user_ = connectTo("demo");
  }
  void TearDown() override {
    user_.reset();
    MaintenanceTest::TearDown();
  }

  void writeScript(const std::string& name, const std::string& text) {
    std::ofstream(dataFile(name + ".sql"), std::ios::binary) << text;
  }
  // UpdateData's Param2; ErrorMsg must be empty.
  int32_t start(const std::string& list) {
    std::vector<Variant> v = ok("UpdateData", {Variant(list)}, user_.get());
    EXPECT_EQ(v.at(2), Variant(""));
    return v.at(1).toInt32();
  }
  Guage guage(int32_t index) {
    std::vector<Variant> v = ok("GetUpdateSystemGuage", {Variant(int32_t{0}), Variant(int32_t{0}), Variant(int32_t{0}),
                                                         Variant(""), Variant(index)},
                                user_.get());
    return {v.at(1).toInt32(), v.at(2).toInt32(), v.at(3).toInt32(), v.at(4).toString()};
  }
  // Polls until the run has ended (or the wait is over).
  Guage finished(int32_t index) {
    Guage g;
    EXPECT_TRUE(quill::testing::waitFor([&] {
      g = guage(index);
      return g.status != UpgradeProgress::kRunning;
    }));
    return g;
  }

  std::unique_ptr<rpc::Client> user_;
};

TEST_F(UpgradeWireTest, TheShippedScriptRunsToItsEnd) {
  ASSERT_EQ(value("select count(*) from syscolumns where id = object_id('ptype') and name = 'WashCare'", "demo"), "0");
  int32_t index = start("quillfz_5_4_2");
  ASSERT_GE(index, 0);
  Guage g = finished(index);
  EXPECT_EQ(g.status, 0) << g.message;
  EXPECT_EQ(g.message, "");
  EXPECT_EQ(g.position, g.total);
  EXPECT_GT(g.total, 40);
  EXPECT_EQ(value("select count(*) from syscolumns where id = object_id('ptype') and name = 'WashCare'", "demo"), "1");
  // It checks before it adds: a second run ends the same way.
  EXPECT_EQ(finished(start("quillfz_5_4_2")).status, 0);
}

TEST_F(UpgradeWireTest, AFailingBatchStopsTheRunAtItsSeparator) {
  // Lines: 0 create, 1 GO, 2 (empty, dropped), 3 bad select, 4 "  go  ",
  // 5 create; a GO is appended as line 6.
  writeScript("fails",
              "create table up1 (n int)\r\nGO\r\n\r\nselect * from nosuchtable\r\n  go  \r\ncreate table up2 (n int)");
  int32_t index = start("fails");
  ASSERT_GE(index, 0);
  Guage g = finished(index);
  EXPECT_EQ(g.status, UpgradeProgress::kFailed);
  EXPECT_EQ(g.message, "Invalid object name 'nosuchtable'.");
  EXPECT_EQ(g.position, 4);
  EXPECT_EQ(g.total, 7);
  EXPECT_EQ(value("select count(*) from sysobjects where name in ('up1', 'up2')", "demo"), "1");
}

TEST_F(UpgradeWireTest, ScriptsFollowOneAnotherAndKeepTheirText) {
  // The first script ends inside a batch that the second one closes; the
  // second is in the narrow code page; lines "GO 2" and "GO;" are script
  // text (here inside a string) and a line of blanks is kept.
  writeScript("part1", "create table span (n int, t nvarchar(20))\n");
  writeScript("part2", utf8ToNarrow("insert into span values (1, N'服装')\r\n"
                                    "insert into span values (2, 'GO 2\r\nGO;')\r\n"
                                    "   \r\nGO\r\n"));
  int32_t index = start("part1;part2");
  ASSERT_GE(index, 0);
  Guage g = finished(index);
  EXPECT_EQ(g.status, 0) << g.message;
  EXPECT_EQ(g.total, 6);
  EXPECT_EQ(rows("select n, t from span order by n", "demo"),
            (std::vector<std::string>{"1|服装", "2|GO 2\r\nGO;"}));
}

TEST_F(UpgradeWireTest, RefusedRunsStartNothing) {
  writeScript("present", "create table never (n int)\nGO\n");
  const char* lists[] = {"present;missing", "../Data/present", "present;", "sub/present", "BackUp.INI", ""};
  for (const char* list : lists) EXPECT_EQ(start(list), -100) << list;
  // The record of a refused run reads as UpdateData left it.
  int32_t next = start("present");
  ASSERT_GE(next, 1);
  EXPECT_EQ(finished(next).status, 0);
  Guage refused = guage(next - 1);
  EXPECT_EQ(refused.position, 0);
  EXPECT_EQ(refused.total, 81);
  EXPECT_EQ(refused.status, -100);
  EXPECT_EQ(refused.message, "");

  home_.run("drop table never", "demo");
  setConfig(kKeyDBEngine, "oracle");
  EXPECT_EQ(start("present"), -101);
  setConfig(kKeyDBEngine, "embedded");
  EXPECT_EQ(value("select count(*) from sysobjects where name = 'never'", "demo"), "0");

  EXPECT_EQ(failure("GetUpdateSystemGuage", {Variant(int32_t{0}), Variant(int32_t{0}), Variant(int32_t{0}), Variant(""),
                                             Variant(int32_t{9999})},
                    user_.get()),
            "List index out of bounds (9999)");
}

}  // namespace
}  // namespace quill::maintenance::testing
