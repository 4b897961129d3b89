// Long and deeply nested statements: chains of operators of any length work
// as on SQL Server; true nesting past the engine's limits answers SQL
// Server's error for a too-complex statement; neither ends the process, and
// the session serves its next statement.

#include <gtest/gtest.h>
#include <pthread.h>

#include <filesystem>
#include <functional>
#include <optional>

#include "tests/temp_dir.h"
#include "tsql/instance.h"

namespace quill::tsql {
namespace {

namespace fs = std::filesystem;

// Joins n copies of s with sep between them and none before the first, so repeat("ab", 3, "-")
// gives "ab-ab-ab", and any n of 0 or less gives an empty string.
std::string repeat(const std::string& s, int n, const std::string& sep = "") {
  std::string out;
  for (int i = 0; i < n; ++i) {
    if (i) out += sep;
    out += s;
  }
  return out;
}

// "select a op a op ... op a" of n terms.
std::string chain(const std::string& term, const std::string& op, int n) {
  // For example, chain("1", "+", 3) gives "select 1 + 1 + 1 as v"; the alias names the single
  // column that the expected value is compared against.
  return "select " + repeat(term, n, " " + op + " ") + " as v";
}

// One statement and what it must produce: with a nonzero error only the first error's number is
// checked, otherwise first and rows are checked when set.
struct Case {
  const char* what;
  std::string sql;
  int error = 0;                   // the error number, 0 for success
  std::optional<Value> first;      // the first column of the first row
  // check compares this against the row count of the last result set, not the first; -1 skips the
  // count check.
  int64_t rows = -1;               // rows of the first result set
};

// Expected values follow from plain arithmetic, e.g. 300 × 1.5 = 450.0 as decimal(4500, 1), 0.5 −
// 299 × 0.5 = −149.0, 2 − 999 × 2 = −1996 and 300 × 1.25 = 375.00 as decimal(37500, 2).
std::vector<Case> cases() {
  std::string orTerms;
  // Builds "n = 5 or n = 6 ... or n = 1004", so the single stored 7 matches exactly one term and
  // one row comes back.
  for (int i = 0; i < 1000; ++i) orTerms += (i ? " or n = " : "n = ") + std::to_string(i + 5);
  std::string unions;
  // Builds selects of 0 through 999 joined by UNION ALL, so all 1000 rows survive and the first
  // holds 0; the plain UNION case below collapses its 1000 equal rows to one.
  for (int i = 0; i < 1000; ++i) unions += (i ? " union all select " : "select ") + std::to_string(i) + " as n";
  return {
      {"300 constant terms", chain("1", "+", 300), 0, Value::integer(300)},
      {"10,000 constant terms", chain("1", "+", 10000), 0, Value::integer(10000)},
      {"100,000 constant terms", chain("1", "+", 100000), 0, Value::integer(100000)},
      {"300 decimal constants", chain("1.5", "+", 300), 0, Value::decimal(4500, 1)},
      {"300 float constants", chain("cast(0.5 as float)", "-", 300), 0, Value::floating(-149.0)},
      {"300 string constants", chain("'ab'", "+", 300), 0, Value::text(repeat("ab", 300))},
      {"300 int variables", "declare @a int = 2 " + chain("@a", "+", 300), 0, Value::integer(600)},
      {"1,000 int variables, minus", "declare @a int = 2 " + chain("@a", "-", 1000), 0, Value::integer(-1996)},
      {"300 decimal variables", "declare @d decimal(9,2) = 1.25 " + chain("@d", "+", 300), 0, Value::decimal(37500, 2)},
      {"300 string variables", "declare @s varchar(2) = 'xy' " + chain("@s", "+", 300), 0, Value::text(repeat("xy", 300))},
      {"1,000 OR terms", "declare @t table (n int) insert @t values (7) select n from @t where " + orTerms, 0,
       Value::integer(7), 1},
      {"1,000 AND terms", "select 1 as v where " + repeat("1 = 1", 1000, " and "), 0, Value::integer(1), 1},
      {"1,000 UNION ALL", unions, 0, Value::integer(0), 1000},
      {"1,000 UNION", repeat("select 1 as n", 1000, " union "), 0, Value::integer(1), 1},
      {"IN list of 10,000", "select 1 as v where 3 in (" + repeat("3", 10000, ", ") + ")", 0, Value::integer(1), 1},
      {"200 nested parentheses", "select " + repeat("(", 200) + "1" + repeat(")", 200), 191},
      {"200 nested subqueries", "select " + repeat("(select ", 200) + "1" + repeat(")", 200), 191},
      {"200 nested functions", "select " + repeat("abs(", 200) + "1" + repeat(")", 200), 191},
      {"10,000 NOTs", "select 1 where " + repeat("not ", 10000) + "1 = 1", 191},
      {"10,000 signs", "select " + repeat("- ", 10000) + "1", 191},
      {"nested CASE", "select " + repeat("case when 1 = 1 then ", 200) + "1" + repeat(" end", 200), 191},
      {"nested IF", repeat("if 1 = 1 ", 10000) + "select 1", 191},
      {"nested BEGIN", repeat("begin ", 10000) + "select 1" + repeat(" end", 10000), 191},
      {"1,000 joins", "select 1 from sysobjects a0" + [] {
         // Adds aliases a1 through a999 to a0, giving 1000 table references joined on a condition
         // that is always true.
         std::string s;
         for (int i = 1; i < 1000; ++i) s += " join sysobjects a" + std::to_string(i) + " on 1 = 1";
         return s;
       }(), 191},
  };
}

class NestingTest : public ::testing::Test {
 protected:
  // Every test gets a fresh instance in its own temporary Data folder and one session with
  // integrated security.
  void SetUp() override {
    instance_ = Instance::open((dir_ / "Data").string());
    Credentials c;
    c.integrated = true;
    session_ = instance_->connect(c);
  }
  // Releases the session before the instance, the reverse of the order SetUp made them.
  void TearDown() override {
    session_.reset();
    instance_.reset();
  }

