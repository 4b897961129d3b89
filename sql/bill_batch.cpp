/*
 * Turns one bill into the T-SQL text that saves it. Three variables are declared, the voucher type
 * picks a stock-check, order or ordinary layout, and the lines are joined into one batch. Each
 * layout writes the header through a stored procedure whose return value becomes @vchcode, then
 * inserts rows against it. After each row insert, @@identity is kept in @tmpDlyOrder so that the
 * colour/size and unique-code records sharing that row's rowId attach to it. BatchOptions choose
 * between update and insert, whether virtual stock is adjusted, and whether the voucher code is
 * selected at the end.
 */
#include "sql/bill_batch.h"

#include "core/error.h"
#include "sql/tsql_text.h"

namespace quill::sql {
namespace {

using Args = std::vector<TemplateArg>;
using Lines = std::vector<std::string>;

// Integers and flags widen to int64_t so they can fill %d placeholders; a flag becomes 1 or 0.
int64_t i(int v) { return v; }
int64_t b(bool v) { return v ? 1 : 0; }

// Each check follows the step it guards and raises a severity 16 error that stops the save; the
// header and delete checks also fail on a negative return code.
const char* kHeaderCheck =
    " if (@vchcode<0 or @@error<>0) RAISERROR('更新单据表头信息失败！单据无法保存！', 16, 1) ";
const char* kDeleteCheck =
    " if (@nRet<0 or @@error<>0) RAISERROR('删除原单据明细失败！单据无法保存！', 16, 1) ";
const char* kRowCheck = " if @@error<>0 RAISERROR('插入单据明细失败！单据无法保存！', 16, 1) ";
const char* kColorSizeCheck =
    " if @@error<>0 RAISERROR('插入单据颜色尺码明细失败！单据无法保存！', 16, 1)  ";
const char* kUniqueCodeCheck =
    " if @@error<>0 RAISERROR('插入单据唯一码失败！单据无法保存！', 16, 1)  ";
const char* kVirtualAddCheck =
    " if (@nRet<0 or @@error<>0) RAISERROR('虚拟库存增加失败！单据无法保存！', 16, 1)  ";
// @@identity must be read right after the row insert, before the detail inserts change it.
const char* kKeepIdentity = "set @tmpDlyOrder = @@identity ";

// ---- stock-check bills -------------------------------------------------

const char* kStockCheckParams =
    "  '%s',    '%s',   '%s',   '%s',      %d ,       '%s',   '%s',      %d ,    '%s',     '%s',     "
    "'%s',    '%s',   '%s',   '%s',    '%s',     '%s' ";
// fillTemplate fills the placeholders in order from the Args list, so each list must match its
// template one for one in count and kind.
const char* kStockCheckRow =
    "insert Into DlyChecked(   vchcode, KTypeID,PTypeID,CostMode,   CheckedNumber,Tag,colorid,sizeid,"
    "StockQty,[date],retailprice,   total,costprice,OrderId,CustValue1,CustValue2,CustValue3,CustValue4,"
    "CustValue5,CustValue6) values(   @vchcode,  '%s',     '%s',     %d,       %g,        %d,         "
    "%d,       %d,       %g,    '%s',     %g,   %g,        %g,         %d, '%s', '%s',   '%s',  '%s', "
    "'%s', '%s' ) ";

void stockCheckLines(const Bill& bill, Lines& out) {
  const BillHeader& h = bill.header;
  // A saved bill (nonzero vchCode) has its old counted rows deleted first; a new bill has none to
  // delete.
  if (h.vchCode != 0) {
    out.push_back(" Exec @nRet=FZDeleteDly  'DlyChecked'," + std::to_string(h.vchCode));
    out.push_back(kDeleteCheck);
  }
  out.push_back(" Exec @vchcode=FZPDNdxSet ");
  // 'A' adds a bill and 'M' modifies the one named by vchCode; FZPDNdxSet's result becomes
  // @vchcode, which kHeaderCheck rejects when negative.
  out.push_back(fillTemplate(kStockCheckParams,
                             Args{std::string(h.vchCode == 0 ? "A" : "M"), h.number, h.ktypeid, h.date,
                                  i(h.draft), h.inputNo, h.comment, i(h.vchCode), h.dtypeid, h.toDate,
                                  h.etypeid, h.xwVsf[0], h.xwVsf[1], h.xwVsf[2], h.xwVsf[3], h.xwVsf[4]}));
  out.push_back(kHeaderCheck);
  // Counted rows carry colour and size inline, so a stock check writes no colour/size or
  // unique-code records and makes no virtual-stock calls.
  for (const BillRow& r : bill.rows) {
    out.push_back(fillTemplate(
        kStockCheckRow,
        Args{r.ktypeid, r.ptypeid, i(r.costMode), r.checkedNumber, i(r.tag), i(r.colorId), i(r.sizeId),
             r.stockQty, r.date, r.retailPrice, r.total, r.costPrice, i(r.orderId), r.custValues[0],
             r.custValues[1], r.custValues[2], r.custValues[3], r.custValues[4], r.custValues[5]}));
    out.push_back(kRowCheck);
  }
}

// ---- order bills -------------------------------------------------------

const char* kOrderParams =
    "    %d,    '%s',   '%s',      %d,      '%s',      '%s',  '%s',   '%s',     '%s',   '%s',      '%s',  "
    "'%s',   '%s',         '%s',   '%s',  '%s',     '%s',    %d , %d,  '%s',   '%s',  '%s',     '%s',   "
    "'%s',%d,%g  ";
const char* kOrderRow =
    "insert into [dbo].[bakdlyOrder] (  [vchcode],      [atypeid],      [btypeid],      [etypeid],      "
    "[ktypeid],   [ptypeid],      [qty],          [discount],     [discountprice],   [costtotal],    "
    "[costprice],    [price],   [total],        [taxprice],     [taxtotal],     [comment],   [date],         "
    "[period],       [tax_total],    [tax],   [discounttotal],[costmode],     [vchtype],      [unit],     "
    "[colorid],   [bargainTotal],    [ifSupply],  [convert],[BranchId],[PackCode],[PackRate],[PackQty],"
    "BillType,   CustValue1,CustValue2,CustValue3,CustValue4,CustValue5,CustValue6,RetailPrice,UnitRate,"
    "SingleUnit) values (     @vchcode,     '%s',   '%s',   '%s',   '%s',   '%s',     %g,       %g,       "
    "%g,     %g,       %g,       %g,     %g,       %g,       %g,     '%s',   '%s',     %d,       %g,       "
    "%g,     %g,       %d,       %d,       %d,       %d,     %g,       %d,       %g,       '%s',   '%s',%g,"
    "%g,%d,     '%s', '%s',   '%s',  '%s', '%s', '%s', %g,%g,%d) ";
const char* kOrderColorSize =
    " insert into [dbo].[bakdlyOrderDetaiL] (  [DlyOrder],      [SizeId],      [ColorID],      [Qty] ,   "
    "[Total],         [TaxTotal],    [Tax_Total],    [BargainTotal],   [Convert],      [DiscountTotal], "
    "[CostTotal])   values ( @tmpDlyOrder,  %d,   %d,  %g ,            %g,     %g,       %g,       %g,    "
    "         %g,     %g,       %g) ";

void orderLines(const Bill& bill, const BatchOptions& options, Lines& out) {
  const BillHeader& h = bill.header;
  // The colour/size table is dereferenced for every row below, so an order with rows must bring
  // one; an order without rows may omit it.
  if (!bill.rows.empty() && !bill.colorSize) {
    throw QuillError("an order with rows needs its colour/size table");
  }
  // On the update path, an unsettled saved bill first has its virtual stock taken back out (flag
  // 0) and its old details deleted, and then FZUpdateOrderBill rewrites the header. The insert
  // path calls FZInsertOrderBill with nothing to undo.
  if (!options.insertPath) {
    if (!options.settled && h.vchCode != 0) {
      out.push_back(" Exec @nRet=FZModifyVirtualGoods 'DlyOrder'," + std::to_string(h.vchType) + "," +
                    std::to_string(h.vchCode) + ",0,'',2");
      out.push_back(" if (@nRet<0 or @@error<>0)  RAISERROR('虚拟库存扣减失败！单据无法保存！', 16, 1)");
    }
    out.push_back(" Exec @nRet=FZDeleteDly  'bakdlyorderdetail'," + std::to_string(h.vchCode));
    out.push_back(kDeleteCheck);
    out.push_back(" Exec @vchcode=FZUpdateOrderBill ");
  } else {
    out.push_back(" Exec @vchcode=FZInsertOrderBill ");
  }
  out.push_back(fillTemplate(
      kOrderParams,
      Args{i(h.vchCode), h.date, h.number, i(h.vchType), h.summary, h.comment, h.btypeid, h.etypeid,
           h.ktypeid, h.ktypeid2, h.ifcheck, h.checke, h.inputNo, h.toDate, h.dtypeid, h.branchId,
           h.branchId2, i(h.siteId), i(h.ifaudit), h.xwVsf[0], h.xwVsf[1], h.xwVsf[2], h.xwVsf[3],
           h.xwVsf[4], i(h.phid), h.subscription}));
  out.push_back(kHeaderCheck);
  // Each row is matched to its colour/size records by rowKey equal to rowId, scanning the whole
  // table once per row; records whose key matches no row are not written.
  for (const BillRow& r : bill.rows) {
    out.push_back(fillTemplate(
        kOrderRow,
        Args{r.atypeid, r.btypeid, r.etypeid, r.ktypeid, r.ptypeid, r.qty, r.discount, r.discountPrice,
             r.costTotal, r.costPrice, r.price, r.total, r.taxPrice, r.taxTotal, r.comment, r.date,
             i(r.period), r.taxAmount, r.tax, r.discountTotal, i(r.costMode), i(r.vchType), i(r.unit),
             i(r.colorId), r.bargainTotal, b(r.ifSupply), r.convert, r.branchId, r.packCode, r.packRate,
             r.packQty, i(h.billType), r.custValues[0], r.custValues[1], r.custValues[2], r.custValues[3],
             r.custValues[4], r.custValues[5], r.retailPrice, r.unitRate, i(r.singleUnit)}));
    out.push_back(kRowCheck);
    out.push_back(kKeepIdentity);
    for (const ColorSizeRecord& c : *bill.colorSize) {
      if (c.rowKey != r.rowId) continue;
      out.push_back(fillTemplate(kOrderColorSize,
                                 Args{i(c.sizeId), i(c.colorId), c.qty, c.total, c.taxTotal, c.taxAmount,
                                      c.bargainTotal, c.convert, c.discountTotal, c.costTotal}));
      out.push_back(kColorSizeCheck);
    }
  }
  // Once all rows exist, virtual stock is added under @vchcode (flag 1), so an unsettled update
  // removes the old totals and adds the new ones.
  if (!options.settled) {
    out.push_back(" Exec @nRet=FZModifyVirtualGoods 'DlyOrder'," + std::to_string(h.vchType) +
                  ",@vchcode,1,'',2");
    out.push_back(kVirtualAddCheck);
  }
  // Replaces each order row's quantity with the sum of its colour/size details, so the row's own
  // qty argument is overwritten by the details.
  out.push_back(
      " update bakdlyorder set qty = b.qty from bakdlyorder a,(select dlyorder, sum(qty) as qty from "
      "bakdlyorderdetail   group by dlyorder) b where a.dlyorder = b.dlyorder and a.vchcode= @vchcode");
}

// ---- ordinary bills ----------------------------------------------------

const char* kOrdinaryParams =
    "    %d,      '%s',   '%s',    %d,      '%s',  '%s',    '%s',  '%s',   '%s',   '%s',  '%s',    '%s',  "
    "'%s',   '%s',    %d,      %d,        %d,       %d,     '%s' ,  '%s',             '%s',  '%s',   "
    "'%s',   '%s',   '%s',     %g,      %g,       %g,     '%s',   '%s',      %g,      %d,     '%s',   "
    "'%s',    %d,       %d,    '%s',     %g,      %g,   '%s',  '%s',   '%s',   '%s',  '%s',  '%s',     "
    "%g,%d  ";
const char* kOrdinaryRow =
    "insert into [dbo].[bakdly] (  [vchcode],      [atypeid],      [btypeid],      [etypeid],      "
    "[ktypeid],   [ptypeid],      [qty],          [discount],     [discountprice],   [costtotal],    "
    "[costprice],    [price],   [total],        [taxprice],     [taxtotal],     [comment],   [date],         "
    "[usedtype],     [period],       [tax_total],    [tax],   [discounttotal],[costmode],     [vchtype],    "
    "  [unit],        [dTypeId],    [colorid],         [Vipdiscount],    [convert],   [bargainTotal],      "
    "[ifSupply],      [MarketDiscount],      [MarketDiscount1],   [JoinCostPrice],     [JoinCostTotal],"
    "[SaleMoney],[SaleMode],[BranchId],[PackCode],[PackRate],[PackQty],BillType,VipCardId,   CustValue1,"
    "CustValue2,CustValue3,CustValue4,CustValue5,CustValue6,RetailPrice,PHRows,UnitRate,SingleUnit,OPID) "
    "values (     @vchcode,    '%s',   '%s',   '%s',   '%s',    '%s',     %g,       %g,       %g,     %g,"
    "      %g,       %g,     %g,      %g,       %g,     '%s',   '%s',  '%s',     %d,       %g,       %g,  "
    "   %g,      %d,       %d,       %d,   '%s',     %d,       %g,       %g,     %g,      %d,       %g,   "
    "    %g,     %g,      %g ,      %g,       '%s','%s','%s',%g,%g,%d,%d,    '%s', '%s',   '%s',  '%s', "
    "'%s', '%s', %g,%d,%g,%d,%d) ";
const char* kOrdinaryUniqueCode =
    " insert into [dbo].[ptypeUniqueCode] (  [vchcode],[dlyorder],[ptypeid],      [SizeId],      [ColorID],"
    "         [UniqueCode] )   values ( @vchcode,@tmpDlyOrder,   '%s',   %d,  %d,              '%s') ";
const char* kOrdinaryColorSize =
    " insert into [dbo].[BakDlyDetaiL] (  [DlyOrder],      [SizeId],      [ColorID],       [Qty],    "
    "[CostTotal],     [Total],       [TaxTotal],      [Tax_Total],     [BargainTotal],  [Convert],     "
    "[DiscountTotal], [SaleMoney], [JoinCostTotal],[phrows],[vchcode],[usedtype] )   values (@tmpDlyOrder, "
    "  %d,   %d,  %g,             %g,     %g,       %g,       %g,             %g,     %g,       %g,       "
    "%g,       %g,%d,@vchcode,'%s') ";

void ordinaryHeaderLines(const Bill& bill, const BatchOptions& options, Lines& out) {
  const BillHeader& h = bill.header;
  // An ifaudit of -1 deletes the bill's pending audit entry before the save.
  if (h.ifaudit == -1) {
    out.push_back("delete from auditingBill where ifaudit=-1 and billindextype=1 and vchcode =" +
                  std::to_string(h.vchCode));
  }
  // Follows the same update-or-insert sequence as orders, with the bakdly tables and flag 1 for
  // the virtual-stock calls.
  if (!options.insertPath) {
    if (!options.settled && h.vchCode != 0) {
      out.push_back(" Exec @nRet=FZModifyVirtualGoods 'bakdly'," + std::to_string(h.vchType) + "," +
                    std::to_string(h.vchCode) + ",0,'',1");
      out.push_back(" if (@nRet<0 or @@error<>0) RAISERROR('虚拟库存扣减失败！单据无法保存！', 16, 1) ");
    }
    out.push_back(" Exec @nRet=FZDeleteDly  'bakdly'," + std::to_string(h.vchCode));
    out.push_back(kDeleteCheck);
    out.push_back(" Exec @vchcode=FZUpdateDlyNdxExpand ");
  } else {
    out.push_back(" Exec @vchcode=FZInsertDlyNdxExpand ");
  }
  out.push_back(fillTemplate(
      kOrdinaryParams,
      Args{i(h.vchCode), h.date, h.number, i(h.vchType), h.summary, h.comment, h.btypeid, h.etypeid,
           h.ktypeid, h.ktypeid2, h.ifcheck, h.checke, h.skipFlag, h.inputNo, i(h.draft), i(h.vipCardId),
           i(h.vipDiscount), i(h.barterType), h.dtypeid, h.limitTime, h.inputNos[0], h.inputNos[1],
           h.inputNos[2], h.inputNos[3], h.inputNos[4], h.zdDiscount, h.zdDiscountPrice, h.preferential,
           h.atypeid, h.expandId, h.atypeTotal, b(h.ifout), h.branchId, h.branchId2, i(h.siteId),
           b(h.retailBackFlag), h.orderList, h.qty, h.total, h.xwVsf[0], h.xwVsf[1], h.xwVsf[2],
           h.xwVsf[3], h.xwVsf[4], h.account, h.backMoney, i(h.phid)}));
  out.push_back(kHeaderCheck);
  // Clears this bill's unique codes, plus any left by bills no longer in dlyndx, before the rows
  // insert their codes again, so a resave does not duplicate them.
  out.push_back(
      " delete ptypeuniquecode where vchcode = @vchcode or vchcode not in (select vchcode from dlyndx)");
}

void ordinaryRowLines(const Bill& bill, const BillRow& r, Lines& out) {
  const BillHeader& h = bill.header;
  out.push_back(fillTemplate(
      kOrdinaryRow,
      Args{r.atypeid, r.btypeid, r.etypeid, r.ktypeid, r.ptypeid, r.qty, r.discount, r.discountPrice,
           r.costTotal, r.costPrice, r.price, r.total, r.taxPrice, r.taxTotal, r.comment, r.date,
           r.usedType, i(r.period), r.taxAmount, r.tax, r.discountTotal, i(r.costMode), i(r.vchType),
           i(r.unit), r.dtypeid, i(r.colorId), r.vipDiscount, r.convert, r.bargainTotal, b(r.ifSupply),
           r.marketDiscount, r.marketDiscount1, r.joinCostPrice, r.joinCostTotal, r.saleMoney, r.saleMode,
           r.branchId, r.packCode, r.packRate, r.packQty, i(h.billType), i(r.vipCardId), r.custValues[0],
           r.custValues[1], r.custValues[2], r.custValues[3], r.custValues[4], r.custValues[5],
           r.retailPrice, i(r.phRows), r.unitRate, i(r.singleUnit), i(r.opid)}));
  out.push_back(kRowCheck);
  out.push_back(kKeepIdentity);
  // The unique-code table is dereferenced even when it holds nothing for this row, which is why
  // ordinaryLines requires it for any bill with rows; each code links to its row through
  // @tmpDlyOrder.
  for (const UniqueCodeRecord& u : *bill.uniqueCodes) {
    if (u.rowKey != r.rowId) continue;
    out.push_back(fillTemplate(kOrdinaryUniqueCode,
                               Args{u.ptypeid, i(u.sizeId), i(u.colorId), u.uniqueCode}));
    out.push_back(kUniqueCodeCheck);
  }
  // Colour/size records are optional for ordinary bills; each one also takes the row's phRows and
  // usedType.
  if (!bill.colorSize) return;
  for (const ColorSizeRecord& c : *bill.colorSize) {
    if (c.rowKey != r.rowId) continue;
    out.push_back(fillTemplate(kOrdinaryColorSize,
                               Args{i(c.sizeId), i(c.colorId), c.qty, c.costTotal, c.total, c.taxTotal,
                                    c.taxAmount, c.bargainTotal, c.convert, c.discountTotal, c.saleMoney,
                                    c.joinCostTotal, i(r.phRows), r.usedType}));
    out.push_back(kColorSizeCheck);
  }
}

void ordinaryLines(const Bill& bill, const BatchOptions& options, Lines& out) {
  const BillHeader& h = bill.header;
  // Checked before any line is produced, so a bill that cannot be written yields no partial text.
  if (!bill.rows.empty() && !bill.uniqueCodes) {
    throw QuillError("an ordinary bill with rows needs its unique-code table");
  }
  ordinaryHeaderLines(bill, options, out);
  for (const BillRow& r : bill.rows) ordinaryRowLines(bill, r, out);
  if (!options.settled) {
    out.push_back(" Exec @nRet=FZModifyVirtualGoods 'bakdly'," + std::to_string(h.vchType) +
                  ",@vchcode,1,'',1");
    out.push_back(kVirtualAddCheck);
  }
  // Unlike the order variant, the detail sum here is limited to this bill's vchcode.
  out.push_back(
      " update bakdly set qty = b.qty from bakdly a,(select dlyorder, sum(qty) as qty from bakdlydetail "
      "where  vchcode= @vchcode group by dlyorder) b where a.dlyorder = b.dlyorder and a.vchcode= @vchcode");
  // For draft 7 of voucher types 212 and 218, unit settings are copied from the dlydata rows with
  // usedtype 1 of the numbered h.vchCode, not @vchcode, matched on ptypeid and phrows.
  if (h.draft == 7 && (h.vchType == 212 || h.vchType == 218)) {
    out.push_back(
        " update bakdly set singleunit = b.singleunit ,unitrate = b.unitrate from (select singleunit,"
        "unitrate,ptypeid,phrows from dlydata where vchcode= " +
        std::to_string(h.vchCode) +
        " and usedtype = 1) as b where bakdly.vchcode = @vchcode and  bakdly.ptypeid = b.ptypeid  and "
        "bakdly.phrows = b.phrows");
  }
}

}  // namespace

BillKind billKindOf(int vchType) {
  // Type 70 is a stock check and six types are orders; every other value, unknown ones included,
  // takes the ordinary layout.
  if (vchType == 70) return BillKind::StockCheck;
  switch (vchType) {
    case 7: case 8: case 211: case 214: case 221: case 223:
      return BillKind::Order;
    default:
      return BillKind::Ordinary;
  }
}

std::string billBatch(const Bill& bill, const BatchOptions& options) {
  // The declarations come first because every layout assigns and reads these variables.
  Lines lines = {"declare @vchcode int ", "declare @nRet int ", "declare @tmpDlyOrder int "};
  switch (billKindOf(bill.header.vchType)) {
    case BillKind::StockCheck: stockCheckLines(bill, lines); break;
    case BillKind::Order: orderLines(bill, options, lines); break;
    case BillKind::Ordinary: ordinaryLines(bill, options, lines); break;
  }
  // When resultLine is set, the batch ends by returning the voucher code the save produced.
  if (options.resultLine) lines.push_back(" select @vchcode as VchCode ");
  std::string text;
  // Each line ends in CRLF and no GO is added, so the text runs as one batch and the declared
  // variables stay in scope throughout.
  for (const std::string& line : lines) {
    text.append(line).append("\r\n");
  }
  return text;
}

}  // namespace quill::sql
