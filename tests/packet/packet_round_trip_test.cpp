// Every field type a packet carries, written and read back field for field.

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>

#include "core/error.h"
#include "db/memory_data_set.h"
#include "packet/packet_reader.h"
#include "packet/packet_writer.h"
#include "packet_test_util.h"

namespace quill::packet {
namespace {

using db::FieldType;
using testing::makeField;
using testing::oleDate;

// One column of the round-trip packet: the definition and value written into row 0, and what the
// reader must report for that column; row 1 of the same packet is always null.
struct Case {
  const char* label;
  db::FieldDef def;
  Variant value;
  // What the reader gives back: the type, sizes and value.
  FieldType readType;
  int readSize;
  int readPrecision;
  int readScale;
  // Differs from value only where the reader gives back another form. In "bcd delivered as float",
  // the double 1e-7 comes back as Decimal{1, 7} and keeps seven places, although the field
  // declares scale 4.
  Variant expected;
};

// One case per field type a packet carries. readType differs from def.type in three cases: fixed
// char comes back as ftString, timestamp as ftDateTime and bytes as ftVarBytes.
std::vector<Case> allTypes() {
  // Holds a zero byte, the two highest byte values and two characters XML must escape, so binary
  // fields have to carry them unchanged.
  Variant::Bytes bytes = {0, 1, 2, 0xFE, 0xFF, '<', '"'};
  // Twenty-four digits, ten of them after the point, matching the 24,10 BCD field below; that is
  // more digits than a double holds, so any trip through double would show.
  Variant decimal = Variant::decimal(*Decimal::parse("-12345678901234.5678901234"));
  // Values sit at the edges of their types: INT32_MIN, INT64_MIN, -32768, 65535 and the lowest
  // scaled currency. 0.1 + 0.2 is not exactly 0.3. 1800-02-28 lies before the OLE epoch of
  // 1899-12-30 and so gives a negative date. The time case uses that epoch day, so only its
  // fraction is nonzero. 2024-02-29 is a leap day.
  return {
      {"string", makeField("CardNo", FieldType::ftString, 18), Variant("A0001 鞋<&>"),
       FieldType::ftString, 18, 0, 0, Variant("A0001 鞋<&>")},
      {"fixed char reads as string", makeField("Code", FieldType::ftFixedChar, 4), Variant("ab  "),
       FieldType::ftString, 4, 0, 0, Variant("ab  ")},
      {"guid", makeField("G", FieldType::ftGuid, 38),
       Variant("{8AAAAB6C-FABF-4E77-A946-BEFFE986E1DE}"), FieldType::ftGuid, 38, 0, 0,
       Variant("{8AAAAB6C-FABF-4E77-A946-BEFFE986E1DE}")},
      {"wide string", makeField("W", FieldType::ftWideString, 10), Variant("颜色尺码"),
       FieldType::ftWideString, 10, 0, 0, Variant("颜色尺码")},
      {"smallint", makeField("S", FieldType::ftSmallint), Variant::integer(VarType::I2, -32768),
       FieldType::ftSmallint, 0, 0, 0, Variant::integer(VarType::I2, -32768)},
      {"integer", makeField("I", FieldType::ftInteger), Variant(INT32_MIN), FieldType::ftInteger,
       0, 0, 0, Variant(INT32_MIN)},
      {"word", makeField("U", FieldType::ftWord), Variant(65535), FieldType::ftWord, 0, 0, 0,
       Variant(65535)},
      {"autoinc", makeField("CardID", FieldType::ftAutoInc), Variant(7), FieldType::ftAutoInc, 0,
       0, 0, Variant(7)},
      {"largeint", makeField("L", FieldType::ftLargeint), Variant(int64_t{INT64_MIN}),
       FieldType::ftLargeint, 0, 0, 0, Variant(int64_t{INT64_MIN})},
      {"boolean", makeField("B", FieldType::ftBoolean), Variant(true), FieldType::ftBoolean, 0, 0,
       0, Variant(true)},
      {"float", makeField("F", FieldType::ftFloat), Variant(0.1 + 0.2), FieldType::ftFloat, 0, 0,
       0, Variant(0.1 + 0.2)},
      {"currency", makeField("M", FieldType::ftCurrency), Variant::currencyScaled(INT64_MIN),
       FieldType::ftCurrency, 0, 0, 0, Variant::currencyScaled(INT64_MIN)},
      {"bcd", makeField("LastTotal", FieldType::ftBCD, 0, 24, 10), decimal, FieldType::ftBCD, 0,
       24, 10, decimal},
      {"bcd delivered as float", makeField("D", FieldType::ftBCD, 0, 18, 4), Variant(1e-7),
       FieldType::ftBCD, 0, 18, 4, Variant::decimal(Decimal{1, 7})},
      {"fmtbcd", makeField("X", FieldType::ftFMTBcd, 0, 38, 2), Variant::decimal(Decimal{-5, 2}),
       FieldType::ftFMTBcd, 0, 38, 2, Variant::decimal(Decimal{-5, 2})},
      {"date", makeField("Dt", FieldType::ftDate), Variant::date(oleDate(2024, 1, 31)),
       FieldType::ftDate, 0, 0, 0, Variant::date(oleDate(2024, 1, 31))},
      {"date before 1899", makeField("Old", FieldType::ftDate), Variant::date(oleDate(1800, 2, 28)),
       FieldType::ftDate, 0, 0, 0, Variant::date(oleDate(1800, 2, 28))},
      {"time", makeField("Tm", FieldType::ftTime), Variant::date(oleDate(1899, 12, 30, 10, 30, 45, 123)),
       FieldType::ftTime, 0, 0, 0, Variant::date(oleDate(1899, 12, 30, 10, 30, 45, 123))},
      {"datetime", makeField("DtTm", FieldType::ftDateTime),
       Variant::date(oleDate(2024, 1, 31, 23, 59, 59, 999)), FieldType::ftDateTime, 0, 0, 0,
       Variant::date(oleDate(2024, 1, 31, 23, 59, 59, 999))},
      {"timestamp reads as datetime", makeField("Ts", FieldType::ftTimeStamp),
       Variant::date(oleDate(2024, 2, 29)), FieldType::ftDateTime, 0, 0, 0,
       Variant::date(oleDate(2024, 2, 29))},
      {"bytes", makeField("By", FieldType::ftBytes, 16), Variant(bytes), FieldType::ftVarBytes, 16,
       0, 0, Variant(bytes)},
      {"varbytes", makeField("VB", FieldType::ftVarBytes, 8), Variant(Variant::Bytes{}),
       FieldType::ftVarBytes, 8, 0, 0, Variant(Variant::Bytes{})},
      {"blob", makeField("HolderPhoto", FieldType::ftBlob), Variant(bytes), FieldType::ftBlob, 0,
       0, 0, Variant(bytes)},
      {"graphic", makeField("Pic", FieldType::ftGraphic), Variant(bytes), FieldType::ftGraphic, 0,
       0, 0, Variant(bytes)},
      {"memo", makeField("Note", FieldType::ftMemo), Variant("备注\r\n第二行"), FieldType::ftMemo, 0,
       0, 0, Variant("备注\r\n第二行")},
      {"formatted memo", makeField("Rtf", FieldType::ftFmtMemo), Variant("{\\rtf1 x}"),
       FieldType::ftFmtMemo, 0, 0, 0, Variant("{\\rtf1 x}")},
  };
}

// All cases become columns of one row, followed by a row of nulls, so a single packet covers every
// type both with and without a value.
TEST(PacketRoundTripTest, EveryFieldTypeReadsBackFieldForField) {
  std::vector<Case> cases = allTypes();
  std::vector<db::FieldDef> defs;
  std::vector<Variant> values;
  for (const Case& c : cases) {
    defs.push_back(c.def);
    values.push_back(c.value);
  }
  db::MemoryDataSet set(defs);
  set.append(values);
  set.appendNullRow();
  // writePacket starts at the cursor, so the set is rewound to include both rows.
  set.first();
  std::vector<uint8_t> bytes = writePacket(set);

  PacketContents read = readPacket(Variant(bytes));
  ASSERT_EQ(read.data.fieldCount(), cases.size());
  ASSERT_EQ(read.data.rowCount(), 2u);
  EXPECT_FALSE(read.delta);
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.label);
    const db::FieldDef& def = read.data.fieldDefs()[i];
    EXPECT_EQ(def.name, c.def.name);
    EXPECT_EQ(def.type, c.readType);
    EXPECT_EQ(def.size, c.readSize);
    EXPECT_EQ(def.precision, c.readPrecision);
    EXPECT_EQ(def.scale, c.readScale);
    // Only the autoinc column comes back read-only, matching the readonly="true" the writer emits
    // for it.
    EXPECT_EQ(def.readOnly, c.def.type == FieldType::ftAutoInc);
    // None of these definitions sets providerFlags, so each must come back holding the default
    // flags.
    EXPECT_EQ(def.providerFlags, db::kDefaultProviderFlags);
    EXPECT_EQ(read.data.valueAt(0, i), c.expected) << read.data.valueAt(0, i).debugString();
    EXPECT_TRUE(read.data.valueAt(1, i).isNull());
  }
}

