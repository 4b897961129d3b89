// The text a packet holds: layout, value forms, escaping, names, flags.

#include "packet/packet_writer.h"

#include <gtest/gtest.h>

#include "db/memory_data_set.h"
#include "packet_test_util.h"

namespace quill::packet {
namespace {

using db::FieldType;
using testing::makeField;
using testing::oleDate;
using testing::rowAttribute;

// Builds a one-field, one-row set, rewinds it so writePacket includes the row, and returns the
// packet as text.
std::string onePacket(const db::FieldDef& def, const Variant& value) {
  db::MemoryDataSet set({def});
  set.append({value});
  set.first();
  return testing::text(writePacket(set));
}

// Each case is the exact attribute text one value turns into. Doubles use short digits, drop the
// fraction of integral values and write exponents as E with a sign. Currency is scaled by 10000,
// so currencyScaled(125000) gives 12.5 and -1 gives -0.0001.
TEST(PacketWriterTest, ValueForms) {
  // Fixed values are Decimal{digits, scale}; {125000, 4} is 125000 / 10^4 = 12.5. They come out
  // with no trailing zeros and no exponent: zero at scale 10 is "0", 1e-7 is spelled out as
  // 0.0000001 and 1e21 as 22 digits.
  struct Case {
    const char* label;
    db::FieldDef def;
    // Dates are yyyymmdd, and a date field drops any time part. Times are hh:mm:ss followed
    // directly by three millisecond digits, so 10:30:45.123 gives 10:30:45123. A datetime joins
    // both with T, but at exact midnight only the date is written.
    Variant value;
    // Binary values are base64 with padding; {0, 1, 0xFF} gives AAH/. Memo text is converted to
    // the narrow code page and then base64 encoded. Strings escape < > & ' ", CR, LF, tab and
    // other control characters as decimal references, while non-ASCII UTF-8 passes as is.
    const char* text;
  } cases[] = {
      {"integer", makeField("F", FieldType::ftInteger), Variant(-42), "-42"},
      {"largeint", makeField("F", FieldType::ftLargeint), Variant(int64_t{INT64_MAX}),
       "9223372036854775807"},
      {"boolean true", makeField("F", FieldType::ftBoolean), Variant(true), "TRUE"},
      {"boolean false", makeField("F", FieldType::ftBoolean), Variant(false), "FALSE"},
      {"r8 shortest", makeField("F", FieldType::ftFloat), Variant(0.1), "0.1"},
      {"r8 large", makeField("F", FieldType::ftFloat), Variant(1.5e300), "1.5E+300"},
      {"r8 small", makeField("F", FieldType::ftFloat), Variant(-2.5e-10), "-2.5E-10"},
      {"r8 integral", makeField("F", FieldType::ftFloat), Variant(3.0), "3"},
      {"money", makeField("F", FieldType::ftCurrency), Variant::currencyScaled(125000), "12.5"},
      {"money negative", makeField("F", FieldType::ftCurrency), Variant::currencyScaled(-1), "-0.0001"},
      {"fixed decimal", makeField("F", FieldType::ftBCD, 0, 24, 10),
       Variant::decimal(Decimal{125000, 4}), "12.5"},
      {"fixed zero", makeField("F", FieldType::ftBCD, 0, 24, 10), Variant::decimal(Decimal{0, 10}),
       "0"},
      {"fixed tiny float", makeField("F", FieldType::ftBCD, 0, 24, 10), Variant(1e-7), "0.0000001"},
      {"fixed huge float", makeField("F", FieldType::ftFMTBcd, 0, 38, 0), Variant(1e21),
       "1000000000000000000000"},
      {"fixed long fraction", makeField("F", FieldType::ftBCD, 0, 38, 30),
       Variant::decimal(Decimal{-1, 30}), "-0.000000000000000000000000000001"},
      {"date", makeField("F", FieldType::ftDate), Variant::date(oleDate(2024, 1, 31)), "20240131"},
      {"date of a datetime value", makeField("F", FieldType::ftDate),
       Variant::date(oleDate(2024, 1, 31, 10, 0)), "20240131"},
      {"time", makeField("F", FieldType::ftTime),
       Variant::date(oleDate(1899, 12, 30, 10, 30, 45, 123)), "10:30:45123"},
      {"time at midnight", makeField("F", FieldType::ftTime), Variant::date(0.0), "00:00:00000"},
      {"datetime midnight", makeField("F", FieldType::ftDateTime),
       Variant::date(oleDate(2024, 1, 31)), "20240131"},
      {"datetime", makeField("F", FieldType::ftDateTime),
       Variant::date(oleDate(2024, 1, 31, 10, 30, 45, 123)), "20240131T10:30:45123"},
      {"datetime one ms", makeField("F", FieldType::ftDateTime),
       Variant::date(oleDate(2024, 1, 31, 0, 0, 0, 1)), "20240131T00:00:00001"},
      {"bytes as base64", makeField("F", FieldType::ftBlob), Variant(Variant::Bytes{0, 1, 0xFF}),
       "AAH/"},
      {"base64 padding", makeField("F", FieldType::ftVarBytes, 10),
       Variant(Variant::Bytes{'a', 'b', 'c', 'd'}), "YWJjZA=="},
      {"memo in the narrow code page", makeField("F", FieldType::ftMemo), Variant("中"), "1tA="},
      {"escaping", makeField("F", FieldType::ftString, 40), Variant("<a & 'b'>\"\r\n\tz"),
       "&#60;a &#38; &#39;b&#39;&#62;&#34;&#13;&#10;&#9;z"},
      {"other control characters", makeField("F", FieldType::ftString, 40), Variant("a\x01" "b"),
       "a&#1;b"},
      {"utf-8 as is", makeField("F", FieldType::ftString, 40), Variant("鞋帽"), "鞋帽"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(rowAttribute(onePacket(c.def, c.value), "F"), c.text);
  }
}

// A null leaves its attribute out, while an empty string is written as an empty attribute, so a
// reader can tell the two apart.
TEST(PacketWriterTest, NullIsLeftOutAndEmptyTextIsKept) {
  db::FieldDef def = makeField("F", FieldType::ftString, 10);
  EXPECT_EQ(rowAttribute(onePacket(def, Variant::null()), "F"), std::nullopt);
  EXPECT_EQ(rowAttribute(onePacket(def, Variant("")), "F"), "");
  std::string packet = onePacket(def, Variant::null());
  // With its only value null, the row is written as a self-closing element with no attributes.
  EXPECT_NE(packet.find("<ROW/>"), std::string::npos) << packet;
}

TEST(PacketWriterTest, LayoutOfAPacket) {
  db::FieldDef id = makeField("CardID", FieldType::ftAutoInc);
  // These flags OR to Value="7" in the PROVFLAGS param below, and pfInUpdate alone gives 1. CardNo
  // sets no flags and gets no PARAM.
  id.providerFlags = db::pfInUpdate | db::pfInWhere | db::pfInKey;
  db::FieldDef no = makeField("CardNo", FieldType::ftString, 18);
  no.required = true;
  db::FieldDef total = makeField("LastTotal", FieldType::ftBCD, 0, 24, 10);
  total.providerFlags = db::pfInUpdate;
  db::MemoryDataSet set({id, no, total});
  set.append({Variant(1), Variant("A0001"), Variant::decimal(Decimal{125, 1})});
  set.first();
  // PRIMARY_KEY="1" appears while the first field is the only one with pfInKey. Autoinc turns into
  // i4 with SUBTYPE Autoinc, and a fixed field lists DECIMALS before WIDTH.
  EXPECT_EQ(testing::text(writePacket(set)),
            R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?><DATAPACKET Version="2.0">)"
            R"(<METADATA><FIELDS>)"
            R"(<FIELD attrname="CardID" fieldtype="i4" SUBTYPE="Autoinc" readonly="true">)"
            R"(<PARAM Name="PROVFLAGS" Value="7" Type="i4" Roundtrip="True"/></FIELD>)"
            R"(<FIELD attrname="CardNo" fieldtype="string" WIDTH="18" required="true"/>)"
            R"(<FIELD attrname="LastTotal" fieldtype="fixed" DECIMALS="10" WIDTH="24">)"
            R"(<PARAM Name="PROVFLAGS" Value="1" Type="i4" Roundtrip="True"/></FIELD>)"
            R"(</FIELDS><PARAMS PRIMARY_KEY="1" LCID="2052"/></METADATA>)"
            R"(<ROWDATA><ROW CardID="1" CardNo="A0001" LastTotal="12.5"/></ROWDATA></DATAPACKET>)");
}

// Each case is a substring the FIELD element must contain. A trailing /> checks that no further
// attribute follows, such as a WIDTH on a smallint. A wide string of size 10 gets WIDTH 20,
// timestamp is written as dateTime like datetime, and all binary and memo types share bin.hex with
// their own subtype.
TEST(PacketWriterTest, FieldAttributes) {
  struct Case {
    db::FieldDef def;
    const char* field;
  } cases[] = {
      {makeField("A", FieldType::ftGuid, 38), R"(fieldtype="string" WIDTH="38" SUBTYPE="Guid")"},
      {makeField("A", FieldType::ftWideString, 10), R"(fieldtype="string.uni" WIDTH="20")"},
      {makeField("A", FieldType::ftSmallint), R"(fieldtype="i2"/>)"},
      {makeField("A", FieldType::ftWord), R"(fieldtype="ui2"/>)"},
      {makeField("A", FieldType::ftLargeint), R"(fieldtype="i8"/>)"},
      {makeField("A", FieldType::ftBoolean), R"(fieldtype="boolean"/>)"},
      {makeField("A", FieldType::ftFloat), R"(fieldtype="r8"/>)"},
      {makeField("A", FieldType::ftCurrency), R"(fieldtype="r8" SUBTYPE="Money")"},
      {makeField("A", FieldType::ftFMTBcd, 0, 18, 4), R"(fieldtype="fixedFMT" DECIMALS="4" WIDTH="18")"},
      {makeField("A", FieldType::ftDate), R"(fieldtype="date"/>)"},
      {makeField("A", FieldType::ftTime), R"(fieldtype="time"/>)"},
      {makeField("A", FieldType::ftDateTime), R"(fieldtype="dateTime"/>)"},
      {makeField("A", FieldType::ftTimeStamp), R"(fieldtype="dateTime"/>)"},
      {makeField("A", FieldType::ftBytes, 16), R"(fieldtype="bin.hex" WIDTH="16"/>)"},
      {makeField("A", FieldType::ftBlob), R"(fieldtype="bin.hex" SUBTYPE="Binary")"},
      {makeField("A", FieldType::ftGraphic), R"(fieldtype="bin.hex" SUBTYPE="Graphics")"},
      {makeField("A", FieldType::ftMemo), R"(fieldtype="bin.hex" SUBTYPE="Text")"},
      {makeField("A", FieldType::ftFmtMemo), R"(fieldtype="bin.hex" SUBTYPE="Formatted")"},
  };
  for (const Case& c : cases) {
    std::string packet = onePacket(c.def, Variant::null());
    EXPECT_NE(packet.find(c.field), std::string::npos) << db::fieldTypeName(c.def.type) << ": " << packet;
  }
}

// Names that cannot serve as attribute names get a new attrname, with the original kept in
// fieldname. Non-ASCII letters stay as they are. A space or colon becomes an underscore, a leading
// digit gets a leading underscore, and an empty name becomes "_". A name already taken gets _2:
// the second ID, and Total Qty, because Total_Qty keeps its own name even though it comes later.
// RowState and xmlns get _2 although no other field uses them.
TEST(PacketWriterTest, NamesThatAreNoXmlNamesGetASafeAttrname) {
  std::vector<db::FieldDef> defs = {
      makeField("单号", FieldType::ftInteger),   makeField("Total Qty", FieldType::ftInteger),
      makeField("1st", FieldType::ftInteger),    makeField("ID", FieldType::ftInteger),
      makeField("ID", FieldType::ftInteger),     makeField("RowState", FieldType::ftInteger),
      makeField("", FieldType::ftInteger),       makeField("Total_Qty", FieldType::ftInteger),
      makeField("a:b", FieldType::ftInteger),    makeField("xmlns", FieldType::ftInteger),
  };
  db::MemoryDataSet set(defs);
  std::vector<Variant> values;
  for (int i = 0; i < static_cast<int>(defs.size()); ++i) values.push_back(Variant(i));
  set.append(values);
  set.first();
  std::string packet = testing::text(writePacket(set));
  EXPECT_NE(packet.find(R"(<FIELD attrname="单号" fieldtype="i4"/>)"), std::string::npos);
  EXPECT_NE(packet.find(R"(attrname="Total_Qty_2" fieldname="Total Qty")"), std::string::npos);
  EXPECT_NE(packet.find(R"(attrname="Total_Qty" fieldtype)"), std::string::npos);
  EXPECT_NE(packet.find(R"(attrname="_1st" fieldname="1st")"), std::string::npos);
  EXPECT_NE(packet.find(R"(attrname="ID_2" fieldname="ID")"), std::string::npos);
  EXPECT_NE(packet.find(R"(attrname="RowState_2" fieldname="RowState")"), std::string::npos);
  EXPECT_NE(packet.find(R"(attrname="_" fieldname="")"), std::string::npos);
  EXPECT_NE(packet.find(R"(attrname="a_b" fieldname="a:b")"), std::string::npos);
  EXPECT_NE(packet.find(R"(attrname="xmlns_2" fieldname="xmlns")"), std::string::npos);

  // Reading must restore every original name from fieldname and keep each value in its column.
  PacketContents read = testing::readText(packet);
  for (size_t i = 0; i < defs.size(); ++i) {
    EXPECT_EQ(read.data.fieldDefs()[i].name, defs[i].name);
    EXPECT_EQ(read.data.valueAt(0, i), Variant(static_cast<int>(i))) << defs[i].name;
  }
}

}  // namespace
}  // namespace quill::packet
