// Voucher numbers taken by several sessions at once are all different.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/sql/account_fixture.h"
#include "tsql/result.h"

namespace quill::sql {
namespace {

std::string takeNumber(tsql::Session& session) {
  tsql::CollectingSink sink;
  session.execute(
      "declare @n varchar(50), @r int "
      "exec @r = FZGetVchNumber 0, 11, '2024-06-15', '', @n output "
      "select @r, @n",
      sink);
  if (!sink.errors.empty()) return "error: " + sink.errors.front().message;
  const std::vector<tsql::Value>& row = sink.resultSets.at(0).rows.at(0);
  if (row[0].toDisplay() != "0") return "return " + row[0].toDisplay();
  return row[1].asString();
}

TEST(VoucherNumberTest, ConcurrentSessionsNeverShareANumber) {
  AccountFixture fixture("numbers");
  const int kThreads = 4;
  const int kEach = 25;
  std::vector<std::vector<std::string>> taken(kThreads);
  std::vector<std::unique_ptr<tsql::Session>> sessions;
  for (int t = 0; t < kThreads; ++t) sessions.push_back(fixture.connect());
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) taken[t].push_back(takeNumber(*sessions[t]));
    });
  }
  for (std::thread& th : threads) th.join();
  std::set<std::string> all;
  for (const auto& list : taken) {
    for (const std::string& n : list) {
      EXPECT_EQ(n.rfind("XS-20240615-", 0), 0u) << n;
      all.insert(n);
    }
  }
  EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kEach));
  EXPECT_EQ(*all.rbegin(), "XS-20240615-0100");
}

}  // namespace
}  // namespace quill::sql