TEST(PacketRoundTripTest, FloatsReadBackToTheSameDouble) {
  // 1.0 / 3 needs all seventeen significant digits. DBL_MAX and 5e-324 are the largest and
  // smallest positive magnitudes. 9007199254740993.0 is not representable, so the literal already
  // rounds to 2^53 before it is written.
  const double values[] = {0.1,     1.0 / 3,  -2.5e-10, 1e21,       123456789.123,
                           DBL_MAX, -DBL_MIN, 5e-324,   9007199254740993.0, -0.0};
  db::MemoryDataSet set({makeField("F", FieldType::ftFloat)});
  for (double v : values) set.append({Variant(v)});
  set.first();
  std::string packet = testing::text(writePacket(set));
  // A lowercase e after <ROWDATA> would mean an exponent written as e; the writer must use E, as
  // in 1.5E+300.
  EXPECT_EQ(packet.find('e', packet.find("<ROWDATA>")), std::string::npos) << "exponent as E";
  PacketContents read = testing::readText(packet);
  for (size_t i = 0; i < std::size(values); ++i) {
    double back = read.data.valueAt(i, 0).rawDouble();
    // memcmp rather than ==, because == holds for -0.0 against 0.0 and would let a lost sign pass.
    EXPECT_EQ(std::memcmp(&back, &values[i], sizeof back), 0) << values[i];
  }
}

