// Stored procedures, queries and commands on the embedded engine, used as
// the server object uses them.

#include <gtest/gtest.h>

#include "db/command.h"
#include "db/query.h"
#include "db/stored_proc.h"
#include "tests/db/embedded_fixture.h"

namespace quill {
namespace {

using db::FieldType;
using db::ParamDirection;

class ComponentsTest : public testing::EmbeddedFixture {
 protected:
  ComponentsTest() : EmbeddedFixture({"demo"}) {}

  void SetUp() override {
    home_.run(
        "create table stock (id int identity(1,1) primary key, code varchar(10) not null, qty int,"
        " price decimal(18,4))\n"
        "insert into stock (code, qty, price) values ('A', 1, 1.5)\n"
        "insert into stock (code, qty, price) values ('B', 2, 2.25)\n"
        "insert into stock (code, qty, price) values ('C', 3, 10.125)",
        "demo");
    home_.run(
        "create procedure p_total @Code varchar(10), @Total decimal(18,4) output, @Flag int = 7 as\n"
        "select @Total = sum(qty * price) from stock where code >= @Code\n"
        "return @Flag",
        "demo");
    home_.run(
        "create procedure p_list @MinQty int as\n"
        "update stock set qty = qty where qty >= @MinQty\n"
        "select code, price from stock where qty >= @MinQty order by code\n"
        "return 1",
        "demo");
    home_.run("create procedure p_none as update stock set qty = qty", "demo");
    configure(connection_, "demo");
    connection_.open();
  }

