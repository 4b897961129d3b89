// A recursive common table expression over the product tree of a generated
// account set (classes, their subclasses and the products under them): it
// reaches every product once, at the level the tree records, and counts
// under each class what the subclasses say they hold.

#include <gtest/gtest.h>

#include <string>

#include "sql/account_generator.h"
#include "tests/sql/account_fixture.h"

namespace quill::sql {
namespace {

constexpr const char* kTree =
    "with tree (typeId, topId, depth) as ("
    "  select typeId, typeId, 1 from ptype where ParId = '00000'"
    "  union all"
    "  select p.typeId, t.topId, t.depth + 1 from ptype p join tree t on p.ParId = t.typeId) ";

TEST(ProductTreeTest, RecursiveQueryWalksTheDemoProductTree) {
  AccountFixture fixture("product_tree");
  std::unique_ptr<tsql::Session> session = fixture.connect();
  AccountSetOptions o;
  o.products = 60;
  o.customers = 3;
  o.suppliers = 2;
  o.shops = 1;
  o.employees = 3;
  o.vipCards = 2;
  o.bills = 10;
  o.months = 1;
  generateAccountSet(o, [&](const std::string& batch) { fixture.exec(*session, batch); });
  if (::testing::Test::HasFailure()) return;

  std::string all = fixture.value(*session, "select count(*) from ptype");
  ASSERT_NE(all, "0");
  EXPECT_EQ(fixture.value(*session, std::string(kTree) + "select count(*) from tree"), all);
  EXPECT_EQ(fixture.value(*session, std::string(kTree) + "select count(distinct typeId) from tree"), all);
  EXPECT_EQ(fixture.value(*session, std::string(kTree) + "select max(depth) from tree"), "3");
  EXPECT_EQ(fixture.value(*session, std::string(kTree) +
                                        "select count(*) from tree t join ptype p on p.typeId = t.typeId "
                                        "where p.leveal <> t.depth"),
            "0");
  // Per class: the products the walk found against the subclasses' counts.
  EXPECT_EQ(fixture.value(*session, std::string(kTree) +
                                        ", found as (select topId, count(*) as n from tree where depth = 3 group by topId)"
                                        " select count(*) from ptype c left join found f on f.topId = c.typeId"
                                        " where c.leveal = 1 and isnull(f.n, 0) <> "
                                        "(select sum(s.sonnum) from ptype s where s.ParId = c.typeId)"),
            "0");
  EXPECT_EQ(fixture.value(*session, std::string(kTree) + "select count(*) from tree where depth = 3"),
            fixture.value(*session, "select count(*) from ptype where leveal = 3"));
}

}  // namespace
}  // namespace quill::sql
