// Waits between sessions: a writer blocked by another session's open
// transaction gives up after its lock wait with 1222 (its own transaction
// stays open), readers are never
// blocked, a transaction left idle past its session's limit is rolled back
// (and the session's next call told so), and a long write-ahead log is cut
// back once it was checkpointed.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/temp_dir.h"
#include "tsql/instance.h"

namespace quill::tsql {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

class LocksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InstanceOptions options;
    options.notice = [this](const std::string& text) {
      std::lock_guard<std::mutex> lock(noticeMutex_);
      notices_.push_back(text);
    };
    instance_ = Instance::open((dir_ / "Data").string(), options);
    auto admin = connect("master");
    run(*admin, "create database shop");
    auto s = connect("shop");
    run(*s, "create table t (a int)");
  }
  void TearDown() override {
    instance_.reset();
  }
  std::unique_ptr<Session> connect(const std::string& db) {
    Credentials c;
    c.integrated = true;
    c.hostName = "PC-1";
    return instance_->connect(c, db);
  }
  // The number of the batch's first error, 0 when none.
  static int run(Session& s, const std::string& sql) {
    CollectingSink sink;
    s.execute(sql, sink);
    return sink.errors.empty() ? 0 : sink.errors[0].number;
  }
  static int64_t count(Session& s) {
    CollectingSink sink;
    s.execute("select count(*) from t", sink);
    return sink.resultSets.at(0).rows.at(0).at(0).asInteger();
  }
  std::vector<std::string> notices() {
    std::lock_guard<std::mutex> lock(noticeMutex_);
    return notices_;
  }

  testing::TempDir dir_{"locks"};
  std::shared_ptr<Instance> instance_;
  std::mutex noticeMutex_;
  std::vector<std::string> notices_;
};

TEST_F(LocksTest, ABlockedWriterGivesUpAfterItsLockWaitAndReadersGoOn) {
  auto holder = connect("shop");
  auto writer = connect("shop");
  ASSERT_EQ(run(*holder, "begin tran insert t values (1)"), 0);
  writer->setLockWait(300);
  auto start = Clock::now();
  EXPECT_EQ(run(*writer, "insert t values (2)"), 1222);
  auto waited = Clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(250));
  EXPECT_LT(waited, std::chrono::seconds(10));
  // SET LOCK_TIMEOUT of the batch decides over the session's wait.
  start = Clock::now();
  EXPECT_EQ(run(*writer, "set lock_timeout 0 insert t values (3)"), 1222);
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(250));
  // A reader sees what was committed, without waiting.
  EXPECT_EQ(count(*writer), 0);
  EXPECT_EQ(run(*holder, "commit"), 0);
  EXPECT_EQ(run(*writer, "set lock_timeout -1 insert t values (2)"), 0);
  EXPECT_EQ(count(*writer), 2);
}

TEST_F(LocksTest, ALockTimeOutFailsTheStatementAndKeepsTheTransaction) {
  auto holder = connect("shop");
  auto writer = connect("shop");
  ASSERT_EQ(run(*holder, "begin tran insert t values (1)"), 0);
  writer->setLockWait(300);
  // BEGIN TRANSACTION waits for nothing; the transaction reads what was
  // committed before it writes.
  auto start = Clock::now();
  ASSERT_EQ(run(*writer, "begin tran"), 0);
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(250));
  EXPECT_EQ(count(*writer), 0);
  EXPECT_EQ(run(*writer, "insert t values (2)"), 1222);
  EXPECT_EQ(writer->transactionCount(), 1);
  EXPECT_EQ(run(*writer, "save tran before"), 0);
  // The holder's commit makes no snapshot of the writer's stale: its read
  // kept none.
  ASSERT_EQ(run(*holder, "commit"), 0);
  EXPECT_EQ(run(*writer, "insert t values (2)"), 0);
  EXPECT_EQ(count(*writer), 2);
  EXPECT_EQ(run(*writer, "save tran mark insert t values (3) rollback tran mark"), 0);
  EXPECT_EQ(count(*writer), 2);
  EXPECT_EQ(run(*writer, "commit"), 0);
  EXPECT_EQ(writer->transactionCount(), 0);
  EXPECT_EQ(count(*holder), 2);
  // A savepoint taken before the first write marks the transaction's start.
  ASSERT_EQ(run(*writer, "begin tran save tran start insert t values (5) rollback tran start"), 0);
  EXPECT_EQ(count(*writer), 2);
  EXPECT_EQ(writer->transactionCount(), 1);
  EXPECT_EQ(run(*writer, "insert t values (6) commit"), 0);
  EXPECT_EQ(count(*holder), 3);
  // A transaction that only read commits and rolls back without a lock.
  ASSERT_EQ(run(*holder, "begin tran insert t values (4)"), 0);
  EXPECT_EQ(run(*writer, "begin tran select count(*) from t commit"), 0);
  EXPECT_EQ(run(*writer, "begin tran select count(*) from t rollback"), 0);
  EXPECT_EQ(writer->transactionCount(), 0);
  ASSERT_EQ(run(*holder, "rollback"), 0);
}

