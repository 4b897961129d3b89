// The one map from T-SQL types to field types and VARIANTs, seen through a
// query and a parameter refresh on the embedded engine.

#include <gtest/gtest.h>

#include "core/ole_date.h"
#include "db/query.h"
#include "db/stored_proc.h"
#include "tests/db/embedded_fixture.h"

namespace quill {
namespace {

using db::FieldType;

struct ColumnCase {
  const char* name;
  FieldType type;
  int size;
  int precision;
  int scale;
  VarType valueType;
};

class TypeMapTest : public testing::EmbeddedFixture {
 protected:
  void SetUp() override {
    home_.run(
        "create table allt (id int identity(1,1) primary key, ti tinyint not null, si smallint, bi bigint,"
        " bt bit, de decimal(18,4), nu numeric(12,0), mo money, sm smallmoney, fl float, re real,"
        " ch char(5), vc varchar(20), nc nchar(4), nv nvarchar(30), tx text, nt ntext, dt datetime,"
        " sd smalldatetime, bn binary(4), vb varbinary(8), im image, gu uniqueidentifier)\n"
        "insert into allt (ti, si, bi, bt, de, nu, mo, sm, fl, re, ch, vc, nc, nv, tx, nt, dt, sd, bn, vb, im, gu)"
        " values (200, -2, 5000000000, 1, 12.3456, 42, 3.25, 1.5, 1.5, 2.5, 'ab', 'cd', N'中', N'文字', 'memo',"
        " N'备注', '2024-01-31 10:30:45', '2024-01-31', 0x01020304, 0x0506, 0x07,"
        " '6F9619FF-8B86-D011-B42D-00C04FC964FF')");
    configure(connection_);
    connection_.open();
  }

