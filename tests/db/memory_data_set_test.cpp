/*
 * Tests an in-memory table of typed fields: lookup of fields by name without regard to case, a
 * cursor moved by first, next and moveTo, conversion of assigned values to each field's type, row
 * deletion, row states, and adding fields only once the rows are cleared. Each test starts from
 * the same three rows built by the fixture, with the cursor on the first row.
 */
#include "db/memory_data_set.h"

#include <gtest/gtest.h>

#include "core/error.h"

namespace quill::db {
namespace {

// Builds a field definition; size defaults to 0, as the integer and BCD fields below are built.
FieldDef field(const char* name, FieldType type, int size = 0) {
  FieldDef def;
  def.name = name;
  def.type = type;
  def.size = size;
  return def;
}

class MemoryDataSetTest : public ::testing::Test {
 protected:
  // The second row gets only two of three values and the third puts a double into the BCD field;
  // the tests rely on both: the missing Price reads as Null and the double stays a double.
  // Decimal{125, 1} is 12.5, read as Decimal{325, 2} is 3.25 below.
  MemoryDataSetTest()
      : set_({field("ID", FieldType::ftInteger), field("Name", FieldType::ftString, 20),
              field("Price", FieldType::ftBCD)}) {
    set_.append({Variant(1), Variant("one"), Variant::decimal(Decimal{125, 1})});
    set_.append({Variant(2), Variant("two")});
    set_.append({Variant(3), Variant("three"), Variant(2.5)});
    set_.first();
  }

  // Walks the whole set from the first row, so it leaves the cursor past the end; callers check
  // eof and recNo afterwards on that basis.
  std::vector<int> ids() {
    std::vector<int> out;
    for (set_.first(); !set_.eof(); set_.next()) out.push_back(set_.value(0).toInt32());
    return out;
  }

  MemoryDataSet set_;
};

TEST_F(MemoryDataSetTest, FieldsAreFoundWithoutRegardToCase) {
  // findField returns an optional index, while fieldIndex throws a QuillError that names the
  // field.
  EXPECT_EQ(set_.findField("name"), 1u);
  EXPECT_EQ(set_.findField("PRICE"), 2u);
  EXPECT_FALSE(set_.findField("Nope").has_value());
  try {
    set_.fieldIndex("Nope");
    FAIL() << "no error";
  } catch (const QuillError& e) {
    EXPECT_STREQ(e.what(), "Field 'Nope' not found");
  }
  EXPECT_EQ(set_.fieldByName("nAmE"), Variant("one"));
}

// With three rows, the past-the-end position is recNo 3 and next does not move beyond it;
// moveTo(3) is allowed but reading a value there throws, and moveTo(4) throws at once.
TEST_F(MemoryDataSetTest, ForwardAndRandomAccess) {
  EXPECT_EQ(ids(), (std::vector<int>{1, 2, 3}));
  EXPECT_TRUE(set_.eof());
  set_.next();  // stays past the end
  EXPECT_EQ(set_.recNo(), 3u);
  set_.moveTo(1);
  EXPECT_EQ(set_.value(1), Variant("two"));
  EXPECT_TRUE(set_.value(2).isNull());  // missing trailing values are Null
  EXPECT_EQ(set_.valueAt(2, 1), Variant("three"));
  EXPECT_THROW(set_.moveTo(4), QuillError);
  set_.moveTo(3);
  EXPECT_THROW(set_.value(0), QuillError);
}

// Assigned values are converted to the field's type: "42" becomes integer 42, "3.25" becomes
// Decimal{325, 2}, integer 7 in the string field reads back as "7"; a value that cannot convert
// throws and leaves the old value.
TEST_F(MemoryDataSetTest, ValuesAreKeptInTheirFieldsType) {
  set_.moveTo(1);
  set_.setValue("ID", Variant("42"));
  EXPECT_EQ(set_.value(0), Variant(42));
  set_.setValue(2, Variant("3.25"));
  EXPECT_EQ(set_.value(2).type(), VarType::Decimal);
  EXPECT_EQ(set_.value(2).rawDecimal(), (Decimal{325, 2}));
  // A component may deliver decimals as doubles; they stay doubles.
  EXPECT_EQ(set_.valueAt(2, 2), Variant(2.5));
  set_.setValue(1, Variant(7));
  EXPECT_EQ(set_.value(1), Variant("7"));
  EXPECT_THROW(set_.setValue(0, Variant("abc")), QuillError);
  EXPECT_EQ(set_.value(0), Variant(42));  // a failed edit changes nothing
  set_.setValue(0, Variant());            // Empty is kept (unchanged in a delta)
  EXPECT_TRUE(set_.value(0).isEmpty());
}

// Deleting row 1 (id 2) makes id 3 current; deleting that leaves the cursor at eof, where a
// further delete throws, and only id 1 remains.
TEST_F(MemoryDataSetTest, DeleteMakesTheNextRowCurrent) {
  set_.moveTo(1);
  set_.deleteRow();
  EXPECT_EQ(set_.value(0), Variant(3));
  set_.deleteRow();
  EXPECT_TRUE(set_.eof());
  EXPECT_THROW(set_.deleteRow(), QuillError);
  EXPECT_EQ(ids(), (std::vector<int>{1}));
}

TEST_F(MemoryDataSetTest, RowStatesAndNullRows) {
  // The null row is added after the three rows, at index 3, becomes current and has every value
  // Null.
  set_.appendNullRow(RowState::rsInserted);
  EXPECT_EQ(set_.recNo(), 3u);
  EXPECT_EQ(set_.rowState(), RowState::rsInserted);
  EXPECT_TRUE(set_.value(1).isNull());
  set_.setRowState(RowState::rsDeleted);
  EXPECT_EQ(set_.rowStateAt(3), RowState::rsDeleted);
  EXPECT_EQ(set_.rowStateAt(0), RowState::rsUnmodified);
}

TEST_F(MemoryDataSetTest, FieldsOnlyWhileEmpty) {
  // With rows present, adding a field throws, and so does a row with four values for three fields;
  // after clearRows the new field gets index 3.
  EXPECT_THROW(set_.addField(field("X", FieldType::ftInteger)), QuillError);
  EXPECT_THROW(set_.append({Variant(1), Variant(2), Variant(3), Variant(4)}), QuillError);
  set_.clearRows();
  EXPECT_TRUE(set_.eof());
  EXPECT_EQ(set_.addField(field("X", FieldType::ftInteger)), 3u);
}

}  // namespace
}  // namespace quill::db