TEST_F(LocksTest, AnIdleTransactionIsRolledBackAndTheNextCallToldSo) {
  auto idle = connect("shop");
  auto writer = connect("shop");
  idle->setIdleTransactionLimit(1);
  writer->setLockWait(20000);
  ASSERT_EQ(run(*idle, "begin tran insert t values (1)"), 0);
  // The writer waits for the idle transaction's lock until it is rolled back.
  EXPECT_EQ(run(*writer, "insert t values (2)"), 0);
  EXPECT_EQ(count(*writer), 1);
  CollectingSink sink;
  idle->execute("commit", sink);
  ASSERT_EQ(sink.errors.size(), 1u);
  EXPECT_EQ(sink.errors[0].number, 40549);
  EXPECT_NE(sink.errors[0].message.find("idle"), std::string::npos);
  // Told once; the session goes on.
  EXPECT_EQ(run(*idle, "select @@trancount"), 0);
  EXPECT_EQ(run(*idle, "commit"), 3902);
  std::vector<std::string> seen = notices();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_NE(seen[0].find("PC-1"), std::string::npos) << seen[0];
  EXPECT_NE(seen[0].find("shop"), std::string::npos) << seen[0];
}

TEST_F(LocksTest, ABusyTransactionIsNotIdleAndNoLimitMeansNever) {
  auto busy = connect("shop");
  auto forever = connect("shop");
  busy->setIdleTransactionLimit(1);
  // Calls closer together than the limit keep the transaction.
  ASSERT_EQ(run(*busy, "begin tran insert t values (1)"), 0);
  for (int i = 0; i < 4; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_EQ(run(*busy, "insert t values (1)"), 0);
  }
  EXPECT_EQ(run(*busy, "commit"), 0);
  ASSERT_EQ(run(*forever, "begin tran insert t values (2)"), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  EXPECT_EQ(run(*forever, "commit"), 0);
  EXPECT_TRUE(notices().empty());
}

TEST_F(LocksTest, ALongWriteAheadLogIsCutBack) {
  auto s = connect("shop");
  ASSERT_EQ(run(*s, "create table big (b varchar(8000))"), 0);
  // About 12 MiB of rows while a reader holds its snapshot, so that no
  // checkpoint can reset the log meanwhile.
  sqlite3* reader = nullptr;
  ASSERT_EQ(sqlite3_open((dir_ / "Data" / "shop.mdf").c_str(), &reader), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(reader, "BEGIN; SELECT count(*) FROM sqlite_master;", nullptr, nullptr, nullptr), SQLITE_OK);
  for (int i = 0; i < 1500; ++i) ASSERT_EQ(run(*s, "insert big values (replicate('x', 8000))"), 0);
  fs::path wal = dir_ / "Data" / "shop.mdf-wal";
  EXPECT_GT(fs::file_size(wal), uintmax_t{8} << 20);
  sqlite3_exec(reader, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(reader);
  auto until = Clock::now() + std::chrono::seconds(20);
  while (fs::file_size(wal) > (uintmax_t{4} << 20) && Clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_LE(fs::file_size(wal), uintmax_t{4} << 20);
}

TEST_F(LocksTest, TheWriteAheadLogStaysBoundedUnderSteadyReaders) {
  auto writer = connect("shop");
  ASSERT_EQ(run(*writer, "create table big (b varchar(8000))"), 0);
  // Readers whose snapshots always overlap (each holds one for 30 ms, one
  // starting every 10 ms): some snapshot is always older than the log's
  // end, so a checkpoint that only copies never lets the log start over.
  std::atomic<bool> stop{false};
  std::atomic<long> reads{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 3; ++i)
    readers.emplace_back([this, i, &stop, &reads] {
      sqlite3* db = nullptr;
      if (sqlite3_open((dir_ / "Data" / "shop.mdf").c_str(), &db) != SQLITE_OK) return;
      sqlite3_busy_timeout(db, 2000);
      std::this_thread::sleep_for(std::chrono::milliseconds(10 * i));
      while (!stop) {
        if (sqlite3_exec(db, "BEGIN; SELECT count(*) FROM t;", nullptr, nullptr, nullptr) == SQLITE_OK) reads.fetch_add(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
      }
      sqlite3_close(db);
    });
  // About 60 MiB of log without the checkpoints, beyond the bound.
  fs::path wal = dir_ / "Data" / "shop.mdf-wal";
  uintmax_t largest = 0;
  for (int i = 0; i < 4000; ++i) {
    ASSERT_EQ(run(*writer, "insert big values (replicate('x', 8000))"), 0);
    std::error_code ec;
    largest = std::max(largest, fs::file_size(wal, ec));
  }
  stop = true;
  for (std::thread& t : readers) t.join();
  EXPECT_GT(reads.load(), 0);
  // Well below the unbounded log, with room for a checkpoint that a
  // starved machine made give up and back off.
  EXPECT_LE(largest, uintmax_t{40} << 20) << "largest -wal: " << (largest >> 20) << " MiB";
}

}  // namespace
}  // namespace quill::tsql
