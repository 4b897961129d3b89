/*
 * Drives ClientTable through an injected clock so a client's silence can be stepped exactly.
 * registerClient returns the number of recorded clients, counting a repeated key once and
 * refreshing its time. sweep drops records silent longer than 604.8 seconds and returns how many
 * remain, and release frees one record without sweeping. Once kCapacity records are taken, a
 * newcomer is left out until a record is freed, and find returns a key's record number, matching
 * case-sensitively.
 */
#include "server/client_table.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

namespace quill {
namespace {

// prefix + number (append keeps g++ 12's false -Wrestrict quiet).
std::string named(const char* prefix, int number, const char* suffix = "", int more = -1) {
  std::string s(prefix);
  s.append(std::to_string(number)).append(suffix);
  if (more >= 0) s.append(std::to_string(more));
  return s;
}

class ClientTableTest : public ::testing::Test {
 protected:
  double now_ = 1000.0;
  // The table reads time through this lambda, so tests move now_ instead of sleeping.
  ClientTable table_{[this] { return now_; }};
};

TEST_F(ClientTableTest, SilenceLongerThanTheLimitDropsAClient) {
  EXPECT_EQ(table_.registerClient("{A}"), 1);
  now_ += 300;
  EXPECT_EQ(table_.registerClient("{B}"), 2);
  // 300 + 304.8 = 604.8 s since {A} registered, and the limit is inclusive, so both stay. After
  // 0.01 s more only {A} is over, since {B} has been silent 304.81 s.
  now_ += 304.8;  // {A} silent exactly 604.8 s: still counted
  EXPECT_EQ(table_.sweep(), 2);
  now_ += 0.01;
  EXPECT_EQ(table_.sweep(), 1);
  EXPECT_FALSE(table_.find("{A}"));
  EXPECT_TRUE(table_.find("{B}"));
}

TEST_F(ClientTableTest, RefreshKeepsAClientAndCountsItOnce) {
  EXPECT_EQ(table_.registerClient("{A}"), 1);
  for (int i = 0; i < 5; ++i) {
    // Each refresh comes 600 s after the last, under the limit, so the record survives 3000 s in
    // all and the count stays 1.
    now_ += 600;
    EXPECT_EQ(table_.registerClient("{A}"), 1);
  }
  EXPECT_TRUE(table_.release("{A}"));
  EXPECT_EQ(table_.sweep(), 0);
}

TEST_F(ClientTableTest, FullTableLeavesANewClientUnrecorded) {
  for (int i = 0; i < ClientTable::kCapacity; ++i)
    EXPECT_EQ(table_.registerClient(named("guid-", i)), i + 1);
  // The key beyond capacity gets the full count of 100 back and no record.
  EXPECT_EQ(table_.registerClient("one too many"), 100);
  EXPECT_FALSE(table_.find("one too many"));
  // A freed record is taken by the next newcomer.
  EXPECT_TRUE(table_.release("guid-40"));
  EXPECT_EQ(table_.registerClient("one too many"), 100);
  // The newcomer takes the record guid-40 freed, number 40.
  EXPECT_EQ(table_.find("one too many"), 40);
}

TEST_F(ClientTableTest, FindIsExactAndReleaseOfUnknownChangesNothing) {
  table_.registerClient("{abc}");
  EXPECT_FALSE(table_.find("{ABC}"));
  EXPECT_FALSE(table_.release("{ABC}"));
  EXPECT_FALSE(table_.release(""));
  EXPECT_EQ(table_.sweep(), 1);
}

TEST_F(ClientTableTest, ReleaseDoesNotSweep) {
  table_.registerClient("{A}");
  table_.registerClient("{B}");
  // release frees {A} alone; {B}, also expired, goes only in the sweep, which then leaves 0.
  now_ += 700;  // both expired, not yet swept
  EXPECT_TRUE(table_.release("{A}"));
  EXPECT_EQ(table_.sweep(), 0);
}

// 8 threads × 20 keys make 160 registrations competing for 100 records. Exactly 100 must be found,
// each on a record number of its own.
TEST(ClientTableConcurrencyTest, ClientsRegisteringAtOnceNeverShareARecord) {
  ClientTable table;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&table, t] {
      for (int i = 0; i < 20; ++i) table.registerClient(named("t", t, "-", i));
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(table.sweep(), 100);
  std::set<int> records;
  int found = 0;
  for (int t = 0; t < 8; ++t) {
    for (int i = 0; i < 20; ++i) {
      if (auto r = table.find(named("t", t, "-", i))) {
        ++found;
        records.insert(*r);
      }
    }
  }
  EXPECT_EQ(found, 100);
  EXPECT_EQ(records.size(), 100u);
}

}  // namespace
}  // namespace quill