  db::Connection connection_;
};

TEST_F(ComponentsTest, RefreshPutsTheReturnValueFirstAndFindsParametersIgnoringCase) {
  db::StoredProc sp(&connection_);
  sp.setProcedureName("p_total;1");
  sp.refreshParameters();
  ASSERT_EQ(sp.parameters().count(), 4u);
  EXPECT_EQ(sp.parameters()[0].name(), "@RETURN_VALUE");
  EXPECT_EQ(sp.parameters()[0].direction(), ParamDirection::pdReturnValue);
  EXPECT_EQ(sp.parameters().find("@TOTAL"), 2u);
  EXPECT_EQ(sp.parameters().paramByName("@code").name(), "@Code");
  try {
    sp.parameters().paramByName("@Nope");
    FAIL() << "found";
  } catch (const QuillError& e) {
    EXPECT_STREQ(e.what(), "Parameter '@Nope' not found");
  }

  sp.setProcedureName("p_missing;1");
  try {
    sp.refreshParameters();
    FAIL() << "refreshed";
  } catch (const db::DatabaseError& e) {
    EXPECT_STREQ(e.what(), "Could not find stored procedure 'p_missing'.");
  }
  EXPECT_EQ(sp.parameters().count(), 4u);  // the list stays
}

TEST_F(ComponentsTest, ExecProcGivesOutputParametersAndTheReturnValue) {
  db::StoredProc sp(&connection_);
  sp.setProcedureName("p_total;1");
  sp.refreshParameters();
  sp.parameters().paramByName("@Code").setValue(Variant("B"));
  sp.parameters().paramByName("@Total").setValue(Variant(int32_t{0}));  // an output's initial value
  sp.execProc();
  // 2 * 2.25 + 3 * 10.125, exact.
  EXPECT_EQ(sp.parameters().paramByName("@Total").value(), Variant::decimal(Decimal{348750, 4}));
  // @Flag was not assigned: its default applies.
  EXPECT_EQ(sp.parameters()[0].value(), Variant(int32_t{7}));

  sp.parameters().paramByName("@Flag").setValue(Variant("12"));  // converted to the parameter's type
  EXPECT_EQ(sp.parameters().paramByName("@Flag").value(), Variant(int32_t{12}));
  sp.parameters().paramByName("@Code").setValue(Variant::null());
  sp.execProc();
  EXPECT_EQ(sp.parameters()[0].value(), Variant(int32_t{12}));
  EXPECT_TRUE(sp.parameters().paramByName("@Total").value().isNull());

  // A value that does not convert is refused when assigned.
  try {
    sp.parameters().paramByName("@Flag").setValue(Variant("abc"));
    FAIL() << "assigned";
  } catch (const QuillError& e) {
    EXPECT_STREQ(e.what(), db::kWrongTypeText);
  }
  EXPECT_EQ(sp.parameters().paramByName("@Flag").value(), Variant(int32_t{12}));
}

TEST_F(ComponentsTest, BcdParameterSwitchedToFloat) {
  db::StoredProc sp(&connection_);
  sp.setProcedureName("p_total;1");
  sp.refreshParameters();
  db::Parameter& total = sp.parameters().paramByName("@Total");
  EXPECT_EQ(total.dataType(), FieldType::ftBCD);
  total.setDataType(FieldType::ftFloat);
  total.setValue(Variant(0.5));
  sp.parameters().paramByName("@Code").setValue(Variant("A"));
  sp.execProc();
  EXPECT_EQ(total.value(), Variant(36.375));
}

TEST_F(ComponentsTest, OpenSkipsRowCountsAndKeepsTheFirstResultSet) {
  db::StoredProc sp(&connection_);
  sp.setEnableBCD(false);
  sp.setProcedureName("p_list;1");
  sp.refreshParameters();
  sp.parameters().paramByName("@MinQty").setValue(Variant(int32_t{2}));
  sp.open();
  ASSERT_TRUE(sp.active());
  ASSERT_EQ(sp.fieldDefs().size(), 2u);
  EXPECT_EQ(sp.fieldDefs()[1].type, FieldType::ftFloat);  // BCD delivered as float
  std::vector<std::string> codes;
  for (sp.first(); !sp.eof(); sp.next()) codes.push_back(sp.fieldByName("CODE").toString());
  EXPECT_EQ(codes, (std::vector<std::string>{"B", "C"}));
  sp.first();
  EXPECT_EQ(sp.fieldByName("price"), Variant(2.25));
  EXPECT_EQ(sp.parameters()[0].value(), Variant(int32_t{1}));
  sp.close();

  db::StoredProc none(&connection_);
  none.setProcedureName("p_none;1");
  none.refreshParameters();
  try {
    none.open();
    FAIL() << "opened";
  } catch (const QuillError& e) {
    EXPECT_STREQ(e.what(), db::kNoResultSetText);
  }
  EXPECT_FALSE(none.active());
}

// Collects what a streaming open hands out; can be told to fail.
class RowsSeen : public db::RowStream {
 public:
  void begin(const std::vector<db::FieldDef>& fields) override {
    for (const db::FieldDef& f : fields) names.push_back(f.name);
  }
  void row(const std::vector<Variant>& values) override {
    if (failAt >= 0 && static_cast<int>(rows.size()) == failAt) throw QuillError("the writer gave up");
    rows.push_back(values);
  }
  std::vector<std::string> names;
  std::vector<std::vector<Variant>> rows;
  int failAt = -1;
};

TEST_F(ComponentsTest, StreamingOpenHandsOutTheRowsAndKeepsNone) {
  db::StoredProc sp(&connection_);
  sp.setEnableBCD(false);
  sp.setProcedureName("p_list;1");
  sp.refreshParameters();
  sp.parameters().paramByName("@MinQty").setValue(Variant(int32_t{2}));
  RowsSeen seen;
  sp.openStreaming(seen);
  EXPECT_EQ(seen.names, (std::vector<std::string>{"code", "price"}));
  ASSERT_EQ(seen.rows.size(), 2u);
  EXPECT_EQ(seen.rows[0], (std::vector<Variant>{Variant("B"), Variant(2.25)}));  // converted as open() keeps them
  EXPECT_EQ(seen.rows[1], (std::vector<Variant>{Variant("C"), Variant(10.125)}));
  // Open on its fields, at the end of rows it no longer holds.
  EXPECT_TRUE(sp.active());
  EXPECT_EQ(sp.fieldDefs().size(), 2u);
  EXPECT_EQ(sp.recordCount(), 0u);
  EXPECT_TRUE(sp.eof());
  EXPECT_EQ(sp.parameters()[0].value(), Variant(int32_t{1}));

  // A stream that throws fails the open with its message; so does the database.
  RowsSeen failing;
  failing.failAt = 1;
  try {
    sp.openStreaming(failing);
    FAIL() << "opened";
  } catch (const QuillError& e) {
    EXPECT_STREQ(e.what(), "the writer gave up");
  }
  EXPECT_FALSE(sp.active());
  db::Query q(&connection_);
  q.sql() = {"select code from stock", "raiserror('单据无法保存！', 16, 1)"};
  RowsSeen partial;
  EXPECT_THROW(q.openStreaming(partial), db::DatabaseError);
  EXPECT_FALSE(q.active());
}

TEST_F(ComponentsTest, ExecSqlReportsRowsAffected) {
  db::Query q(&connection_);
  struct Case {
    const char* sql;
    int64_t rows;
  } cases[] = {
      {"update stock set qty = qty + 1 where qty >= 2", 2},
      {"update stock set qty = 0 where code = 'none'", 0},
      {"insert into stock (code, qty) values ('D', 4)", 1},
      {"delete from stock where code = 'D'", 1},
      {"select * from stock", -1},  // a result set is no row count
      {"select 1 as a\nupdate stock set qty = qty where code = 'A'", 1},
      {"set nocount on update stock set qty = qty", -1},  // and it stays on for the session
      {"update stock set qty = qty", -1},
  };
  for (const Case& c : cases) {
    q.sql() = {c.sql};
    EXPECT_EQ(q.execSQL(), c.rows) << c.sql;
    EXPECT_FALSE(q.active());
  }
}

TEST_F(ComponentsTest, ErrorsOfTheDatabaseFailTheCallWithItsMessage) {
  db::Query q(&connection_);
  q.sql() = {"select * from nosuch"};
  EXPECT_THROW(
      {
        try {
          q.open();
        } catch (const db::DatabaseError& e) {
          EXPECT_STREQ(e.what(), "Invalid object name 'nosuch'.");
          EXPECT_EQ(e.message().number, 208);
          throw;
        }
      },
      db::DatabaseError);
  // An error anywhere in the batch fails it, also after the first result set.
  q.sql() = {"select 1 as a", "raiserror('单据无法保存！', 16, 1)"};
  try {
    q.open();
    FAIL() << "opened";
  } catch (const db::DatabaseError& e) {
    EXPECT_STREQ(e.what(), "单据无法保存！");
  }
  EXPECT_FALSE(q.active());
  // Messages are no errors.
  q.sql() = {"print 'note'", "raiserror('info', 10, 1)", "select 2 as a"};
  q.open();
  EXPECT_EQ(q.fieldByName("a"), Variant(int32_t{2}));
}

TEST_F(ComponentsTest, ForwardOnlyDoesNotMoveBack) {
  db::Query q(&connection_);
  q.setCursorType(db::CursorType::ctOpenForwardOnly);
  q.sql() = {"select code from stock order by code"};
  q.open();
  q.first();  // still on the first row: allowed
  q.next();
  EXPECT_THROW(q.first(), QuillError);
  EXPECT_EQ(q.fieldByName("code"), Variant("B"));
}

TEST_F(ComponentsTest, PersistentFieldsDecideWhatTheRowsHold) {
  auto field = [](const char* name, FieldType type, int size = 0, int precision = 0, int scale = 0) {
    db::FieldDef f;
    f.name = name;
    f.type = type;
    f.size = size;
    f.precision = precision;
    f.scale = scale;
    return f;
  };
  db::Query q(&connection_);
  q.setPersistentFields({field("price", FieldType::ftBCD, 10, 24, 10), field("ID", FieldType::ftAutoInc),
                         field("qty", FieldType::ftFloat)});
  EXPECT_EQ(q.fieldDefs().size(), 3u);  // known while closed
  q.sql() = {"select * from stock order by id"};
  q.open();
  ASSERT_EQ(q.fieldDefs().size(), 3u);
  EXPECT_EQ(q.fieldDefs()[0].precision, 24);
  EXPECT_EQ(q.value(0), Variant::decimal(Decimal{15, 1}));
  EXPECT_EQ(q.value(1), Variant(int32_t{1}));
  EXPECT_EQ(q.value(2), Variant(1.0));
  q.close();

  q.setPersistentFields({field("code", FieldType::ftString, 10), field("gone", FieldType::ftInteger)});
  try {
    q.open();
    FAIL() << "opened";
  } catch (const QuillError& e) {
    EXPECT_STREQ(e.what(), "Field 'gone' not found");
  }
}

TEST_F(ComponentsTest, CommandRunsDefinitions) {
  db::Command cmd(&connection_);
  cmd.setCommandText("create table made (n int)");
  EXPECT_EQ(cmd.execute(), -1);
  cmd.setCommandText("insert into made values (1)\ninsert into made values (2)");
  EXPECT_EQ(cmd.execute(), 1);  // the first statement's count
  cmd.setCommandText("create table made (n int)");
  EXPECT_THROW(cmd.execute(), db::DatabaseError);
}

}  // namespace
}  // namespace quill