TEST(PacketRoundTripTest, NoMetadataNeedsTheFieldsFromTheCaller) {
  std::vector<db::FieldDef> defs = {makeField("ID", FieldType::ftInteger),
                                    makeField("Total Qty", FieldType::ftFloat)};
  db::MemoryDataSet set(defs);
  set.append({Variant(1), Variant(2.5)});
  set.first();
  // false leaves the METADATA element out. The row limit of -1 still lets the single row through,
  // as the reads below show.
  std::string packet = testing::text(writePacket(set, WriteOptions{false, -1}));
  EXPECT_EQ(packet.find("METADATA"), std::string::npos);
  PacketContents read = testing::readText(packet, &defs);
  EXPECT_EQ(read.data.valueAt(0, 0), Variant(1));
  EXPECT_EQ(read.data.valueAt(0, 1), Variant(2.5));
  EXPECT_THROW(testing::readText(packet), QuillError);
}

// Each call with a row limit writes up to that many rows from the cursor and leaves the cursor
// after them; count receives the number written.
TEST(PacketRoundTripTest, RowLimitWritesTheNextRowsFromWhereTheCursorStands) {
  db::MemoryDataSet set({makeField("ID", FieldType::ftInteger)});
  for (int i = 1; i <= 5; ++i) set.append({Variant(i)});
  set.first();
  auto idsOf = [](const std::vector<uint8_t>& bytes) {
    std::vector<int> ids;
    PacketContents read = readPacket(Variant(bytes));
    for (size_t r = 0; r < read.data.rowCount(); ++r) ids.push_back(read.data.valueAt(r, 0).toInt32());
    return ids;
  };
  int64_t count = -1;
  // A limit of 0 writes no rows and leaves the cursor on ID 1, since the next call still starts
  // there.
  EXPECT_EQ(idsOf(writePacket(set, {true, 0}, &count)), std::vector<int>{});
  EXPECT_EQ(count, 0);
  EXPECT_EQ(idsOf(writePacket(set, {true, 2}, &count)), (std::vector<int>{1, 2}));
  EXPECT_EQ(idsOf(writePacket(set, {true, 2}, &count)), (std::vector<int>{3, 4}));
  // Only ID 5 remains, so the limit of 2 yields one row, count becomes 1 and the cursor ends at
  // eof.
  EXPECT_EQ(idsOf(writePacket(set, {true, 2}, &count)), (std::vector<int>{5}));
  EXPECT_EQ(count, 1);
  EXPECT_TRUE(set.eof());
}

