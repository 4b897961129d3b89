/*
 * Tests billBatch and billKindOf. billBatch turns a Bill (header, rows and optional unique-code
 * and colour/size tables) plus save options into one T-SQL batch of CR LF lines. billKindOf picks
 * the bill kind from the voucher type. Most tests split the batch with linesOf and check lines by
 * index. Every batch shown begins with three declare lines and ends by selecting @vchcode, so an
 * added or dropped line moves every later index. The options are three flags. In these tests
 * {true, false, true} saves an order as new, and {false, true, true} leaves out the virtual-stock
 * calls.
 */
#include "sql/generated_bill.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/error.h"

namespace quill::sql {
namespace {

// Splits on CR LF. If text is left over with no CR LF after it, the test fails and that text is
// dropped. Empty text gives no lines.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find("\r\n", start);
    EXPECT_NE(end, std::string::npos) << "every line ends in CR LF";
    if (end == std::string::npos) break;
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

// rfind starting at position 0 matches only at the start of s.
bool startsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

TEST(BillBatchTest, KindFollowsVoucherType) {
  // Order types 211 and 214 sit on either side of the ordinary type 212, so the order types form a
  // list, not a range.
  EXPECT_EQ(billKindOf(70), BillKind::StockCheck);
  for (int t : {7, 8, 211, 214, 221, 223}) EXPECT_EQ(billKindOf(t), BillKind::Order) << t;
  for (int t : {0, 6, 11, 45, 212, 218, 222}) EXPECT_EQ(billKindOf(t), BillKind::Ordinary) << t;
}

TEST(BillBatchTest, StockCheckOfAnExistingBill) {
  Bill bill;
  bill.header.vchCode = 15;
  bill.header.vchType = 70;
  bill.header.number = "PD-1";
  bill.header.ktypeid = "00001";
  bill.header.date = "2024-06-01";
  bill.header.inputNo = "admin";
  // The apostrophe checks that quotes are doubled in the output ('it''s').
  bill.header.comment = "it's";
  bill.header.etypeid = "00002";
  BillRow r;
  r.ktypeid = "00001";
  r.ptypeid = "P1";
  r.checkedNumber = 9;
  r.colorId = 3;
  r.sizeId = 2;
  r.stockQty = 10;
  r.date = "2024-06-01";
  r.retailPrice = 99;
  r.total = 450;
  r.costPrice = 50;
  bill.rows.push_back(r);
  // With an existing code of 15, the old DlyChecked detail is deleted first. The header is then
  // set with mode 'M' and code 15, and the detail row is inserted with @vchcode.
  std::string expected =
      "declare @vchcode int \r\n"
      "declare @nRet int \r\n"
      "declare @tmpDlyOrder int \r\n"
      " Exec @nRet=FZDeleteDly  'DlyChecked',15\r\n"
      " if (@nRet<0 or @@error<>0) RAISERROR('删除原单据明细失败！单据无法保存！', 16, 1) \r\n"
      " Exec @vchcode=FZPDNdxSet \r\n"
      "  'M',    'PD-1',   '00001',   '2024-06-01',      1 ,       'admin',   'it''s',      15 ,    '',     "
      "'',     '00002',    '',   '',   '',    '',     '' \r\n"
      " if (@vchcode<0 or @@error<>0) RAISERROR('更新单据表头信息失败！单据无法保存！', 16, 1) \r\n"
      "insert Into DlyChecked(   vchcode, KTypeID,PTypeID,CostMode,   CheckedNumber,Tag,colorid,sizeid,StockQty,"
      "[date],retailprice,   total,costprice,OrderId,CustValue1,CustValue2,CustValue3,CustValue4,CustValue5,"
      "CustValue6) values(   @vchcode,  '00001',     'P1',     0,       9,        0,         3,       2,       "
      "10,    '2024-06-01',     99,   450,        50,         0, '', '',   '',  '', '', '' ) \r\n"
      " if @@error<>0 RAISERROR('插入单据明细失败！单据无法保存！', 16, 1) \r\n"
      " select @vchcode as VchCode \r\n";
  EXPECT_EQ(billBatch(bill, {}), expected);
  // A new bill: no deletion, mode letter A, code 0.
  bill.header.vchCode = 0;
  // With code 0 the deletion line is missing, so the header call moves up to line index 3.
  std::vector<std::string> lines = linesOf(billBatch(bill, {}));
  EXPECT_EQ(lines[3], " Exec @vchcode=FZPDNdxSet ");
  EXPECT_TRUE(startsWith(lines[4], "  'A',")) << lines[4];
  // Stock checks ignore the save mode.
  EXPECT_EQ(billBatch(bill, {false, true, true}), billBatch(bill, {true, false, true}));
}

// One order row with rowId 4 and three colour/size records keyed to it, sizes 1 to 3, each with
// qty equal to its size. A fourth record is keyed 9, which matches no row, so only three records
// should be written.
Bill orderWithThreeSizes() {
  Bill bill;
  bill.header.vchCode = 88;
  bill.header.vchType = 7;
  bill.header.date = "2024-06-02";
  bill.header.subscription = 12.5;
  BillRow r;
  r.rowId = 4;
  r.ptypeid = "P1";
  r.qty = 1;
  bill.rows.push_back(r);
  // emplace makes the colour/size table present but empty. An absent table is a separate case for
  // billBatch.
  bill.colorSize.emplace();
  for (int size : {1, 2, 3}) {
    ColorSizeRecord c;
    c.rowKey = 4;
    c.sizeId = size;
    c.colorId = 5;
    c.qty = size;
    bill.colorSize->push_back(c);
  }
  ColorSizeRecord other;
  other.rowKey = 9;  // belongs to no row
  bill.colorSize->push_back(other);
  return bill;
}

TEST(BillBatchTest, OrderUpdatePathMovesVirtualStockAroundTheRows) {
  std::vector<std::string> lines = linesOf(billBatch(orderWithThreeSizes(), {false, false, true}));
  // 23 lines in all. There are 3 declares, then 5 lines for the stock call, the deletion, their
  // checks and the header procedure name. Then come 2 lines of arguments and check, 3 for the row
  // insert ending with the identity capture, and 6 for the three records with their checks; the
  // record keyed 9 adds none. Then 3 lines for the stock call and qty update, and the final
  // select.
  ASSERT_EQ(lines.size(), 3u + 5 + 2 + 3 + 6 + 3 + 1);
  EXPECT_EQ(lines[3], " Exec @nRet=FZModifyVirtualGoods 'DlyOrder',7,88,0,'',2");
  EXPECT_EQ(lines[4], " if (@nRet<0 or @@error<>0)  RAISERROR('虚拟库存扣减失败！单据无法保存！', 16, 1)");
  EXPECT_EQ(lines[5], " Exec @nRet=FZDeleteDly  'bakdlyorderdetail',88");
  EXPECT_EQ(lines[7], " Exec @vchcode=FZUpdateOrderBill ");
  EXPECT_TRUE(startsWith(lines[8], "    88,    '2024-06-02',   '',      7,")) << lines[8];
  // The header's subscription 12.5 is written in general number form near the end of the argument
  // list.
  EXPECT_TRUE(lines[8].find(",0,12.5  ") != std::string::npos) << lines[8];
  EXPECT_TRUE(startsWith(lines[10], "insert into [dbo].[bakdlyOrder] ")) << lines[10];
  EXPECT_EQ(lines[12], "set @tmpDlyOrder = @@identity ");
  // Each record is tied to the row just inserted through @tmpDlyOrder, followed by size, colour
  // and qty (1 and 3 here).
  EXPECT_TRUE(lines[13].find("values ( @tmpDlyOrder,  1,   5,  1 ,") != std::string::npos) << lines[13];
  EXPECT_TRUE(lines[17].find("values ( @tmpDlyOrder,  3,   5,  3 ,") != std::string::npos) << lines[17];
  EXPECT_EQ(lines[19], " Exec @nRet=FZModifyVirtualGoods 'DlyOrder',7,@vchcode,1,'',2");
  EXPECT_TRUE(startsWith(lines[21], " update bakdlyorder set qty = b.qty")) << lines[21];
  EXPECT_EQ(lines[22], " select @vchcode as VchCode ");
}

TEST(BillBatchTest, SettledOrderHasNoVirtualStockLines) {
  // With the second flag set, neither stock call is written, but the qty update still runs.
  std::string text = billBatch(orderWithThreeSizes(), {false, true, true});
  EXPECT_EQ(text.find("FZModifyVirtualGoods"), std::string::npos);
  EXPECT_NE(text.find("update bakdlyorder set qty"), std::string::npos);
  // Saving a new order writes neither the removal nor the deletion.
  text = billBatch(orderWithThreeSizes(), {true, false, true});
  EXPECT_EQ(text.find("FZDeleteDly"), std::string::npos);
  EXPECT_NE(text.find(" Exec @vchcode=FZInsertOrderBill "), std::string::npos);
  // A new order still gets the final stock call on @vchcode with flag 1.
  EXPECT_NE(text.find(",@vchcode,1,'',2"), std::string::npos);
}

// An ordinary bill of type 212 with ifaudit -1 and draft 7. It has one row (rowId 1, phRows 3,
// usedType "2"), two unique codes for row 1, and three colour/size records of qty 1.
Bill ordinaryBill() {
  Bill bill;
  bill.header.vchType = 212;
  bill.header.ifaudit = -1;
  bill.header.draft = 7;
  BillRow r;
  r.rowId = 1;
  r.ptypeid = "P1";
  r.usedType = "2";
  r.phRows = 3;
  bill.rows.push_back(r);
  bill.uniqueCodes.emplace();
  // Aggregate initialisation fills the unique-code record's members in declaration order.
  bill.uniqueCodes->push_back({1, "P1", 2, 5, "U1"});
  bill.uniqueCodes->push_back({1, "P1", 3, 5, "U2"});
  bill.colorSize.emplace();
  for (int size : {1, 2, 3}) {
    ColorSizeRecord c;
    c.rowKey = 1;
    c.sizeId = size;
    c.colorId = 5;
    c.qty = 1;
    bill.colorSize->push_back(c);
  }
  return bill;
}

TEST(BillBatchTest, OrdinaryBillLines) {
  std::vector<std::string> lines = linesOf(billBatch(ordinaryBill(), {}));
  // Here ifaudit is -1 and the header code is 0, so the batch first clears the auditingBill entry
  // for code 0.
  EXPECT_EQ(lines[3], "delete from auditingBill where ifaudit=-1 and billindextype=1 and vchcode =0");
  EXPECT_EQ(lines[4], " Exec @vchcode=FZInsertDlyNdxExpand ");
  EXPECT_EQ(lines[7], " delete ptypeuniquecode where vchcode = @vchcode or vchcode not in (select vchcode from dlyndx)");
  EXPECT_EQ(lines[10], "set @tmpDlyOrder = @@identity ");
  // Two unique codes, then three colour/size records, each with its check.
  EXPECT_TRUE(lines[11].find("values ( @vchcode,@tmpDlyOrder,   'P1',   2,  5,              'U1') ") !=
              std::string::npos) << lines[11];
  EXPECT_TRUE(startsWith(lines[13], " insert into [dbo].[ptypeUniqueCode]")) << lines[13];
  // The row insert ends with phRows 3, @vchcode and the row's usedType '2'.
  EXPECT_TRUE(lines[15].find(",3,@vchcode,'2') ") != std::string::npos) << lines[15];
  EXPECT_TRUE(startsWith(lines[19], " insert into [dbo].[BakDlyDetaiL]")) << lines[19];
  // Ordinary bills pass the table 'bakdly' and the final argument 1, where orders pass 'DlyOrder'
  // and 2.
  EXPECT_EQ(lines[21], " Exec @nRet=FZModifyVirtualGoods 'bakdly',212,@vchcode,1,'',1");
  EXPECT_TRUE(startsWith(lines[23], " update bakdly set qty = b.qty")) << lines[23];
  // draft 7 with type 212 adds this unit refresh. It reads dlydata of the stored code, which is 0
  // for this new bill.
  EXPECT_EQ(lines[24],
            " update bakdly set singleunit = b.singleunit ,unitrate = b.unitrate from (select singleunit,"
            "unitrate,ptypeid,phrows from dlydata where vchcode= 0 and usedtype = 1) as b where "
            "bakdly.vchcode = @vchcode and  bakdly.ptypeid = b.ptypeid  and bakdly.phrows = b.phrows");
  EXPECT_EQ(lines[25], " select @vchcode as VchCode ");
}

TEST(BillBatchTest, OrdinaryUpdateAndTheUnitRefreshRule) {
  Bill bill = ordinaryBill();
  bill.header.vchCode = 120;
  bill.header.vchType = 11;
  bill.header.ifaudit = 0;
  std::vector<std::string> lines = linesOf(billBatch(bill, {false, false, true}));
  // The update path removes virtual stock for the stored code 120 before deleting the old detail.
  EXPECT_EQ(lines[3], " Exec @nRet=FZModifyVirtualGoods 'bakdly',11,120,0,'',1");
  EXPECT_EQ(lines[5], " Exec @nRet=FZDeleteDly  'bakdly',120");
  EXPECT_EQ(lines[7], " Exec @vchcode=FZUpdateDlyNdxExpand ");
  // draft 7 refreshes units only for voucher types 212 and 218.
  EXPECT_EQ(billBatch(bill, {}).find("update bakdly set singleunit"), std::string::npos);
  bill.header.vchType = 218;
  // At type 218 the refresh reads dlydata of the stored code 120.
  EXPECT_NE(billBatch(bill, {}).find("dlydata where vchcode= 120 and"), std::string::npos);
  bill.header.draft = 1;
  // Any draft value other than 7 drops the refresh here, even for type 218.
  EXPECT_EQ(billBatch(bill, {}).find("update bakdly set singleunit"), std::string::npos);
}

TEST(BillBatchTest, ColorSizeTableAbsentWritesNoColorSizeLines) {
  Bill bill = ordinaryBill();
  // With no colour/size table, no colour/size lines are written, but unique codes still are.
  bill.colorSize.reset();
  std::string text = billBatch(bill, {});
  EXPECT_EQ(text.find("BakDlyDetaiL"), std::string::npos);
  EXPECT_NE(text.find("ptypeUniqueCode"), std::string::npos);
}

TEST(BillBatchTest, TablesTheKindNeedsMustBePresent) {
  Bill ordinary = ordinaryBill();
  ordinary.uniqueCodes.reset();
  // An ordinary bill with rows needs the unique-code table and an order needs the colour/size
  // table; a missing table throws QuillError.
  EXPECT_THROW(billBatch(ordinary, {}), QuillError);
  Bill order = orderWithThreeSizes();
  order.colorSize.reset();
  EXPECT_THROW(billBatch(order, {}), QuillError);
  // Without rows neither table is needed.
  order.rows.clear();
  EXPECT_NO_THROW(billBatch(order, {}));
}

}  // namespace
}  // namespace quill::sql
