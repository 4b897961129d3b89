// Bills saved through the wire protocol on the demo account set: every kind,
// the update path, virtual stock and quantity roll-ups, failing bills that
// leave nothing behind, and the client batch.

#include <gtest/gtest.h>

#include "bills/batch_runner.h"
#include "bills/bill_batch.h"
#include "db/driver.h"
#include "db/query.h"
#include "tests/bills/bill_server_fixture.h"

namespace quill::bills {
namespace {

using namespace quill::bills::testing;

constexpr int32_t kPmUpdate = 3;
constexpr int32_t kStDraft = 0;

struct Bill {
  TableBuilder header{headerFields()};
  TableBuilder rows{rowFields()};
  TableBuilder colorSize{colorSizeFields()};
  TableBuilder uniqueCodes{uniqueCodeFields()};
  bool withColorSize = true;

  Variant owner() const { return ownerData(&header, &rows, withColorSize ? &colorSize : nullptr, &uniqueCodes); }
};

// A header; fields not given are NULL (empty text, 0).
Values headerOf(int32_t vchCode, int32_t vchType, Values more = {}) {
  Values v{{"VchCode", Variant(vchCode)}, {"VchType", Variant(vchType)}, {"draft", Variant(1)},
           {"Date", Variant(kBillDate)},  {"ktypeid", Variant(kStore)},  {"etypeid", Variant(kEmployee)}};
  v.insert(v.end(), more.begin(), more.end());
  return v;
}

Values rowOf(int32_t rowId, const char* ptype, double qty, double price, int32_t color, Values more = {}) {
  Values v{{"RowId", Variant(rowId)},     {"ktypeid", Variant(kStore)},       {"ptypeid", Variant(ptype)},
           {"qty", Variant(qty)},         {"price", Variant(price)},          {"total", Variant(qty * price)},
           {"date", Variant(kBillDate)},  {"usedtype", Variant("1")},         {"colorid", Variant(color)},
           {"UnitRate", Variant(1.0)},    {"SingleUnit", Variant(1)},         {"PHRows", Variant(rowId)}};
  v.insert(v.end(), more.begin(), more.end());
  return v;
}

Values colorSizeOf(int32_t rowKey, int32_t color, int32_t size, double qty) {
  return {{"rowkey", Variant(rowKey)}, {"colorid", Variant(color)}, {"sizeid", Variant(size)},
          {"qty", Variant(qty)},       {"Total", Variant(qty * 10)}};
}

Values uniqueCodeOf(int32_t rowKey, const char* ptype, int32_t color, int32_t size, const char* code) {
  return {{"rowkey", Variant(rowKey)}, {"ptypeid", Variant(ptype)}, {"colorid", Variant(color)},
          {"sizeid", Variant(size)},   {"UniqueCode", Variant(code)}};
}

// A sale (type 11): a shirt in three sizes with one unique code, and a
// jacket without a colour/size breakdown.
Bill sale(int32_t vchCode = 0, Values header = {}) {
  Bill b;
  b.header.add(headerOf(vchCode, 11, std::move(header)));
  b.rows.add(rowOf(1, kShirt, 99, 80, 13, {{"comment", Variant("O'Brien's shirt")}}));
  b.rows.add(rowOf(2, kJacket, 4, 200, 2));
  b.colorSize.add(colorSizeOf(1, 13, 1, 1)).add(colorSizeOf(1, 13, 2, 2)).add(colorSizeOf(1, 13, 3, 3));
  b.uniqueCodes.add(uniqueCodeOf(1, kShirt, 13, 2, "UC-0001"));
  return b;
}

std::string virtualStockOf(int32_t code) {
  std::string sql = "select ktypeid, ptypeid, ColorId, SizeId, Qty from VirtualStockBill where vchcode = ";
  return sql.append(std::to_string(code)).append(" order by ptypeid, ColorId, SizeId");
}

using BillWireTest = BillServerTest;

TEST_F(BillWireTest, AnOrdinaryBillSavesItsRowsCodesBreakdownAndVirtualStock) {
  std::string stockBefore = value("select sum(Qty) from VirtualStocks");
  // Quotes in texts stay texts.
  const char* comment = "O'Brien's'); delete from dlyndx --";
  int32_t code = saved(kPmSave, kStDraft, sale(0, {{"comment", Variant(comment)}}).owner());
  ASSERT_GT(code, 0);
  std::string c = std::to_string(code);
  EXPECT_EQ(value("select VchType, Comment, draft from dlyndx where VchCode = " + c),
            std::string("11|") + comment + "|1");
  EXPECT_EQ(value("select count(*) from dlyndx where VchCode < " + c), "400");
  // The shirt's quantity is the sum of its breakdown; the jacket keeps its own.
  EXPECT_EQ(rows("select ptypeid, qty, total, comment, PHRows from bakdly where vchcode = " + c + " order by dlyorder"),
            (std::vector<std::string>{std::string(kShirt) + "|6.0000|7920.0000|O'Brien's shirt|1",
                                      std::string(kJacket) + "|4.0000|800.0000||2"}));
  EXPECT_EQ(rows("select d.ColorID, d.SizeId, d.Qty, d.Total, d.phrows, d.vchcode, d.usedtype from BakDlyDetaiL d"
                 " join bakdly b on b.dlyorder = d.DlyOrder where b.vchcode = " + c + " order by d.SizeId"),
            (std::vector<std::string>{"13|1|1.0000|10.0000|1|" + c + "|1", "13|2|2.0000|20.0000|1|" + c + "|1",
                                      "13|3|3.0000|30.0000|1|" + c + "|1"}));
  EXPECT_EQ(rows("select u.ptypeid, u.ColorID, u.SizeId, u.UniqueCode from ptypeUniqueCode u join bakdly b"
                 " on b.dlyorder = u.dlyorder and b.vchcode = u.vchcode where u.vchcode = " + c),
            (std::vector<std::string>{std::string(kShirt) + "|13|2|UC-0001"}));
  // A sale takes its quantities out of virtual stock.
  EXPECT_EQ(rows(virtualStockOf(code)),
            (std::vector<std::string>{std::string(kStore) + "|" + kShirt + "|13|1|-1.0000",
                                      std::string(kStore) + "|" + kShirt + "|13|2|-2.0000",
                                      std::string(kStore) + "|" + kShirt + "|13|3|-3.0000",
                                      std::string(kStore) + "|" + kJacket + "|2|0|-4.0000"}));
  EXPECT_EQ(std::stod(value("select sum(Qty) from VirtualStocks")), std::stod(stockBefore) - 10);

  // Saved again as an update: the old rows go, the old quantities leave
  // virtual stock and the new ones come in; the code stays.
  Bill changed = sale(code);
  changed.colorSize = TableBuilder(colorSizeFields());
  changed.colorSize.add(colorSizeOf(1, 13, 2, 5));
  changed.uniqueCodes = TableBuilder(uniqueCodeFields());
  EXPECT_EQ(saved(kPmUpdate, kStDraft, changed.owner()), code);
  EXPECT_EQ(rows("select ptypeid, qty from bakdly where vchcode = " + c + " order by dlyorder"),
            (std::vector<std::string>{std::string(kShirt) + "|5.0000", std::string(kJacket) + "|4.0000"}));
  EXPECT_EQ(value("select count(*) from BakDlyDetaiL where vchcode = " + c), "1");
  EXPECT_EQ(value("select count(*) from ptypeUniqueCode where vchcode = " + c), "0");
  EXPECT_EQ(rows(virtualStockOf(code)),
            (std::vector<std::string>{std::string(kStore) + "|" + kShirt + "|13|2|-5.0000",
                                      std::string(kStore) + "|" + kJacket + "|2|0|-4.0000"}));
  EXPECT_EQ(std::stod(value("select sum(Qty) from VirtualStocks")), std::stod(stockBefore) - 9);

  // Posted (stSettled): no virtual-stock statements, so the new bill has none.
  int32_t posted = saved(kPmSave, kStSettled, sale().owner());
  ASSERT_GT(posted, 0);
  EXPECT_TRUE(rows(virtualStockOf(posted)).empty());
  EXPECT_EQ(value("select count(*) from bakdly where vchcode = " + std::to_string(posted)), "2");
}

TEST_F(BillWireTest, AnOrderRollsUpItsQuantitiesAndReservesVirtualStock) {
  Bill order;
  order.header.add(headerOf(0, 7, {{"Subscription", Variant(12.5)}, {"summary", Variant("订金")}}));
  order.rows.add(rowOf(10, kShirt, 1, 80, 13));
  order.rows.add(rowOf(20, kJacket, 7, 200, 2));
  order.colorSize.add(colorSizeOf(10, 13, 1, 2)).add(colorSizeOf(99, 1, 1, 50)).add(colorSizeOf(10, 13, 3, 4));
  int32_t code = saved(kPmSave, kStDraft, order.owner());
  ASSERT_GT(code, 0);
  std::string c = std::to_string(code);
  EXPECT_EQ(value("select VchType, Summary, Subscription from dlyndx where VchCode = " + c), "7|订金|12.5000");
  EXPECT_EQ(rows("select ptypeid, qty from bakdlyOrder where vchcode = " + c + " order by dlyorder"),
            (std::vector<std::string>{std::string(kShirt) + "|6.0000", std::string(kJacket) + "|7.0000"}));
  EXPECT_EQ(rows("select d.SizeId, d.Qty, d.Total from bakdlyOrderDetaiL d join bakdlyOrder b on b.dlyorder ="
                 " d.DlyOrder where b.vchcode = " + c + " order by d.SizeId"),
            (std::vector<std::string>{"1|2.0000|20.0000", "3|4.0000|40.0000"}));
  EXPECT_EQ(rows(virtualStockOf(code)),
            (std::vector<std::string>{std::string(kStore) + "|" + kShirt + "|13|1|-2.0000",
                                      std::string(kStore) + "|" + kShirt + "|13|3|-4.0000",
                                      std::string(kStore) + "|" + kJacket + "|2|0|-7.0000"}));

  // Updated as posted: the rows are replaced, virtual stock is left alone.
  Bill changed;
  changed.header.add(headerOf(code, 7));
  changed.rows.add(rowOf(10, kShirt, 3, 80, 13));
  EXPECT_EQ(saved(kPmUpdate, kStSettled, changed.owner()), code);
  EXPECT_EQ(rows("select ptypeid, qty from bakdlyOrder where vchcode = " + c),
            (std::vector<std::string>{std::string(kShirt) + "|3.0000"}));
  EXPECT_EQ(rows(virtualStockOf(code)).size(), 3u);
}

TEST_F(BillWireTest, AStockCheckSavesAndReplacesItsRows) {
  Bill check;
  check.header.add(headerOf(0, 70, {{"comment", Variant("月末盘点")}}));
  for (int size = 1; size <= 2; ++size)
    check.rows.add({{"KTypeID", Variant(kStore)}, {"PTypeID", Variant(kShirt)}, {"colorid", Variant(13)},
                    {"sizeid", Variant(size)}, {"CheckedNumber", Variant(size + 0.5)}, {"StockQty", Variant(9.0)},
                    {"date", Variant(kBillDate)}});
  // The linked tables are not read for stock checks.
  Variant owner = ownerData(&check.header, &check.rows, nullptr, nullptr);
  int32_t code = saved(kPmSave, kStDraft, owner);
  ASSERT_GT(code, 0);
  std::string c = std::to_string(code);
  EXPECT_EQ(value("select VchType, Comment from dlyndx where VchCode = " + c), "70|月末盘点");
  EXPECT_EQ(rows("select PTypeID, sizeid, CheckedNumber, StockQty from DlyChecked where vchcode = " + c +
                 " order by sizeid"),
            (std::vector<std::string>{std::string(kShirt) + "|1|1.5000|9.0000", std::string(kShirt) + "|2|2.5000|9.0000"}));

  Bill again;
  again.header.add(headerOf(code, 70, {{"comment", Variant("复盘")}}));
  again.rows.add({{"KTypeID", Variant(kStore)}, {"PTypeID", Variant(kJacket)}, {"colorid", Variant(2)},
                  {"CheckedNumber", Variant(1.0)}, {"date", Variant(kBillDate)}});
  EXPECT_EQ(saved(kPmSave, kStDraft, ownerData(&again.header, &again.rows, nullptr, nullptr)), code);
  EXPECT_EQ(value("select Comment from dlyndx where VchCode = " + c), "复盘");
  EXPECT_EQ(rows("select PTypeID, CheckedNumber from DlyChecked where vchcode = " + c),
            (std::vector<std::string>{std::string(kJacket) + "|1.0000"}));
}

TEST_F(BillWireTest, AFailingBillLeavesNothingBehind) {
  int32_t first = saved(kPmSave, kStDraft, sale(0, {{"Number", Variant("XS-T-1")}}).owner());
  int32_t second = saved(kPmSave, kStDraft, sale(0, {{"Number", Variant("XS-T-2")}}).owner());
  ASSERT_GT(second, first);
  std::string before = billTableCounts();
  std::vector<std::string> secondRows = rows("select * from bakdly where vchcode = " + std::to_string(second));

  // A row the database refuses after the header was written: the whole bill
  // goes, with the database's own message.
  Bill overflow = sale(0, {{"Number", Variant("XS-T-3")}});
  overflow.rows.add(rowOf(3, kShirt, 1e20, 1, 13));
  rpc::CallResult r = save(kPmSave, kStDraft, overflow.owner());
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.description, "Arithmetic overflow error converting float to data type numeric.");
  EXPECT_EQ(r.source, "Quillfzs.QuillFzServer");
  EXPECT_EQ(billTableCounts(), before);
  EXPECT_EQ(value("select count(*) from dlyndx where Number = 'XS-T-3'"), "0");

