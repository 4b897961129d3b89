// The four read forms of the bill request on a decoded table.

#include "packet/read_forms.h"

#include <gtest/gtest.h>

#include "core/error.h"
#include "packet_test_util.h"

namespace quill::packet {
namespace {

// The fixture's table comes from a packet with six typed fields and three rows: a full first row,
// an empty ROW whose every field is NULL, and a third row where Number holds non-numeric text and
// Total is 1.5. Reads without a move see the first row.
class ReadFormsTest : public ::testing::Test {
 protected:
  ReadFormsTest()
      : table_(testing::readText(
                   R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?><DATAPACKET Version="2.0">)"
                   R"(<METADATA><FIELDS><FIELD attrname="VchCode" fieldtype="i4"/>)"
                   R"(<FIELD attrname="Number" fieldtype="string" WIDTH="20"/>)"
                   R"(<FIELD attrname="Total" fieldtype="fixed" WIDTH="18" DECIMALS="4"/>)"
                   R"(<FIELD attrname="ifout" fieldtype="boolean"/>)"
                   R"(<FIELD attrname="Date" fieldtype="dateTime"/>)"
                   R"(<FIELD attrname="Price" fieldtype="r8"/>)"
                   R"(</FIELDS><PARAMS/></METADATA><ROWDATA>)"
                   R"(<ROW VchCode="12" Number="XS-001" Total="12.5" ifout="TRUE" Date="20240131" Price="2.5"/>)"
                   R"(<ROW/>)"
                   R"(<ROW Number="abc" Total="1.5"/>)"
                   R"(</ROWDATA></DATAPACKET>)")
                   .data) {}

  db::MemoryDataSet table_;
};

TEST_F(ReadFormsTest, ValuesByNameInAnyCase) {
  EXPECT_EQ(readInteger(table_, "vchcode"), 12);
  EXPECT_EQ(readText(table_, "NUMBER"), "XS-001");
  EXPECT_EQ(readNumber(table_, "total"), 12.5);
  EXPECT_TRUE(readBoolean(table_, "IfOut"));
  // The dateTime value stored as 20240131 reads back as text in year-month-day form with dashes.
  EXPECT_EQ(readText(table_, "date"), "2024-01-31");
  EXPECT_EQ(readText(table_, "Total"), "12.5");
  EXPECT_EQ(readInteger(table_, "Price"), 2);  // halves round to even
}

// next() moves to the empty second row, so each reader shows what it returns for NULL.
TEST_F(ReadFormsTest, NullReadsAsZeroEmptyOrFalse) {
  table_.next();
  EXPECT_EQ(readInteger(table_, "VchCode"), 0);
  EXPECT_EQ(readText(table_, "Number"), "");
  EXPECT_EQ(readNumber(table_, "Total"), 0.0);
  EXPECT_FALSE(readBoolean(table_, "ifout"));
}

TEST_F(ReadFormsTest, AMissingFieldIsNotNull) {
  table_.next();  // a row of NULLs still knows its fields
  EXPECT_TRUE(hasField(table_, "number"));
  EXPECT_FALSE(hasField(table_, "Nope"));
  // The unary plus turns each captureless lambda into a plain function pointer, so the braced list
  // has one element type and the loop can run all four readers.
  for (auto read : {+[](const db::MemoryDataSet& t) { readInteger(t, "Nope"); },
                    +[](const db::MemoryDataSet& t) { readText(t, "Nope"); },
                    +[](const db::MemoryDataSet& t) { readNumber(t, "Nope"); },
                    +[](const db::MemoryDataSet& t) { readBoolean(t, "Nope"); }}) {
    try {
      read(table_);
      // ADD_FAILURE records the failure without leaving the test, so the remaining readers are
      // still checked.
      ADD_FAILURE() << "no error";
    } catch (const QuillError& e) {
      EXPECT_STREQ(e.what(), "Field 'Nope' not found");
    }
  }
}

TEST_F(ReadFormsTest, AValueThatDoesNotConvertNamesTheField) {
  // Row index 2 is the third row, where Number is "abc".
  table_.moveTo(2);
  try {
    readInteger(table_, "number");
    FAIL() << "no error";
  } catch (const QuillError& e) {
    // The message is matched by substring, so extra text after the field name does not fail the
    // check.
    EXPECT_NE(std::string(e.what()).find("Field 'number' cannot be read as an integer"), std::string::npos)
        << e.what();
  }
  // Total 1.5 reads as 2, which agrees with the even rounding seen for Price 2.5.
  EXPECT_EQ(readInteger(table_, "Total"), 2);
}

TEST_F(ReadFormsTest, AnEmptyTableHasNoCurrentRow) {
  // Moving to rowCount() leaves the cursor past the last row, and a known field and an unknown
  // field both throw.
  table_.moveTo(table_.rowCount());
  EXPECT_THROW(readInteger(table_, "VchCode"), QuillError);
  EXPECT_THROW(readInteger(table_, "Nope"), QuillError);
}

}  // namespace
}  // namespace quill::packet
