// Statements of any length or nesting that a client sends with ExecuteSQL or
// OpenSQL: long chains of operators work, nesting past the engine's limits
// answers SQL Server's error, and the server serves the next call.

#include <gtest/gtest.h>

#include "tests/server/exec_fixture.h"

namespace quill {
namespace {

using testing::packetRows;

// Joins n copies of s with sep between them. repeat("1", 3, "+") gives "1+1+1", and n of zero or
// less gives an empty string.
std::string repeat(const std::string& s, int n, const std::string& sep = "") {
  std::string out;
  for (int i = 0; i < n; ++i) {
    if (i) out += sep;
    out += s;
  }
  return out;
}

class NestingWireTest : public testing::ExecWireFixture {
 protected:
  // The first column of the rows of `sql` as the client fetches them.
  rpc::CallResult open(const std::string& sql) {
    // An OpenSQL that fails is returned as it is, so the caller sees its description. Otherwise
    // all rows (-1) are fetched from pv_qry_Open with Options 1.
    rpc::CallResult r = call("OpenSQL", {Variant(sql)});
    if (!r.ok) return r;
    return call("AS_GetRecords", {Variant("pv_qry_Open"), Variant(int32_t{-1}), Variant(), Variant(int32_t{1}),
                                  Variant(""), Variant(), Variant()});
  }
  // A one-row update must succeed and report 1 affected row. This shows the connection still
  // serves after the statement just tried.
  void expectServing() {
    rpc::CallResult r = call("ExecuteSQL", {Variant("update items set note = 'after' where id = 1")});
    ASSERT_TRUE(r.ok) << r.description;
    EXPECT_EQ(r.values[0], Variant(int32_t{1}));
  }
};

TEST_F(NestingWireTest, LongChainsWork) {
  std::string orTerms;
  // Gives "id = 3 or id = 4 ... or id = 1002", a chain of 1000 terms. Only id 3 among them exists
  // in items, so the expected result is the single row "3".
  for (int i = 0; i < 1000; ++i) orTerms += (i ? " or id = " : "id = ") + std::to_string(i + 3);
  std::string unions;
  for (int i = 0; i < 1000; ++i) unions += (i ? " union all select " : "select ") + std::to_string(i) + " as n";
  struct Case {
    std::string sql;
    std::vector<std::string> rows;
  } cases[] = {
      {"select " + repeat("1", 300, "+") + " as n", {"300"}},
      {"select " + repeat("1", 10000, "+") + " as n", {"10000"}},
      {"select id from items where " + orTerms, {"3"}},
      {"select count(*) as n from (" + unions + ") u", {"1000"}},
      {"select " + repeat("id", 300, " + ") + " as n from items where id = 2", {"600"}},
  };
  // Each statement is fetched as rows, run again through ExecuteSQL, and followed by a serving
  // check.
  for (const Case& c : cases) {
    // Only the first 60 characters go into the trace so failure messages stay readable for
    // statements thousands of characters long.
    SCOPED_TRACE(c.sql.substr(0, 60));
    rpc::CallResult r = open(c.sql);
    ASSERT_TRUE(r.ok) << r.description;
    EXPECT_EQ(packetRows(r.values[0]), c.rows);
    r = call("ExecuteSQL", {Variant(c.sql)});
    EXPECT_TRUE(r.ok) << r.description;
    expectServing();
  }
}

TEST_F(NestingWireTest, NestingPastTheLimitsAnswersAnError) {
  // Six ways past the limits: parentheses, subqueries, function calls, NOT chains, IF chains and a
  // 10000-term sum over a column. Each must be refused with "nested too deeply" and leave the
  // server serving the next call.
  for (const std::string& sql : {
           "select " + repeat("(", 300) + "1" + repeat(")", 300),
           "select " + repeat("(select ", 300) + "1" + repeat(")", 300),
           "select " + repeat("abs(", 5000) + "1" + repeat(")", 5000),
           "select 1 where " + repeat("not ", 100000) + "1 = 1",
           repeat("if 1 = 1 ", 100000) + "select 1",
           "select " + repeat("id", 10000, " + ") + " from items",
       }) {
    SCOPED_TRACE(sql.substr(0, 60));
    rpc::CallResult r = call("ExecuteSQL", {Variant(sql)});
    ASSERT_FALSE(r.ok);
    EXPECT_NE(r.description.find("nested too deeply"), std::string::npos) << r.description;
    expectServing();
  }
}

}  // namespace
}  // namespace quill
