// One client's open transaction and the others: a writer waits at most the
// command time-out and gets SQL Server's 1222 (its own transaction stays
// open), a transaction left idle past
// IdleTransactionTimeout is rolled back and its client's next call fails
// with a clear error; both are in the server log.

#include <gtest/gtest.h>

#include <chrono>

#include "tests/server/exec_fixture.h"

namespace quill {
namespace {

using Clock = std::chrono::steady_clock;

class LocksWireTest : public testing::ExecWireFixture {
 protected:
  bool logHas(const std::string& text) {
    for (const std::string& line : logLines())
      if (line.find(text) != std::string::npos) return true;
    return false;
  }
};

TEST_F(LocksWireTest, AWriterBlockedByAnOpenTransactionGets1222AfterTheCommandTimeout) {
  setConfig(kKeyCommandTimeout, "1");
  auto holder = connectToAccountSet("PC-2");
  auto writer = connectToAccountSet("PC-3");
  ASSERT_TRUE(holder->call("TransactionController", {Variant(int32_t{0})}).ok);
  ASSERT_TRUE(holder->call("ExecuteSQL", {Variant("update items set note = 'held' where id = 1")}).ok);
  auto start = Clock::now();
  rpc::CallResult r = writer->call("ExecuteSQL", {Variant("update items set note = 'other' where id = 2")});
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.description.find("Lock request time out period exceeded."), std::string::npos) << r.description;
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(15));
  // Readers are not blocked.
  r = writer->call("OpenSQL", {Variant("select note from items where id = 1")});
  EXPECT_TRUE(r.ok) << r.description;
  EXPECT_TRUE(logHas("PC-3@10.0.0.5 (127.0.0.1)#Lock request time out period exceeded."));
  ASSERT_TRUE(holder->call("TransactionController", {Variant(int32_t{1})}).ok);
  r = writer->call("ExecuteSQL", {Variant("update items set note = 'other' where id = 2")});
  EXPECT_TRUE(r.ok) << r.description;
}

TEST_F(LocksWireTest, ALockTimeOutInsideATransactionFailsTheCallAndKeepsTheTransaction) {
  setConfig(kKeyCommandTimeout, "1");
  auto holder = connectToAccountSet("PC-2");
  auto writer = connectToAccountSet("PC-3");
  ASSERT_TRUE(holder->call("TransactionController", {Variant(int32_t{0})}).ok);
  ASSERT_TRUE(holder->call("ExecuteSQL", {Variant("update items set note = 'held' where id = 1")}).ok);
  // Beginning waits for nothing; the write does and gives up.
  auto start = Clock::now();
  rpc::CallResult r = writer->call("TransactionController", {Variant(int32_t{0})});
  ASSERT_TRUE(r.ok) << r.description;
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(900));
  r = writer->call("ExecuteSQL", {Variant("update items set note = 'writer' where id = 1")});
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.description.find("Lock request time out period exceeded."), std::string::npos) << r.description;
  ASSERT_TRUE(holder->call("TransactionController", {Variant(int32_t{1})}).ok);
  // The same transaction goes on and commits.
  r = writer->call("ExecuteSQL", {Variant("update items set qty = 42 where id = 1")});
  EXPECT_TRUE(r.ok) << r.description;
  r = writer->call("TransactionController", {Variant(int32_t{1})});
  EXPECT_TRUE(r.ok) << r.description;
  ASSERT_TRUE(holder->call("OpenSQL", {Variant("select note, qty from items where id = 1")}).ok);
  r = holder->call("AS_GetRecords", {Variant("pv_qry_Open"), Variant(int32_t{-1}), Variant(), Variant(int32_t{1}),
                                     Variant(""), Variant(), Variant()});
  ASSERT_TRUE(r.ok) << r.description;
  EXPECT_EQ(testing::packetRows(r.values[0]), std::vector<std::string>{"held|42"});
}

TEST_F(LocksWireTest, AnIdleTransactionIsRolledBackAndItsClientToldOnItsNextCall) {
  // The limit is the embedded engine's own; SQL Server has none to set.
  if (testing::sqlServerVariant()) GTEST_SKIP() << "no idle-transaction limit on SQL Server";
  setConfig(kKeyIdleTransactionTimeout, "1");
  setConfig(kKeyCommandTimeout, "20");
  auto idle = connectToAccountSet("PC-2");
  auto writer = connectToAccountSet("PC-3");
  ASSERT_TRUE(idle->call("TransactionController", {Variant(int32_t{0})}).ok);
  ASSERT_TRUE(idle->call("ExecuteSQL", {Variant("update items set note = 'idle' where id = 1")}).ok);
  // The writer gets the lock once the idle transaction is rolled back.
  rpc::CallResult r = writer->call("ExecuteSQL", {Variant("update items set note = 'writer' where id = 2")});
  EXPECT_TRUE(r.ok) << r.description;
  r = idle->call("TransactionController", {Variant(int32_t{1})});
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.description.find("rolled back because it stayed idle"), std::string::npos) << r.description;
  // The client goes on: a new transaction works.
  EXPECT_TRUE(idle->call("TransactionController", {Variant(int32_t{0})}).ok);
  EXPECT_TRUE(idle->call("TransactionController", {Variant(int32_t{1})}).ok);
  r = writer->call("OpenSQL", {Variant("select note from items where id = 1")});
  ASSERT_TRUE(r.ok);
  EXPECT_TRUE(logHas("PC-2@10.0.0.5 (127.0.0.1)#The transaction was rolled back because it stayed idle"));
}

}  // namespace
}  // namespace quill
