// The bill batch as a whole text: every kind, the process-mode and save-type
// paths, rows with several colour/size and unique-code records, absent and
// malformed tables, and fields that a path reads but its table lacks.

#include "bills/bill_batch.h"

#include <gtest/gtest.h>

#include <optional>

#include "core/encoding.h"
#include "core/error.h"
#include "tests/bills/bill_packets.h"
#include "tests/bills/expected_batches.h"

namespace quill::bills {
namespace {

using namespace quill::bills::testing;

// Process-mode and save-type numbers as buildBillBatch takes them; the stock-check test also
// passes mode 7, which none of these names.
constexpr int32_t kPmSaveAs = 1, kPmUpdate = 3;
constexpr int32_t kStDraft = 0, kStAuditing = 2, kStDPCheck = 3;

// The value rule of the expected texts: a text is the record's prefix and the
// field's name in lower case; an integer is the sum of the name's lower-case
// letters modulo 997 plus 1000 times the record's number; a number is that
// integer plus 0.25; a boolean is whether the integer is odd.
Values ruleValues(const std::vector<FieldDecl>& fields, const std::string& prefix, int n,
                  const Values& overrides) {
  Values values;
  for (const FieldDecl& f : fields) {
    // Lower-casing first makes the value independent of how a field list spells the name, so
    // "VCHCODE" gets the same value as "vchcode".
    std::string name = TableBuilder::lower(f.name);
    int sum = 0;
    for (char c : name) sum += static_cast<unsigned char>(c);
    // For "RowId" in record 1: "rowid" sums to 114+111+119+105+100 = 549, so the integer is 549 +
    // 1000 = 1549, a number field would get 1549.25 and a boolean true.
    int32_t integer = sum % 997 + 1000 * n;
    Variant v;
    if (f.type == kText) v = Variant(prefix + name);
    if (f.type == kInt) v = Variant(integer);
    if (f.type == kNum) v = Variant(integer + 0.25);
    if (f.type == kBool) v = Variant(integer % 2 == 1);
    values.emplace_back(f.name, v);
  }
  // Overrides are appended rather than replaced, so a name can occur twice; TableBuilder::add sets
  // them in order and drops any override naming a field the table lacks.
  for (const auto& o : overrides) values.push_back(o);  // later values win
  return values;
}

// "r1-" and the like (append() keeps g++ 12 quiet at -O3).
std::string prefix(char table, int n) {
  std::string p(1, table);
  p.append(std::to_string(n)).append("-");
  return p;
}

// Aggregate order is vchCode, vchType, draft, ifaudit, rows, colorSize, uniqueCodes. {15, 70} is
// VchCode 15 of VchType 70 as draft 1 with two rows and both linked tables, while {0, 8, 1, 0, 0,
// false, false} has no rows and neither linked table.
struct Bill {
  int32_t vchCode = 0;
  int32_t vchType = 0;
  int32_t draft = 1;
  int32_t ifaudit = 0;
  int rows = 2;
  bool colorSize = true;
  bool uniqueCodes = true;
};

TableBuilder headerTable(const Bill& b) {
  TableBuilder t(headerFields());
  // The overrides put a quote, a very large, a very small, an inexact (0.1 + 0.2) and a negative
  // number into the header, so the expected texts pin how each is written. "comment" reaches the
  // field "Comment" because names match without regard to case.
  t.add(ruleValues(headerFields(), "h-", 0,
                   {{"BillType", Variant(3)}, {"comment", Variant("O'Brien's")}, {"preferential", Variant(1e20)},
                    {"BackMoney", Variant(1e-6)}, {"Subscription", Variant(0.1 + 0.2)},
                    {"zddiscount", Variant(-2.5)}, {"VchCode", Variant(b.vchCode)}, {"VchType", Variant(b.vchType)},
                    {"draft", Variant(b.draft)}, {"ifaudit", Variant(b.ifaudit)}}));
  return t;
}

TableBuilder rowTable(int count) {
  TableBuilder t(rowFields());
  for (int i = 1; i <= count; ++i)
    t.add(ruleValues(rowFields(), prefix('r', i), i, {{"RowId", Variant(10 * i)}}));
  return t;
}

// Three records for the row with RowId 10 and one for a RowId no row has,
// interleaved.
TableBuilder colorSizeTable() {
  TableBuilder t(colorSizeFields());
  // Records 1, 3 and 4 belong to RowId 10 and record 2 to 999; their rule numbers are 101 to 104,
  // so their values differ from every row's.
  const int rowKeys[] = {10, 999, 10, 10};
  for (int j = 1; j <= 4; ++j)
    t.add(ruleValues(colorSizeFields(), prefix('c', j), 100 + j,
                     {{"rowkey", Variant(rowKeys[j - 1])}}));
  return t;
}

TableBuilder uniqueCodeTable() {
  TableBuilder t(uniqueCodeFields());
  for (int j = 1; j <= 2; ++j)
    t.add(ruleValues(uniqueCodeFields(), prefix('u', j), 200 + j, {{"rowkey", Variant(10)}}));
  return t;
}

Variant ownerDataOf(const Bill& b) {
  TableBuilder header = headerTable(b), rows = rowTable(b.rows);
  // The optionals leave absent tables as null pointers. ownerData turns each builder into a packet
  // before returning, so the locals need not outlive the call.
  std::optional<TableBuilder> colorSize, uniqueCodes;
  if (b.colorSize) colorSize = colorSizeTable();
  if (b.uniqueCodes) uniqueCodes = uniqueCodeTable();
  return ownerData(&header, &rows, colorSize ? &*colorSize : nullptr, uniqueCodes ? &*uniqueCodes : nullptr);
}

// The batch's lines; every line must end with CR LF.
std::vector<std::string> batchLines(const Variant& owner, int32_t mode, int32_t saveType) {
  BillTables tables(owner);
  std::string text = buildBillBatch(tables, mode, saveType);
  std::vector<std::string> lines;
  size_t from = 0;
  while (from < text.size()) {
    // Text after the last CR LF fails this expectation and is left out of the lines.
    size_t end = text.find("\r\n", from);
    EXPECT_NE(end, std::string::npos) << "a line without CR LF at the end";
    if (end == std::string::npos) break;
    lines.push_back(text.substr(from, end - from));
    from = end + 2;
  }
  // The first CR or LF must open the first CR LF pair; a text with neither gives npos on both
  // sides.
  EXPECT_EQ(text.find_first_of("\r\n"), text.find("\r\n")) << "a bare CR or LF";
  return lines;
}

std::string buildError(const Variant& owner, int32_t mode = kPmSave, int32_t saveType = kStDraft) {
  try {
    // Reading the tables and building both sit inside the try, so an error from either is returned
    // as its message; "(built)" means no QuillError came.
    BillTables tables(owner);
    buildBillBatch(tables, mode, saveType);
  } catch (const QuillError& e) {
    return e.what();
  }
  return "(built)";
}

struct WholeCase {
  const char* name;
  Bill bill;
  int32_t mode;
  int32_t saveType;
  // Binds to one of the named expected line vectors, which outlive the case array.
  const std::vector<std::string>& expected;
};

TEST(BillBatchTest, WholeTextsOfEveryKindAndPath) {
  const WholeCase cases[] = {
      // Stock checks: a new bill has no deletion and the mode letter A.
      {"stock check, new", {0, 70}, kPmSave, kStDraft, kStockNew},
      {"stock check, existing", {15, 70}, kPmUpdate, kStSettled, kStockExisting},
      // Orders: pmSave never deletes or takes out of virtual stock.
      {"order, pmSave", {88, 7}, kPmSave, kStDraft, kOrderSave},
      {"order, update of code 0, no rows", {0, 8, 1, 0, 0, false, false}, kPmUpdate, kStDraft, kOrderUpdateNew},
      {"order, update of 88", {88, 7}, kPmUpdate, kStDraft, kOrderUpdate},
      {"order, pmSaveAs posted", {88, 221}, kPmSaveAs, kStSettled, kOrderSaveAsSettled},
      // Ordinary bills.
      {"ordinary, pmSave, ifaudit -1", {0, 11, 1, -1}, kPmSave, kStDraft, kOrdinarySaveAudit},
      {"ordinary, update of 120", {120, 11}, kPmUpdate, kStDraft, kOrdinaryUpdate},
      {"ordinary, draft 7 type 212 posted, no colour/size table", {120, 212, 7, 0, 2, false, true}, kPmUpdate,
       kStSettled, kOrdinaryUnitsNoColorSize},
      {"ordinary, draft 7 type 218, no rows", {0, 218, 7, 0, 0, false, false}, kPmSave, kStAuditing,
       kOrdinaryUnits218},
      {"ordinary, type 212 not draft 7", {0, 212, 1, 0, 0, false, false}, kPmSave, kStDPCheck,
       kOrdinary212NotDraft7},
      {"ordinary, draft 7 type 11", {0, 11, 7, 0, 0, false, false}, kPmSave, kStDraft, kOrdinaryDraft7Type11},
  };
  for (const WholeCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(batchLines(ownerDataOf(c.bill), c.mode, c.saveType), c.expected);
  }
}

TEST(BillBatchTest, StockChecksIgnoreModeSaveTypeAndTheLinkedTables) {
  // Mode 7 and every save type are tried: a stock check's text must not change with either.
  for (int32_t mode : {kPmSave, kPmSaveAs, kPmUpdate, 7}) {
    for (int32_t saveType : {kStDraft, kStSettled, kStAuditing, kStDPCheck}) {
      SCOPED_TRACE(std::to_string(mode) + "/" + std::to_string(saveType));
      EXPECT_EQ(batchLines(ownerDataOf({15, 70}), mode, saveType), kStockExisting);
    }
  }
  TableBuilder header = headerTable({15, 70}), rows = rowTable(2);
  // Tables 2 and 3 absent, malformed, or not even in the array.
  EXPECT_EQ(batchLines(ownerData(&header, &rows, nullptr, nullptr), kPmUpdate, kStSettled), kStockExisting);
  Variant malformed = ownerData(&header, &rows, nullptr, nullptr);
  // Element 2 becomes a string that is not a packet and element 3 an integer. A stock check still
  // builds, so it never reads them.
  malformed.rawArray()[2] = Variant("<not a packet");
  malformed.rawArray()[3] = Variant(7);
  EXPECT_EQ(batchLines(malformed, kPmUpdate, kStSettled), kStockExisting);
  // An array of only the header and rows, two elements, still builds for a stock check.
  Variant shortArray(Variant::Array{header.packet(), rows.packet()});
  EXPECT_EQ(batchLines(shortArray, kPmUpdate, kStSettled), kStockExisting);
}

TEST(BillBatchTest, OnlyTheFirstHeaderRecordCounts) {
  Bill bill{120, 11};
  TableBuilder header = headerTable(bill), rows = rowTable(2), colorSize = colorSizeTable(),
               uniqueCodes = uniqueCodeTable();
  // The second record names another code, type and number, yet the expected text is that of the
  // first record alone; fields not given here are NULL.
  header.add({{"VchCode", Variant(5)}, {"VchType", Variant(70)}, {"number", Variant("second")}});
  EXPECT_EQ(batchLines(ownerData(&header, &rows, &colorSize, &uniqueCodes), kPmUpdate, kStDraft), kOrdinaryUpdate);
}

// Every text value is placed as the narrow code page holds it, so the whole
// batch already reads as it will after its trip through that code page.
TEST(BillBatchTest, TheBatchIsWhatTheNarrowCodePageHolds) {
  TableBuilder header(headerFields()), rows = rowTable(2), colorSize = colorSizeTable(),
               uniqueCodes(uniqueCodeFields());
  // Built here rather than by headerTable, so only VchType 11, an ordinary bill, and the texts
  // under test are overridden. The comment has a four-byte sequence after 备注 that is absent from
  // the expected '备注 ok'.
  header.add(ruleValues(headerFields(), "h-", 0,
                        {{"VchType", Variant(11)}, {"comment", Variant("备注\xF0\x9F\x98\x80 ok")},
                         {"summary", Variant("x\xE4\xB8")}}));
  // The record sets only rowkey and UniqueCode, and the leading three-byte sequence is gone from
  // the expected '唯一'.
  uniqueCodes.add({{"rowkey", Variant(10)}, {"UniqueCode", Variant("\xE0\xB8\x81唯一")}});
  Variant owner = ownerData(&header, &rows, &colorSize, &uniqueCodes);
  BillTables tables(owner);
  std::string batch = buildBillBatch(tables, kPmSave, kStDraft);
  // Passing the finished batch through the narrow code page must leave it unchanged, so nothing in
  // it is lost on that trip.
  EXPECT_EQ(throughNarrow(batch), batch);
  EXPECT_NE(batch.find("'备注 ok'"), std::string::npos);
  // The summary ends in an incomplete UTF-8 sequence, a lead byte with only one of its two
  // continuation bytes, and only the 'x' before it remains.
  EXPECT_NE(batch.find("'x'"), std::string::npos);
  EXPECT_NE(batch.find("'唯一'"), std::string::npos);
}

TEST(BillBatchTest, KindByVoucherType) {
  // These six types are orders and 70 is the stock check; every other type tried, including 0, a
  // negative and neighbours of those types, is ordinary.
  for (int32_t type : {7, 8, 211, 214, 221, 223}) EXPECT_EQ(billKindOf(type), BillKind::Order) << type;
  EXPECT_EQ(billKindOf(70), BillKind::StockCheck);
  for (int32_t type : {0, -7, 6, 9, 11, 69, 71, 212, 218, 222}) EXPECT_EQ(billKindOf(type), BillKind::Ordinary) << type;
}

TEST(BillBatchTest, AbsentOrMalformedTablesThatThePathNeeds) {
  TableBuilder orderHeader = headerTable({0, 7}), ordinaryHeader = headerTable({0, 11}), rows = rowTable(2),
               noRows = rowTable(0), colorSize = colorSizeTable(), uniqueCodes = uniqueCodeTable();
  // Each case leaves out a table the path needs: the header, the rows, colour/size for an order
  // with rows, and unique codes for an ordinary bill with rows.
  EXPECT_EQ(buildError(ownerData(nullptr, &rows, &colorSize, &uniqueCodes)), kNoHeaderText);
  EXPECT_EQ(buildError(ownerData(&orderHeader, nullptr, &colorSize, &uniqueCodes)), kNoRowsText);
  EXPECT_EQ(buildError(ownerData(&orderHeader, &rows, nullptr, &uniqueCodes)), kNoColorSizeText);
  EXPECT_EQ(buildError(ownerData(&ordinaryHeader, &rows, &colorSize, nullptr)), kNoUniqueCodesText);
  // A non-array OwnerData and a three-element array each give their own message.
  EXPECT_EQ(buildError(Variant(7)), kNotAnArrayText);
  EXPECT_EQ(buildError(Variant(Variant::Array{ordinaryHeader.packet(), rows.packet(), colorSize.packet()})),
            kArrayBoundsText);
  // Without rows nothing links to those tables, so they are not needed.
  EXPECT_EQ(buildError(ownerData(&orderHeader, &noRows, nullptr, nullptr)), "(built)");
  EXPECT_EQ(buildError(ownerData(&ordinaryHeader, &noRows, nullptr, nullptr)), "(built)");
  // An order bill never reads the unique codes.
  Variant owner = ownerData(&orderHeader, &rows, &colorSize, nullptr);
  // Element 3 is replaced with text that is not a packet, and the order path still builds.
  owner.rawArray()[3] = Variant("<broken");
  EXPECT_EQ(buildError(owner), "(built)");
  owner = ownerData(&ordinaryHeader, &rows, &colorSize, &uniqueCodes);
  owner.rawArray()[3] = Variant("<broken");
  // rfind at position 0 tests that the message starts with "Invalid data packet"; the full message
  // is printed on failure.
  EXPECT_EQ(buildError(owner).rfind("Invalid data packet", 0), 0u) << buildError(owner);
  // A header without records has no first record to read.
  TableBuilder emptyHeader(headerFields());
  // The header has all its fields but no record.
  EXPECT_EQ(buildError(ownerData(&emptyHeader, &rows, &colorSize, &uniqueCodes)), "No current row in the data set");
}

// One case: the table index and the field left out of it, and whether the expected result is the
// "Field 'X' not found" error or a built batch.
struct MissingField {
  const char* what;
  Bill bill;
  int32_t mode;
  int table;  // 0 header, 1 rows, 2 colour/size, 3 unique codes
  const char* field;
  bool read;  // whether the bill's path reads it
};

TEST(BillBatchTest, AFieldIsNeededOnlyWhereThePathReadsIt) {
  const MissingField cases[] = {
      {"stock-check header", {0, 70}, kPmSave, 0, "ToDate", true},
      {"stock-check row", {0, 70}, kPmSave, 1, "StockQty", true},
      {"stock checks have no RowId", {0, 70}, kPmSave, 1, "RowId", false},
      {"stock checks have no summary", {0, 70}, kPmSave, 0, "summary", false},
      {"order header", {0, 7}, kPmSave, 0, "Subscription", true},
      {"order row", {0, 7}, kPmSave, 1, "unit_int", true},
      {"order row's link", {0, 7}, kPmSave, 1, "RowId", true},
      {"order colour/size", {0, 7}, kPmSave, 2, "CostTotal", true},
      {"order colour/size link", {0, 7}, kPmSave, 2, "rowkey", true},
      {"orders have no SaleMoney in colour/size", {0, 7}, kPmSave, 2, "SaleMoney", false},
      {"orders have no opid", {0, 7}, kPmSave, 1, "opid", false},
      {"ordinary header", {0, 11}, kPmSave, 0, "BackMoney", true},
      {"ordinary header's BillType", {0, 11}, kPmSave, 0, "BillType", true},
      {"ordinary row", {0, 11}, kPmSave, 1, "opid", true},
      {"ordinary colour/size", {0, 11}, kPmSave, 2, "JoinCostTotal", true},
      {"ordinary unique code", {0, 11}, kPmSave, 3, "UniqueCode", true},
      {"ordinary bills have no Subscription", {0, 11}, kPmSave, 0, "Subscription", false},
      {"ordinary bills have no ToDate", {0, 11}, kPmSave, 0, "ToDate", false},
      {"ordinary rows have no CheckedNumber", {0, 11}, kPmSave, 1, "CheckedNumber", false},
  };
  for (const MissingField& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> leaveOut{c.field};
    auto without = [&](int table, const std::vector<FieldDecl>& fields) {
      // Only the case's own table leaves out the field; the other three keep every field.
      return TableBuilder(fields, table == c.table ? leaveOut : std::vector<std::string>{});
    };
    TableBuilder header = without(0, headerFields()), rows = without(1, rowFields()),
                 colorSize = without(2, colorSizeFields()), uniqueCodes = without(3, uniqueCodeFields());
    // Values for the left-out field are still passed, and TableBuilder::add drops them because the
    // set lacks that field; each table gets one record, linked by RowId and rowkey 10.
    header.add(ruleValues(headerFields(), "h-", 0,
                          {{"VchCode", Variant(c.bill.vchCode)}, {"VchType", Variant(c.bill.vchType)}}));
    rows.add(ruleValues(rowFields(), "r1-", 1, {{"RowId", Variant(10)}}));
    colorSize.add(ruleValues(colorSizeFields(), "c1-", 101, {{"rowkey", Variant(10)}}));
    uniqueCodes.add(ruleValues(uniqueCodeFields(), "u1-", 201, {{"rowkey", Variant(10)}}));
    // The save type is buildError's default, kStDraft.
    std::string error = buildError(ownerData(&header, &rows, &colorSize, &uniqueCodes), c.mode);
    if (c.read)
      EXPECT_EQ(error, std::string("Field '") + c.field + "' not found");
    else
      EXPECT_EQ(error, "(built)");
  }
}

}  // namespace
}  // namespace quill::bills