  // An update whose header procedure returns a negative code (the number
  // belongs to another bill): the batch's own message; the old rows that
  // the batch had deleted are back.
  r = save(kPmUpdate, kStDraft, sale(second, {{"Number", Variant("XS-T-1")}}).owner());
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.description, kHeaderFailedText);
  EXPECT_EQ(billTableCounts(), before);
  EXPECT_EQ(rows("select * from bakdly where vchcode = " + std::to_string(second)), secondRows);

  // A field the bill's path reads is missing: nothing runs at all.
  Bill missing = sale();
  missing.rows = TableBuilder(rowFields(), {"opid"});
  missing.rows.add(rowOf(1, kShirt, 1, 80, 13));
  r = save(kPmSave, kStDraft, missing.owner());
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.description, "Field 'opid' not found");
  EXPECT_EQ(billTableCounts(), before);

  // The connection is fine afterwards.
  EXPECT_GT(saved(kPmSave, kStDraft, sale().owner()), second);
}

TEST_F(BillWireTest, WithoutAnOpenConnectionNothingRuns) {
  auto fresh = connect();
  std::string before = billTableCounts();
  rpc::CallResult r = save(kPmSave, kStDraft, sale().owner(), fresh.get());
  ASSERT_TRUE(r.ok) << r.description;
  EXPECT_EQ(r.values.at(0), Variant(-1001));
  EXPECT_TRUE(r.values.at(1).isEmpty());
  // The tables are read all the same.
  Bill missing = sale();
  missing.header = TableBuilder(headerFields(), {"BillType"});
  missing.header.add(headerOf(0, 11));
  r = save(kPmSave, kStDraft, missing.owner(), fresh.get());
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.description, "Field 'BillType' not found");
  r = fresh->call("ProcessAutoPhGrdData", {Variant("insert into auditingBill (vchcode) values (1)")});
  EXPECT_TRUE(r.ok) << r.description;
  EXPECT_EQ(billTableCounts(), before);
  EXPECT_EQ(value("select count(*) from auditingBill where vchcode = 1"), "0");
}