  db::Connection connection_;
};

TEST_F(TypeMapTest, ColumnsOfEveryTypeAsFieldsAndValues) {
  const ColumnCase cases[] = {
      {"id", FieldType::ftAutoInc, 0, 10, 0, VarType::I4},
      {"ti", FieldType::ftWord, 0, 3, 0, VarType::I4},
      {"si", FieldType::ftSmallint, 0, 5, 0, VarType::I2},
      {"bi", FieldType::ftLargeint, 0, 19, 0, VarType::I8},
      {"bt", FieldType::ftBoolean, 0, 1, 0, VarType::Bool},
      {"de", FieldType::ftBCD, 4, 18, 4, VarType::Decimal},
      {"nu", FieldType::ftBCD, 0, 12, 0, VarType::Decimal},
      {"mo", FieldType::ftCurrency, 0, 19, 4, VarType::CY},
      {"sm", FieldType::ftCurrency, 0, 10, 4, VarType::CY},
      {"fl", FieldType::ftFloat, 0, 53, 0, VarType::R8},
      {"re", FieldType::ftFloat, 0, 24, 0, VarType::R8},
      {"ch", FieldType::ftFixedChar, 5, 0, 0, VarType::BStr},
      {"vc", FieldType::ftString, 20, 0, 0, VarType::BStr},
      {"nc", FieldType::ftWideString, 4, 0, 0, VarType::BStr},
      {"nv", FieldType::ftWideString, 30, 0, 0, VarType::BStr},
      {"tx", FieldType::ftMemo, 0, 0, 0, VarType::BStr},
      {"nt", FieldType::ftMemo, 0, 0, 0, VarType::BStr},
      {"dt", FieldType::ftDateTime, 0, 0, 0, VarType::Date},
      {"sd", FieldType::ftDateTime, 0, 0, 0, VarType::Date},
      {"bn", FieldType::ftBytes, 4, 0, 0, VarType::ByteArray},
      {"vb", FieldType::ftVarBytes, 8, 0, 0, VarType::ByteArray},
      {"im", FieldType::ftBlob, 0, 0, 0, VarType::ByteArray},
      {"gu", FieldType::ftGuid, 38, 0, 0, VarType::BStr},
  };
  db::Query q(&connection_);
  q.sql().push_back("select * from allt");
  q.open();
  ASSERT_EQ(q.fieldDefs().size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const ColumnCase& c = cases[i];
    const db::FieldDef& f = q.fieldDefs()[i];
    SCOPED_TRACE(c.name);
    EXPECT_EQ(f.name, c.name);
    EXPECT_EQ(f.type, c.type);
    EXPECT_EQ(f.size, c.size);
    EXPECT_EQ(f.precision, c.precision);
    EXPECT_EQ(f.scale, c.scale);
    EXPECT_EQ(q.value(i).type(), c.valueType);
    EXPECT_EQ(f.baseTable, "allt");
  }
  // Identity: read-only key, not required; NOT NULL: required.
  const db::FieldDef& id = q.fieldDefs()[0];
  EXPECT_TRUE(id.readOnly);
  EXPECT_FALSE(id.required);
  EXPECT_TRUE(id.providerFlags & db::pfInKey);
  EXPECT_TRUE(q.fieldDefs()[1].required);
  EXPECT_FALSE(q.fieldDefs()[2].required);
  EXPECT_FALSE(q.fieldDefs()[2].providerFlags & db::pfInKey);

  EXPECT_EQ(q.fieldByName("TI"), Variant(int32_t{200}));
  EXPECT_EQ(q.fieldByName("de").rawDecimal(), (Decimal{123456, 4}));
  EXPECT_EQ(q.fieldByName("mo"), Variant::currencyScaled(32500));
  EXPECT_EQ(q.fieldByName("bi"), Variant(int64_t{5000000000}));
  EXPECT_EQ(q.fieldByName("bt"), Variant(true));
  EXPECT_EQ(q.fieldByName("ch"), Variant("ab   "));
  EXPECT_EQ(q.fieldByName("nv"), Variant("文字"));
  EXPECT_EQ(q.fieldByName("bn"), Variant(Variant::Bytes{1, 2, 3, 4}));
  EXPECT_EQ(q.fieldByName("gu"), Variant("{6F9619FF-8B86-D011-B42D-00C04FC964FF}"));
  EXPECT_EQ(q.fieldByName("sd").toString(), "2024-01-31");
}

// date, time and datetime2 as the date field types (to the millisecond an
// OLE date holds); datetimeoffset as its text, which keeps the offset.
TEST_F(TypeMapTest, TheNewDateTypesTakeTheNearestFieldTypes) {
  db::Query q(&connection_);
  q.sql().push_back(
      "select cast('2024-01-31' as date) as d, cast('10:30:45.25' as time(2)) as t,"
      " cast('2024-01-31 10:30:45.123' as datetime2(3)) as d2, cast('2024-01-31 10:30:45 +08:00' as datetimeoffset(0)) as o,"
      " cast(null as datetime2) as n");
  q.open();
  const ColumnCase cases[] = {
      {"d", FieldType::ftDate, 0, 0, 0, VarType::Date},
      {"t", FieldType::ftTime, 0, 0, 0, VarType::Date},
      {"d2", FieldType::ftDateTime, 0, 0, 0, VarType::Date},
      {"o", FieldType::ftWideString, 26, 0, 0, VarType::BStr},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const ColumnCase& c = cases[i];
    SCOPED_TRACE(c.name);
    EXPECT_EQ(q.fieldDefs()[i].type, c.type);
    EXPECT_EQ(q.fieldDefs()[i].size, c.size);
    EXPECT_EQ(q.value(i).type(), c.valueType);
  }
  EXPECT_EQ(fromOleDate(q.fieldByName("d").toDate()), (DateTime{2024, 1, 31, 0, 0, 0, 0}));
  EXPECT_EQ(fromOleDate(q.fieldByName("t").toDate()), (DateTime{1899, 12, 30, 10, 30, 45, 250}));
  EXPECT_EQ(fromOleDate(q.fieldByName("d2").toDate()), (DateTime{2024, 1, 31, 10, 30, 45, 123}));
  EXPECT_EQ(q.fieldByName("o"), Variant("2024-01-31 10:30:45 +08:00"));
  EXPECT_TRUE(q.fieldByName("n").isNull());
}

TEST_F(TypeMapTest, DecimalsAsFloatsWhereTheComponentSaysSo) {
  db::Query q(&connection_);
  q.setEnableBCD(false);
  q.sql().push_back("select de, nu, mo, cast(null as decimal(9,2)) as nd from allt");
  q.open();
  for (size_t i : {0u, 1u, 3u}) EXPECT_EQ(q.fieldDefs()[i].type, FieldType::ftFloat);
  EXPECT_EQ(q.fieldDefs()[2].type, FieldType::ftCurrency);  // money stays currency
  EXPECT_EQ(q.value(0), Variant(12.3456));
  EXPECT_EQ(q.value(1), Variant(42.0));
  EXPECT_TRUE(q.value(3).isNull());
}

TEST_F(TypeMapTest, ParametersOfARefreshFollowTheSameMap) {
  home_.run(
      "create procedure ptypes @i int, @d decimal(18,4) output, @s varchar(10), @w nvarchar(5) output,"
      " @m money, @b bit, @t datetime = null as return 0");
  db::StoredProc sp(&connection_);
  sp.setProcedureName("ptypes;1");
  sp.refreshParameters();
  struct Expected {
    const char* name;
    FieldType type;
    db::ParamDirection direction;
    int size, precision, scale;
  } expected[] = {
      {"@RETURN_VALUE", FieldType::ftInteger, db::ParamDirection::pdReturnValue, 0, 10, 0},
      {"@i", FieldType::ftInteger, db::ParamDirection::pdInput, 0, 10, 0},
      {"@d", FieldType::ftBCD, db::ParamDirection::pdInputOutput, 4, 18, 4},
      {"@s", FieldType::ftString, db::ParamDirection::pdInput, 10, 0, 0},
      {"@w", FieldType::ftWideString, db::ParamDirection::pdInputOutput, 5, 0, 0},
      {"@m", FieldType::ftCurrency, db::ParamDirection::pdInput, 0, 19, 4},
      {"@b", FieldType::ftBoolean, db::ParamDirection::pdInput, 0, 1, 0},
      {"@t", FieldType::ftDateTime, db::ParamDirection::pdInput, 0, 0, 0},
  };
  ASSERT_EQ(sp.parameters().count(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    const db::Parameter& p = sp.parameters()[i];
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(p.name(), expected[i].name);
    EXPECT_EQ(p.dataType(), expected[i].type);
    EXPECT_EQ(p.direction(), expected[i].direction);
    EXPECT_EQ(p.size(), expected[i].size);
    EXPECT_EQ(p.precision(), expected[i].precision);
    EXPECT_EQ(p.numericScale(), expected[i].scale);
    EXPECT_TRUE(p.value().isEmpty());
  }
}

}  // namespace
}  // namespace quill
