// Packets the server writes, read back by the packet reader field for
// field: every field type of the packet format through the server object's
// in-memory data set, and the types the database gives through a query and
// a procedure over the wire.

#include <gtest/gtest.h>

#include "packet/packet_reader.h"
#include "tests/packet/packet_test_util.h"
#include "tests/server/exec_fixture.h"
#include "tests/server/invoke.h"

namespace quill {
namespace {

using db::FieldType;
using testing::invoke;
using packet::testing::makeField;
using packet::testing::oleDate;

// One field of the packet format. readType differs from the declared type where the reader folds
// spellings together: ftFixedChar reads as ftString, ftTimeStamp as ftDateTime and ftBytes as
// ftVarBytes.
struct TypeCase {
  db::FieldDef def;
  Variant value;
  FieldType readType;  // what the reader makes of the packet's spelling
};

// The values sit at the edges of each type: the smallest 16-, 32- and 64-bit integers, a word of
// 65535, an inexact 0.1 + 0.2, and markup and control characters in strings. The byte values
// include 0, 0xFE, 0xFF, '<' and '"'.
std::vector<TypeCase> everyType() {
  Variant::Bytes bytes = {0, 1, 2, 0xFE, 0xFF, '<', '"'};
  return {
      {makeField("Str", FieldType::ftString, 18), Variant("A0001 鞋<&>\"'\t"), FieldType::ftString},
      {makeField("Fix", FieldType::ftFixedChar, 4), Variant("ab  "), FieldType::ftString},
      {makeField("Guid", FieldType::ftGuid, 38), Variant("{8AAAAB6C-FABF-4E77-A946-BEFFE986E1DE}"), FieldType::ftGuid},
      {makeField("Wide", FieldType::ftWideString, 10), Variant("颜色尺码"), FieldType::ftWideString},
      {makeField("Small", FieldType::ftSmallint), Variant::integer(VarType::I2, -32768), FieldType::ftSmallint},
      {makeField("Int", FieldType::ftInteger), Variant(INT32_MIN), FieldType::ftInteger},
      {makeField("Word", FieldType::ftWord), Variant(65535), FieldType::ftWord},
      {makeField("Auto", FieldType::ftAutoInc), Variant(7), FieldType::ftAutoInc},
      {makeField("Large", FieldType::ftLargeint), Variant(int64_t{INT64_MIN}), FieldType::ftLargeint},
      {makeField("Bool", FieldType::ftBoolean), Variant(true), FieldType::ftBoolean},
      {makeField("Float", FieldType::ftFloat), Variant(0.1 + 0.2), FieldType::ftFloat},
      {makeField("Money", FieldType::ftCurrency), Variant::currencyScaled(-123456789), FieldType::ftCurrency},
      {makeField("Bcd", FieldType::ftBCD, 0, 24, 10), Variant::decimal(*Decimal::parse("-12345678901234.5678901234")),
       FieldType::ftBCD},
      {makeField("Fmt", FieldType::ftFMTBcd, 0, 38, 2), Variant::decimal(Decimal{-5, 2}), FieldType::ftFMTBcd},
      {makeField("Date", FieldType::ftDate), Variant::date(oleDate(2024, 1, 31)), FieldType::ftDate},
      {makeField("Time", FieldType::ftTime), Variant::date(oleDate(1899, 12, 30, 10, 30, 45, 123)), FieldType::ftTime},
      {makeField("DtTm", FieldType::ftDateTime), Variant::date(oleDate(2024, 1, 31, 23, 59, 59, 999)),
       FieldType::ftDateTime},
      {makeField("Stamp", FieldType::ftTimeStamp), Variant::date(oleDate(2024, 2, 29, 8)), FieldType::ftDateTime},
      {makeField("Bytes", FieldType::ftBytes, 16), Variant(bytes), FieldType::ftVarBytes},
      {makeField("VarBytes", FieldType::ftVarBytes, 8), Variant(Variant::Bytes{9}), FieldType::ftVarBytes},
      {makeField("Blob", FieldType::ftBlob), Variant(bytes), FieldType::ftBlob},
      {makeField("Graphic", FieldType::ftGraphic), Variant(bytes), FieldType::ftGraphic},
      {makeField("Memo", FieldType::ftMemo), Variant("备注\r\n第二行"), FieldType::ftMemo},
      {makeField("FmtMemo", FieldType::ftFmtMemo), Variant("{\\rtf1 x}"), FieldType::ftFmtMemo},
  };
}

// Puts every type into the server object's own dst_Custom data set and reads it back through its
// provider, pv_dst_Custom, without a database.
TEST(PacketFromServerTest, EveryFieldTypeOfTheFormat) {
  ServerContext context;
  TQuillFzServer object(context);
  std::vector<TypeCase> cases = everyType();
  db::MemoryDataSet& custom = object.components().dst_Custom;
  std::vector<Variant> values;
  for (const TypeCase& c : cases) {
    // Fields are added in case order, so column i of the packet must be case i.
    custom.addField(c.def);
    values.push_back(c.value);
  }
  custom.append(values);
  // Row 0 holds the values and row 1 is all nulls, which checks that every type can carry a null.
  // That makes RecsOut 2.
  custom.appendNullRow();

  rpc::Response r = invoke(object, "AS_GetRecords",
                           {Variant("pv_dst_Custom"), Variant(int32_t{-1}), Variant(), Variant(int32_t{1}),
                            Variant(""), Variant(), Variant()});
  ASSERT_TRUE(r.ok) << r.description;
  // values[1] is AS_GetRecords' RecsOut, the number of rows the packet holds.
  EXPECT_EQ(r.values[1], Variant(int32_t{2}));
  packet::PacketContents read = packet::readPacket(r.values[0]);
  ASSERT_EQ(read.data.fieldCount(), cases.size());
  ASSERT_EQ(read.data.rowCount(), 2u);
  for (size_t i = 0; i < cases.size(); ++i) {
    const TypeCase& c = cases[i];
    SCOPED_TRACE(c.def.name);
    EXPECT_EQ(read.data.fieldDefs()[i].name, c.def.name);
    EXPECT_EQ(read.data.fieldDefs()[i].type, c.readType);
    // debugString prints the read value on a mismatch, because Variant equality gives no detail.
    EXPECT_EQ(read.data.valueAt(0, i), c.value) << read.data.valueAt(0, i).debugString();
    EXPECT_TRUE(read.data.valueAt(1, i).isNull());
  }
}

class DatabaseTypesTest : public testing::ExecWireFixture {};

TEST_F(DatabaseTypesTest, TheDatabasesTypesThroughAQueryAndAProcedure) {
  // Creates one table covering the database types in the account set and fills two rows. The
  // second row sets only s, to null, so every column but the identity id is null there.
  home_.run(
      "create table alltypes (id int identity(1,1) primary key, s smallint, w tinyint, b bigint, f float, r real,"
      " m money, d decimal(24,10), c char(4), v varchar(10), n nvarchar(10), t text, nt ntext, dt datetime,"
      " bi binary(4), vb varbinary(8), im image, g uniqueidentifier, flag bit)\n"
      "insert into alltypes (s, w, b, f, r, m, d, c, v, n, t, nt, dt, bi, vb, im, g, flag) values (-2, 255,"
      " 9000000000, 0.1, 1.5, 12.3456, 123456.0123456789, 'ab', 'x<&>y', N'鞋码', 'memo text', N'宽备注',"
      " '2024-01-31 10:30:45.123', 0x01020304, 0xFF00, 0x0A0B, '8AAAAB6C-FABF-4E77-A946-BEFFE986E1DE', 1)\n"
      "insert into alltypes (s) values (null)\n"
      "create procedure p_alltypes as select * from alltypes order by id",
      testing::kAccountSet);
  // These are the field types and row-0 values the query's packet must carry. tinyint maps to
  // ftWord, real to ftFloat, binary to ftVarBytes, text and ntext to ftMemo, and char(4) comes
  // back blank-padded. money 12.3456 comes back as currencyScaled(123456), the value times 10000.
  struct Expect {
    const char* name;
    FieldType type;
    Variant value;
  } expected[] = {
      {"id", FieldType::ftAutoInc, Variant(int32_t{1})},
      {"s", FieldType::ftSmallint, Variant::integer(VarType::I2, -2)},
      {"w", FieldType::ftWord, Variant(int32_t{255})},
      {"b", FieldType::ftLargeint, Variant(int64_t{9000000000})},
      {"f", FieldType::ftFloat, Variant(0.1)},
      {"r", FieldType::ftFloat, Variant(1.5)},
      {"m", FieldType::ftCurrency, Variant::currencyScaled(123456)},
      {"d", FieldType::ftBCD, Variant::decimal(*Decimal::parse("123456.0123456789"))},
      {"c", FieldType::ftString, Variant("ab  ")},
      {"v", FieldType::ftString, Variant("x<&>y")},
      {"n", FieldType::ftWideString, Variant("鞋码")},
      {"t", FieldType::ftMemo, Variant("memo text")},
      {"nt", FieldType::ftMemo, Variant("宽备注")},
      {"dt", FieldType::ftDateTime, Variant::date(oleDate(2024, 1, 31, 10, 30, 45, 123))},
      {"bi", FieldType::ftVarBytes, Variant(Variant::Bytes{1, 2, 3, 4})},
      {"vb", FieldType::ftVarBytes, Variant(Variant::Bytes{0xFF, 0})},
      {"im", FieldType::ftBlob, Variant(Variant::Bytes{0x0A, 0x0B})},
      {"g", FieldType::ftGuid, Variant("{8AAAAB6C-FABF-4E77-A946-BEFFE986E1DE}")},
      {"flag", FieldType::ftBoolean, Variant(true)},
  };
  // dspQuery keeps decimals; the procedure's data set gives them as floats.
  rpc::CallResult byQuery = call("AS_GetRecords", {Variant("dspQuery"), Variant(int32_t{-1}), Variant(),
                                                   Variant(int32_t{1}), Variant("select * from alltypes order by id"),
                                                   Variant(), Variant()});
  // The procedure runs through OpenProcNew by its name with ";1", and its packet is read from
  // values[1] rather than values[0].
  rpc::CallResult byProc = call("OpenProcNew", {Variant("p_alltypes;1"), Variant(), Variant()});
  ASSERT_TRUE(byQuery.ok) << byQuery.description;
  ASSERT_TRUE(byProc.ok) << byProc.description;
  packet::PacketContents fromQuery = packet::readPacket(byQuery.values[0]);
  packet::PacketContents fromProc = packet::readPacket(byProc.values[1]);
  ASSERT_EQ(fromQuery.data.fieldCount(), std::size(expected));
  ASSERT_EQ(fromQuery.data.rowCount(), 2u);
  for (size_t i = 0; i < std::size(expected); ++i) {
    const Expect& e = expected[i];
    SCOPED_TRACE(e.name);
    EXPECT_EQ(fromQuery.data.fieldDefs()[i].name, e.name);
    EXPECT_EQ(fromQuery.data.fieldDefs()[i].type, e.type);
    EXPECT_EQ(fromQuery.data.valueAt(0, i), e.value) << fromQuery.data.valueAt(0, i).debugString();
    // Row 1 is skipped for id because the identity gives it 2, not null.
    if (i > 0) {
      EXPECT_TRUE(fromQuery.data.valueAt(1, i).isNull());
    }
    // The procedure's data set turns decimal columns into floats, so both the type and the value
    // are compared as a double.
    if (e.type == FieldType::ftBCD) {
      EXPECT_EQ(fromProc.data.fieldDefs()[i].type, FieldType::ftFloat);
      EXPECT_EQ(fromProc.data.valueAt(0, i), Variant(e.value.toDouble()));
    } else {
      EXPECT_EQ(fromProc.data.fieldDefs()[i].type, e.type);
      EXPECT_EQ(fromProc.data.valueAt(0, i), e.value);
    }
  }
}

}  // namespace
}  // namespace quill