TEST_F(BillWireTest, AuditingCleanUpAndUnitRefresh) {
  // A retail bill (212) saved as draft 7 from bill 3 takes the units of
  // bill 3's rows with the same product and PHRows.
  home_.run("delete from dlydata where vchcode = 3 "
            "insert into dlydata (vchcode, usedtype, ptypeid, phrows, singleunit, unitrate) values (3, 1, '" +
                std::string(kShirt) + "', 1, 2, 12) "
                "insert into dlydata (vchcode, usedtype, ptypeid, phrows, singleunit, unitrate) values (3, 2, '" +
                kJacket + "', 2, 3, 6)",
            "demo");
  Bill retail;
  retail.header.add(headerOf(3, 212, {{"draft", Variant(7)}}));
  retail.rows.add(rowOf(1, kShirt, 1, 80, 13));
  retail.rows.add(rowOf(2, kJacket, 1, 200, 2));
  int32_t code = saved(kPmSave, kStDraft, retail.owner());
  ASSERT_GT(code, 0);
  EXPECT_EQ(rows("select ptypeid, SingleUnit, UnitRate from bakdly where vchcode = " + std::to_string(code) +
                 " order by dlyorder"),
            (std::vector<std::string>{std::string(kShirt) + "|2|12.0000", std::string(kJacket) + "|1|1.0000"}));

  // A header with ifaudit -1 clears the bill's rejected approval steps.
  int32_t bill = saved(kPmSave, kStDraft, sale().owner());
  std::string b = std::to_string(bill);
  home_.run("insert into auditingBill (vchcode, billindextype, ifaudit) values (" + b + ", 1, -1) "
            "insert into auditingBill (vchcode, billindextype, ifaudit) values (" + b + ", 1, 1) "
            "insert into auditingBill (vchcode, billindextype, ifaudit) values (" + b + ", 2, -1)",
            "demo");
  EXPECT_EQ(saved(kPmUpdate, kStDraft, sale(bill, {{"ifaudit", Variant(-1)}}).owner()), bill);
  EXPECT_EQ(rows("select billindextype, ifaudit from auditingBill where vchcode = " + b + " order by ID"),
            (std::vector<std::string>{"1|1", "2|-1"}));
}

