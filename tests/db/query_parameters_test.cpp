// Values reach a query's batch as variables, bound and never part of its
// text: in a SELECT, in DML that counts its rows, and as NULL.

#include <gtest/gtest.h>

#include "db/query.h"
#include "tests/db/embedded_fixture.h"

namespace quill {
namespace {

class QueryParametersTest : public testing::EmbeddedFixture {};

TEST_F(QueryParametersTest, VariablesHoldTheValues) {
  home_.run("create table t (id int primary key, name varchar(20), qty decimal(18,4))\n"
            "insert into t values (1, 'a', 1.5)\n"
            "insert into t values (2, 'b''; drop table t; --', null)");
  db::Connection c;
  configure(c);
  c.open();
  db::Query q(&c);
  q.sql().push_back("select id from t where name = @name or qty = @qty order by id");
  q.parameters().add(db::Parameter("@name", db::FieldType::ftString, db::ParamDirection::pdInput))
      .setValue(Variant("b'; drop table t; --"));
  q.parameters().add(db::Parameter("@qty", db::FieldType::ftBCD, db::ParamDirection::pdInput)).setValue(Variant(1.5));
  q.open();
  std::vector<int32_t> ids;
  for (; !q.eof(); q.next()) ids.push_back(q.value(0).toInt32());
  EXPECT_EQ(ids, (std::vector<int32_t>{1, 2}));

  db::Query u(&c);
  u.sql().push_back("update t set qty = @qty where qty is null");
  u.parameters().add(db::Parameter("@qty", db::FieldType::ftBCD, db::ParamDirection::pdInput)).setValue(Variant::null());
  EXPECT_EQ(u.execSQL(), 1) << "NULL as a value";
  u.parameters()[0].setValue(Variant(2.0));
  EXPECT_EQ(u.execSQL(), 1);
  EXPECT_EQ(u.execSQL(), 0);
  q.close();
  q.sql()[0] = "select qty from t where id = 2";
  q.parameters().clear();
  q.open();
  EXPECT_EQ(q.value(0).toDouble(), 2.0);
}

}  // namespace
}  // namespace quill