// Large packets are written in many chunks, the later ones mapped apart
// and given back while the packet is joined; a value may be larger than a
// chunk. Every row must come back in its place.
TEST(PacketRoundTripTest, PacketsOfManyChunksReadBackRowForRow) {
  struct Case {
    const char* label;
    int rows;
    size_t textBytes;
  };
  // 40000 rows of 600 bytes, and 3 rows of 9 << 20 = 9437184 bytes, both pass 20 MiB in total, so
  // the reader has to join many chunks.
  const Case cases[] = {
      {"many rows across heap and mapped chunks", 40000, 600},
      {"values larger than a chunk", 3, size_t{9} << 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<db::FieldDef> defs = {makeField("ID", FieldType::ftInteger),
                                      makeField("Text", FieldType::ftString, static_cast<int>(c.textBytes) + 8)};
    PacketWriter writer(defs, true);
    // Each text starts with its row index and a colon, padded with a letter picked by index mod
    // 26; row 27 gives "27:" and then b's. A row read back in the wrong place therefore shows.
    auto textOf = [&](int i) {
      std::string t = std::to_string(i) + ":";
      t.resize(c.textBytes, static_cast<char>('a' + i % 26));
      return t;
    };
    for (int i = 0; i < c.rows; ++i) writer.writeRow(std::vector<Variant>{Variant(i), Variant(textOf(i))});
    std::vector<uint8_t> bytes = writer.finish();
    // 20 << 20 = 20971520 bytes; a smaller packet would not reach the chunked path this test is
    // about.
    EXPECT_GT(bytes.size(), size_t{20} << 20);
    PacketContents read = readPacket(bytes.data(), bytes.size());
    ASSERT_EQ(read.data.rowCount(), static_cast<size_t>(c.rows));
    for (int i = 0; i < c.rows; ++i) {
      ASSERT_EQ(read.data.valueAt(static_cast<size_t>(i), 0), Variant(i));
      ASSERT_EQ(read.data.valueAt(static_cast<size_t>(i), 1).toString(), textOf(i)) << "row " << i;
    }
  }
}

// The set has no rows, so the error comes from the field list alone and must name the field in
// quotes.
TEST(PacketRoundTripTest, FieldTypesPacketsDoNotCarryFailClearly) {
  db::MemoryDataSet set({makeField("V", FieldType::ftVariant)});
  try {
    writePacket(set);
    FAIL() << "no error";
  } catch (const QuillError& e) {
    EXPECT_NE(std::string(e.what()).find("'V'"), std::string::npos) << e.what();
  }
}

TEST(PacketRoundTripTest, ValueThatDoesNotConvertNamesItsField) {
  std::vector<db::FieldDef> defs = {makeField("Qty", FieldType::ftInteger)};
  PacketWriter writer(defs, true);
  try {
    writer.writeRow(std::vector<Variant>{Variant("many")});
    FAIL() << "no error";
  } catch (const QuillError& e) {
    EXPECT_NE(std::string(e.what()).find("Field 'Qty'"), std::string::npos) << e.what();
  }
  // A NaN written to a float field must also throw, unlike the finite values the floats test
  // writes.
  PacketWriter nan(std::vector<db::FieldDef>{makeField("F", FieldType::ftFloat)}, true);
  EXPECT_THROW(nan.writeRow(std::vector<Variant>{Variant(std::nan(""))}), QuillError);
}

}  // namespace
}  // namespace quill::packet