TEST_F(BillWireTest, AClientBatchCommitsOrRollsBackAsAWhole) {
  rpc::CallResult r = client_->call(
      "ProcessAutoPhGrdData",
      {Variant("insert into auditingBill (vchcode, Comment) values (-5, 'a\nb')\n"
               "insert into auditingBill (vchcode, Comment) values (-5, 'c\rd')")});
  ASSERT_TRUE(r.ok) << r.description;
  // Line breaks reach the database as CR LF, inside literals too.
  EXPECT_EQ(rows("select Comment from auditingBill where vchcode = -5 order by ID"),
            (std::vector<std::string>{"a\r\nb", "c\r\nd"}));

  r = client_->call("ProcessAutoPhGrdData",
                    {Variant("delete from auditingBill where vchcode = -5\r\nRAISERROR('客户的批处理失败', 16, 1)")});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.description, "客户的批处理失败");
  EXPECT_EQ(value("select count(*) from auditingBill where vchcode = -5"), "2");

  r = client_->call("ProcessAutoPhGrdData", {Variant("")});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.description, kNoCommandText);
  // No transaction is left open: the next call works as usual.
  r = client_->call("ProcessAutoPhGrdData", {Variant("delete from auditingBill where vchcode = -5")});
  ASSERT_TRUE(r.ok) << r.description;
  EXPECT_EQ(value("select count(*) from auditingBill where vchcode = -5"), "0");
}