  // On an expected error only the first error's number is compared, and its message is printed on
  // a mismatch; a failed ASSERT returns only from check, so the caller's loop goes on.
  void check(const Case& c) {
    SCOPED_TRACE(c.what);
    CollectingSink sink;
    session_->execute(c.sql, sink);
    if (c.error) {
      ASSERT_FALSE(sink.errors.empty());
      EXPECT_EQ(sink.errors[0].number, c.error) << sink.errors[0].message;
    } else {
      ASSERT_TRUE(sink.errors.empty()) << sink.errors[0].number << " " << sink.errors[0].message;
      ASSERT_FALSE(sink.resultSets.empty());
      // Uses the last result set because statements such as the OR case declare and insert before
      // their select.
      const auto& rows = sink.resultSets.back().rows;
      if (c.rows >= 0) {
        EXPECT_EQ(static_cast<int64_t>(rows.size()), c.rows);
      }
      if (c.first) {
        ASSERT_FALSE(rows.empty());
        EXPECT_EQ(rows[0][0], *c.first);
      }
    }
    // Whatever the case produced, the same session must still answer a plain select, showing that
    // a failure left it usable.
    CollectingSink next;
    session_->execute("select 42", next);
    ASSERT_TRUE(next.errors.empty());
    EXPECT_EQ(next.resultSets.at(0).rows.at(0).at(0), Value::integer(42));
  }

  // Declared first so it is destroyed last, after session_ and instance_, which live in its
  // folder.
  testing::TempDir dir_{"nesting"};
  std::shared_ptr<Instance> instance_;
  std::unique_ptr<Session> session_;
};

TEST_F(NestingTest, ChainsWorkAndNestingPastTheLimitsFails) {
  // All cases share one instance and session and run in list order.
  for (const Case& c : cases()) check(c);
}

TEST_F(NestingTest, OverflowInsideALongChainIsReported) {
  CollectingSink sink;
  // The third term overflows: 2147483647 − 2147483647 = 0, then −2147483647, then −4294967294,
  // which is below the int range.
  session_->execute("declare @a int = 2147483647 " + chain("@a", "-", 200), sink);
  ASSERT_EQ(sink.errors.size(), 1u);
  EXPECT_EQ(sink.errors[0].number, 8115);
  // Left to right as SQL Server: the first step overflows although the end would fit.
  CollectingSink sink2;
  // 2147483647 + 1 overflows at once, although 150 later subtractions would have ended at
  // 2147483497.
  session_->execute("declare @a int = 2147483647, @one int = 1 select @a + @one" + repeat(" - @one", 150), sink2);
  ASSERT_EQ(sink2.errors.size(), 1u);
  EXPECT_EQ(sink2.errors[0].number, 8115);
}

// A thread whose stack is far smaller than the engine's deepest legal work
// gets SQL Server's stack-limit error, not a crash.
TEST_F(NestingTest, SmallStackEndsInAnError) {
  // Holds one entry per statement: the first error's number, or 0 on success.
  std::vector<int> numbers;
  auto body = [&] {
    for (const char* sql : {"select 1 where ((((((((((((((((((((((((((((1 = 1))))))))))))))))))))))))))))",
                            "select 1 as v"}) {
      CollectingSink sink;
      session_->execute(sql, sink);
      numbers.push_back(sink.errors.empty() ? 0 : sink.errors[0].number);
    }
  };
  // The thread entry below is a captureless lambda that converts to a plain function pointer and
  // reaches body through this std::function passed as void*.
  std::function<void()> fn = body;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // A 48 KiB stack, far below what the nested statement needs.
  pthread_attr_setstacksize(&attr, 48 * 1024);
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, &attr, [](void* p) -> void* {
              (*static_cast<std::function<void()>*>(p))();
              return nullptr;
            }, &fn), 0);
  // Joining first ensures numbers is fully written by the other thread before it is read.
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  ASSERT_EQ(numbers.size(), 2u);
  // The nested statement must end in error 8631, and the plain select after it on the same small
  // stack must still succeed.
  EXPECT_EQ(numbers[0], 8631);
  EXPECT_EQ(numbers[1], 0);
}

}  // namespace
}  // namespace quill::tsql
