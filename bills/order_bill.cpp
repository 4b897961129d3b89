// Order bills (VchType 7, 8, 211, 214, 221, 223): the header through
// FZInsertOrderBill or FZUpdateOrderBill, the rows into bakdlyOrder and each
// row's colour/size records into bakdlyOrderDetaiL. Unless the bill is saved
// as posted, virtual stock follows the bill: the old bill's quantities out
// first (update path), the new ones in after the rows. Each row with
// colour/size records ends with the sum of their quantities.

#include "bills/bill_writer.h"
#include "core/error.h"

namespace quill::bills {
namespace {

// The header procedure's arguments, on the line after its Exec line. Parsed once on first use, the
// 26 fields in writeHeader fill them in order, and any mismatch of count or kind throws
// std::logic_error while the batch is built.
const SqlTemplate& headerParams() {
  static const SqlTemplate t(
      "    %d,    '%s',   '%s',      %d,      '%s',      '%s',  '%s',   '%s',     '%s',   '%s',      '%s',  '%s',"
      "   '%s',         '%s',   '%s',  '%s',     '%s',    %d , %d,  '%s',   '%s',  '%s',     '%s',   '%s',%d,%g  ");
  return t;
}

// @vchcode stands in the statement itself, so each row takes the code that the header procedure
// returned.
const SqlTemplate& rowInsert() {
  static const SqlTemplate t(
      "insert into [dbo].[bakdlyOrder] (  [vchcode],      [atypeid],      [btypeid],      [etypeid],      "
      "[ktypeid],   [ptypeid],      [qty],          [discount],     [discountprice],   [costtotal],    "
      "[costprice],    [price],   [total],        [taxprice],     [taxtotal],     [comment],   [date],         "
      "[period],       [tax_total],    [tax],   [discounttotal],[costmode],     [vchtype],      [unit],     "
      "[colorid],   [bargainTotal],    [ifSupply],  [convert],[BranchId],[PackCode],[PackRate],[PackQty],BillType,"
      "   CustValue1,CustValue2,CustValue3,CustValue4,CustValue5,CustValue6,RetailPrice,UnitRate,SingleUnit) "
      "values (     @vchcode,     '%s',   '%s',   '%s',   '%s',   '%s',     %g,       %g,       %g,     %g,       "
      "%g,       %g,     %g,       %g,       %g,     '%s',   '%s',     %d,       %g,       %g,     %g,       %d,"
      "       %d,       %d,       %d,     %g,       %d,       %g,       '%s',   '%s',%g,%g,%d,     '%s', '%s',   "
      "'%s',  '%s', '%s', '%s', %g,%g,%d) ");
  return t;
}

// @tmpDlyOrder links each colour/size record to the row inserted just before it.
const SqlTemplate& colorSizeInsert() {
  static const SqlTemplate t(
      " insert into [dbo].[bakdlyOrderDetaiL] (  [DlyOrder],      [SizeId],      [ColorID],      [Qty] ,   "
      "[Total],         [TaxTotal],    [Tax_Total],    [BargainTotal],   [Convert],      [DiscountTotal], "
      "[CostTotal])   values ( @tmpDlyOrder,  %d,   %d,  %g ,            %g,     %g,       %g,       %g,         "
      "    %g,     %g,       %g) ");
  return t;
}

void writeHeader(BillWriter& w) {
  BatchText& out = w.out();
  if (w.updatePath()) {
    // On the update path, unless the bill is saved as posted or VchCode is 0, virtual stock is
    // modified for the old bill before its details are deleted; here vchcode is read through
    // headerInteger.
    if (!w.settled() && w.vchCode() != 0) {
      out.raw(" Exec @nRet=FZModifyVirtualGoods 'DlyOrder',")
          .integer(w.vchType())
          .raw(",")
          .integer(w.headerInteger("vchcode"))
          .raw(",0,'',2")
          .endLine();
      out.line(" if (@nRet<0 or @@error<>0)  RAISERROR('虚拟库存扣减失败！单据无法保存！', 16, 1)");
    }
    // The old details are deleted by VchCode, and kDeleteCheck raises its error when @nRet is
    // negative or @@error is set.
    out.raw(" Exec @nRet=FZDeleteDly  'bakdlyorderdetail',").integer(w.vchCode()).endLine();
    out.line(kDeleteCheck);
    out.line(" Exec @vchcode=FZUpdateOrderBill ");
  } else {
    out.line(" Exec @vchcode=FZInsertOrderBill ");
  }
  // Every header value comes from the header's first record.
  w.fill(headerParams(), &w.tables().header(),
         {integer("vchcode"),  text("date"),      text("number"),   integer("VchType"), text("summary"),
          text("Comment"),     text("btypeid"),   text("etypeid"),  text("ktypeid"),    text("ktypeid2"),
          text("ifcheck"),     text("checke"),    text("inputno"),  text("ToDate"),     text("dTypeID"),
          text("BranchId"),    text("BranchId2"), integer("SiteId"), integer("ifaudit"), text("Xw_Vsf1"),
          text("Xw_Vsf2"),     text("Xw_Vsf3"),   text("Xw_Vsf4"),  text("Xw_Vsf5"),    integer("phid"),
          number("Subscription")});
  out.line(kHeaderCheck);
}

void writeRow(BillWriter& w, db::MemoryDataSet& rows, LinkedTable* colorSize) {
  BatchText& out = w.out();
  // Row fields come from the row that writeOrderBill made current; only BillType is read from the
  // header, and unit_int fills the unit column.
  w.fill(rowInsert(), &rows,
         {text("atypeid"),        text("btypeid"),      text("etypeid"),       text("ktypeid"),
          text("ptypeid"),        number("qty"),        number("discount"),    number("discountprice"),
          number("costtotal"),    number("costprice"),  number("price"),       number("total"),
          number("taxprice"),     number("taxtotal"),   text("comment"),       text("date"),
          integer("period"),      number("tax_total"),  number("tax"),         number("discounttotal"),
          integer("costmode"),    integer("vchtype"),   integer("unit_int"),   integer("colorid"),
          number("bargainTotal"), boolean("ifSupply"),  number("convert"),     text("BranchId"),
          text("PackCode"),       number("PackRate"),   number("PackQty"),     integer("BillType", From::Header),
          text("CustValue1"),     text("CustValue2"),   text("CustValue3"),    text("CustValue4"),
          text("CustValue5"),     text("CustValue6"),   number("RetailPrice"), number("UnitRate"),
          integer("SingleUnit")});
  out.line(kRowCheck);
  // Takes the identity of the row just inserted, before any of its colour/size inserts run.
  out.line(kKeepIdentity);
  // Records are matched by the row's RowId against rowkey, and each gets its insert and its own
  // check.
  w.forEachLinked(*colorSize, [&](db::MemoryDataSet& record) {
    w.fill(colorSizeInsert(), &record,
           {integer("sizeid"), integer("colorid"), number("qty"), number("Total"), number("TaxTotal"),
            number("Tax_Total"), number("BargainTotal"), number("Convert"), number("DiscountTotal"),
            number("CostTotal")});
    out.line(kColorSizeCheck);
  });
}

}  // namespace

void writeOrderBill(BillWriter& w) {
  writeHeader(w);
  db::MemoryDataSet& rows = w.tables().rows();
  LinkedTable* colorSize = nullptr;
  // The colour/size table is needed only when there are rows, so a bill without rows may leave it
  // Null; one with rows and no such table fails with kNoColorSizeText.
  if (rows.rowCount() > 0) {
    colorSize = w.tables().colorSize();
    if (!colorSize) throw QuillError(kNoColorSizeText);
  }
  for (size_t row = 0; row < rows.rowCount(); ++row) {
    // setRow positions the row table, which writeRow reads as its record and for RowId.
    w.setRow(row);
    writeRow(w, rows, colorSize);
  }

  BatchText& out = w.out();
  // Unless the bill is saved as posted, virtual stock is modified for the new bill under @vchcode,
  // after all rows are in.
  if (!w.settled()) {
    out.raw(" Exec @nRet=FZModifyVirtualGoods 'DlyOrder',").integer(w.vchType()).raw(",@vchcode,1,'',2").endLine();
    out.line(kAddVirtualCheck);
  }
  // Each row of this bill takes the sum of its colour/size quantities; the join leaves out rows
  // without such records, so their qty stays as inserted.
  out.line(
      " update bakdlyorder set qty = b.qty from bakdlyorder a,(select dlyorder, sum(qty) as qty from "
      "bakdlyorderdetail   group by dlyorder) b where a.dlyorder = b.dlyorder and a.vchcode= @vchcode");
}

}  // namespace quill::bills