// The run itself, on a connection of the data layer, with batches written
// for the purpose: what decides commit and roll-back.
TEST_F(BillWireTest, TheBatchCommitsOnlyAPositiveBillCode) {
  db::Connection cnn;
  cnn.setDriver(db::driverFor("embedded", home_.path()));
  cnn.setProperty("Data Source", "127.0.0.1");
  cnn.setProperty("User Id", "sa");
  cnn.setProperty("PASSWORD", quill::testing::kTestPassword);
  cnn.setProperty("Initial Catalog", "demo");
  cnn.open();
  db::Query query(&cnn);
  query.setCommandTimeout(0);
  const std::string insert = "insert into auditingBill (vchcode) values (-7)\r\n";
  struct Case {
    const char* result;  // the batch's result line
    int32_t code;
    bool kept;
  } cases[] = {
      {"select 12 as VchCode", 12, true},  {"select 0 as VchCode", 0, false},
      {"select -3 as VchCode", -3, false}, {"select null as VchCode", 0, false},
      {"select 5 as VchCode where 1 = 0", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.result);
    home_.run("delete from auditingBill where vchcode = -7", "demo");
    // Row counts before the result set are passed over.
    EXPECT_EQ(runBillBatch(cnn, query, insert + insert + c.result + "\r\n"), c.code);
    EXPECT_FALSE(cnn.inTransaction());
    EXPECT_EQ(value("select count(*) from auditingBill where vchcode = -7"), c.kept ? "2" : "0");
  }
  // A batch without a result set fails, and what it did is rolled back.
  EXPECT_THROW(runBillBatch(cnn, query, insert), QuillError);
  EXPECT_FALSE(cnn.inTransaction());
  EXPECT_EQ(value("select count(*) from auditingBill where vchcode = -7"), "0");
  // A transaction the caller holds already is not ours to end.
  cnn.beginTrans();
  EXPECT_THROW(runBillBatch(cnn, query, insert + "select 1 as VchCode\r\n"), QuillError);
  EXPECT_TRUE(cnn.inTransaction());
  cnn.rollbackTrans();
}

}  // namespace
}  // namespace quill::bills
