// Ordinary bills (every VchType that is neither a stock check nor an order):
// the header through FZInsertDlyNdxExpand or FZUpdateDlyNdxExpand, the rows
// into bakdly, each row's unique codes into ptypeUniqueCode and its
// colour/size records into BakDlyDetaiL. Unless the bill is saved as
// posted, virtual stock follows the bill as for orders. A header with
// ifaudit -1 clears the bill's auditing entries; a draft 7 of types 212 and
// 218 takes its units from the rows of the bill it came from.

#include "bills/bill_writer.h"
#include "core/error.h"

namespace quill::bills {
namespace {

// The header procedure's argument list is written right after its Exec line. Each placeholder
// lines up by position with the 47 fields that writeHeader passes to fill, so a field added on one
// side must be added on the other in the same place.
const SqlTemplate& headerParams() {
  static const SqlTemplate t(
      "    %d,      '%s',   '%s',    %d,      '%s',  '%s',    '%s',  '%s',   '%s',   '%s',  '%s',    '%s',  '%s', "
      "  '%s',    %d,      %d,        %d,       %d,     '%s' ,  '%s',             '%s',  '%s',   '%s',   '%s',   "
      "'%s',     %g,      %g,       %g,     '%s',   '%s',      %g,      %d,     '%s',   '%s',    %d,       %d,    "
      "'%s',     %g,      %g,   '%s',  '%s',   '%s',   '%s',  '%s',  '%s',     %g,%d  ");
  return t;
}

// Each bakdly row refers to the bill through @vchcode, the batch variable that the header
// procedure call sets, so this must follow writeHeader in the same batch. Placeholders line up by
// position with writeRow's field list: unit is filled from the row's unit_int column, and BillType
// from the header rather than the row.
const SqlTemplate& rowInsert() {
  static const SqlTemplate t(
      "insert into [dbo].[bakdly] (  [vchcode],      [atypeid],      [btypeid],      [etypeid],      [ktypeid],   "
      "[ptypeid],      [qty],          [discount],     [discountprice],   [costtotal],    [costprice],    [price],"
      "   [total],        [taxprice],     [taxtotal],     [comment],   [date],         [usedtype],     [period],   "
      "    [tax_total],    [tax],   [discounttotal],[costmode],     [vchtype],      [unit],        [dTypeId],    "
      "[colorid],         [Vipdiscount],    [convert],   [bargainTotal],      [ifSupply],      [MarketDiscount],  "
      "    [MarketDiscount1],   [JoinCostPrice],     [JoinCostTotal],[SaleMoney],[SaleMode],[BranchId],[PackCode],"
      "[PackRate],[PackQty],BillType,VipCardId,   CustValue1,CustValue2,CustValue3,CustValue4,CustValue5,"
      "CustValue6,RetailPrice,PHRows,UnitRate,SingleUnit,OPID) values (     @vchcode,    '%s',   '%s',   '%s',   "
      "'%s',    '%s',     %g,       %g,       %g,     %g,      %g,       %g,     %g,      %g,       %g,     '%s',"
      "   '%s',  '%s',     %d,       %g,       %g,     %g,      %d,       %d,       %d,   '%s',     %d,       %g,"
      "       %g,     %g,      %d,       %g,       %g,     %g,      %g ,      %g,       '%s','%s','%s',%g,%g,%d,"
      "%d,    '%s', '%s',   '%s',  '%s', '%s', '%s', %g,%d,%g,%d,%d) ");
  return t;
}

// @tmpDlyOrder ties each code to its bakdly row. These inserts are written only after the row
// insert and kKeepIdentity, so they attach to the row written just before them.
const SqlTemplate& uniqueCodeInsert() {
  static const SqlTemplate t(
      " insert into [dbo].[ptypeUniqueCode] (  [vchcode],[dlyorder],[ptypeid],      [SizeId],      [ColorID],    "
      "     [UniqueCode] )   values ( @vchcode,@tmpDlyOrder,   '%s',   %d,  %d,              '%s') ");
  return t;
}

// The colour/size split of one bakdly row is linked through @tmpDlyOrder like the unique codes.
// writeClosing later sums these qty values back into bakdly.qty.
const SqlTemplate& colorSizeInsert() {
  static const SqlTemplate t(
      " insert into [dbo].[BakDlyDetaiL] (  [DlyOrder],      [SizeId],      [ColorID],       [Qty],    "
      "[CostTotal],     [Total],       [TaxTotal],      [Tax_Total],     [BargainTotal],  [Convert],     "
      "[DiscountTotal], [SaleMoney], [JoinCostTotal],[phrows],[vchcode],[usedtype] )   values (@tmpDlyOrder,   "
      "%d,   %d,  %g,             %g,     %g,       %g,       %g,             %g,     %g,       %g,       %g,    "
      "   %g,%d,@vchcode,'%s') ");
  return t;
}

// The header part of the batch is written in order: the optional audit cleanup, the removal of the
// stored rows on update, then the header procedure call whose result becomes @vchcode for every
// statement after it.
void writeHeader(BillWriter& w) {
  BatchText& out = w.out();
  // A header with ifaudit -1 deletes this bill's auditingBill rows that have ifaudit -1 and
  // billindextype 1, before the header is written again.
  if (w.headerInteger("ifaudit") == -1) {
    out.raw("delete from auditingBill where ifaudit=-1 and billindextype=1 and vchcode =")
        .integer(w.vchCode())
        .endLine();
  }
  if (w.updatePath()) {
    // FZModifyVirtualGoods runs on the stored bill with flag 0 before FZDeleteDly removes its
    // rows, so it still sees them; writeClosing calls it again with flag 1 for the new rows. It is
    // skipped for settled bills and for vchCode 0. A negative @nRet or any @@error raises a
    // severity 16 error.
    if (!w.settled() && w.vchCode() != 0) {
      out.raw(" Exec @nRet=FZModifyVirtualGoods 'bakdly',")
          .integer(w.vchType())
          .raw(",")
          .integer(w.headerInteger("vchcode"))
          .raw(",0,'',1")
          .endLine();
      out.line(" if (@nRet<0 or @@error<>0) RAISERROR('虚拟库存扣减失败！单据无法保存！', 16, 1) ");
    }
    // The stored rows are deleted by bill code and checked. The new rows are then inserted from
    // scratch rather than matched against the old ones.
    out.raw(" Exec @nRet=FZDeleteDly  'bakdly',").integer(w.vchCode()).endLine();
    out.line(kDeleteCheck);
    out.line(" Exec @vchcode=FZUpdateDlyNdxExpand ");
  } else {
    out.line(" Exec @vchcode=FZInsertDlyNdxExpand ");
  }
  // The header values come from the header table, typed by integer, text, number or boolean. They
  // follow the Exec line as its arguments, in headerParams order.
  w.fill(headerParams(), &w.tables().header(),
         {integer("vchcode"),         text("date"),          text("number"),      integer("VchType"),
          text("summary"),            text("Comment"),       text("btypeid"),     text("etypeid"),
          text("ktypeid"),            text("ktypeid2"),      text("ifcheck"),     text("checke"),
          text("SkipFlag"),           text("inputno"),       integer("draft"),    integer("VIPCardID"),
          integer("VIPDisCount"),     integer("BarterType"), text("dTypeId"),     text("LimitTime"),
          text("InputNo1"),           text("InputNo2"),      text("InputNo3"),    text("InputNo4"),
          text("InputNo5"),           number("zddiscount"),  number("zddiscountprice"), number("preferential"),
          text("ATypeId"),            text("ExpandId"),      number("ATypeTotal"), boolean("ifout"),
          text("BranchId"),           text("BranchId2"),     integer("SiteId"),   boolean("RetailBackFlag"),
          text("OrderList"),          number("Qty"),         number("Total"),     text("Xw_Vsf1"),
          text("Xw_Vsf2"),            text("Xw_Vsf3"),       text("Xw_Vsf4"),     text("Xw_Vsf5"),
          text("account"),            number("BackMoney"),   integer("phid")});
  out.line(kHeaderCheck);
  // This empties the bill's unique codes before the rows insert them again. It also drops codes
  // whose vchcode no longer appears in dlyndx.
  out.line(" delete ptypeuniquecode where vchcode = @vchcode or vchcode not in (select vchcode from dlyndx)");
}

// Writes the bakdly row chosen by setRow. After it come the unique-code records that forEachLinked
// yields, then the colour/size records when that table exists, each record with its own check
// line.
void writeRow(BillWriter& w, db::MemoryDataSet& rows, LinkedTable& uniqueCodes, LinkedTable* colorSize) {
  BatchText& out = w.out();
  w.fill(rowInsert(), &rows,
         {text("atypeid"),         text("btypeid"),         text("etypeid"),        text("ktypeid"),
          text("ptypeid"),         number("qty"),           number("discount"),     number("discountprice"),
          number("costtotal"),     number("costprice"),     number("price"),        number("total"),
          number("taxprice"),      number("taxtotal"),      text("comment"),        text("date"),
          text("usedtype"),        integer("period"),       number("tax_total"),    number("tax"),
          number("discounttotal"), integer("costmode"),     integer("vchtype"),     integer("unit_int"),
          text("dTypeId"),         integer("colorid"),      number("Vipdiscount"),  number("convert"),
          number("bargainTotal"),  boolean("ifSupply"),     number("MarketDiscount"), number("MarketDiscount1"),
          number("JoinCostPrice"), number("JoinCostTotal"), number("SaleMoney"),    text("SaleMode"),
          text("BranchId"),        text("PackCode"),        number("PackRate"),     number("PackQty"),
          integer("BillType", From::Header), integer("VIPCardId"), text("CustValue1"), text("CustValue2"),
          text("CustValue3"),      text("CustValue4"),      text("CustValue5"),     text("CustValue6"),
          number("RetailPrice"),   integer("PHRows"),       number("UnitRate"),     integer("SingleUnit"),
          integer("opid")});
  out.line(kRowCheck);
  // The linked inserts below use @tmpDlyOrder, so they are written after kKeepIdentity and never
  // before the row insert.
  out.line(kKeepIdentity);
  w.forEachLinked(uniqueCodes, [&](db::MemoryDataSet& record) {
    w.fill(uniqueCodeInsert(), &record,
           {text("ptypeid"), integer("sizeid"), integer("colorid"), text("UniqueCode")});
    // Each unique-code insert is checked on its own; an @@error raises a severity 16 error.
    out.line(" if @@error<>0 RAISERROR('插入单据唯一码失败！单据无法保存！', 16, 1)  ");
  });
  // A null colorSize means no colour/size table, and then only the row and its unique codes are
  // written.
  if (!colorSize) return;
  w.forEachLinked(*colorSize, [&](db::MemoryDataSet& record) {
    // PHRows and usedtype are read from the bakdly row (From::Row), not from the colour/size
    // record; the other twelve values come from the record.
    w.fill(colorSizeInsert(), &record,
           {integer("sizeid"), integer("colorid"), number("qty"), number("CostTotal"), number("Total"),
            number("TaxTotal"), number("Tax_Total"), number("BargainTotal"), number("Convert"),
            number("DiscountTotal"), number("SaleMoney"), number("JoinCostTotal"), integer("PHRows", From::Row),
            text("usedtype", From::Row)});
    out.line(kColorSizeCheck);
  });
}

// These statements run after all rows: the virtual stock booking, the quantity totals, and the
// unit copy for draft 7.
void writeClosing(BillWriter& w) {
  BatchText& out = w.out();
  // Unless the bill is settled, the new rows' virtual stock is booked against the @vchcode just
  // written (flag 1), and kAddVirtualCheck follows the call.
  if (!w.settled()) {
    out.raw(" Exec @nRet=FZModifyVirtualGoods 'bakdly',").integer(w.vchType()).raw(",@vchcode,1,'',1").endLine();
    out.line(kAddVirtualCheck);
  }
  // Each bakdly row of this bill that has colour/size records gets qty set to their sum; for
  // example, records of 2 and 3 give 5. Rows without records are not matched by the join and keep
  // their own qty.
  out.line(
      " update bakdly set qty = b.qty from bakdly a,(select dlyorder, sum(qty) as qty from bakdlydetail where  "
      "vchcode= @vchcode group by dlyorder) b where a.dlyorder = b.dlyorder and a.vchcode= @vchcode");
  // This runs only for draft 7 with vchType 212 or 218. singleunit and unitrate come from the
  // dlydata rows with usedtype 1 under w.vchCode(), matched on ptypeid and phrows; a bakdly row
  // with no match keeps its values.
  if (w.draft() == 7 && (w.vchType() == 212 || w.vchType() == 218)) {
    out.raw(
           " update bakdly set singleunit = b.singleunit ,unitrate = b.unitrate from (select "
           "singleunit,unitrate,ptypeid,phrows from dlydata where vchcode= ")
        .integer(w.vchCode())
        .raw(" and usedtype = 1) as b")
        .raw(" where bakdly.vchcode = @vchcode and  bakdly.ptypeid = b.ptypeid  and bakdly.phrows = b.phrows")
        .endLine();
  }
}

}  // namespace

// The call order is required: writeHeader sets @vchcode, the rows and their linked records use it,
// and writeClosing's totals read the colour/size records already inserted.
void writeOrdinaryBill(BillWriter& w) {
  writeHeader(w);
  db::MemoryDataSet& rows = w.tables().rows();
  LinkedTable* uniqueCodes = nullptr;
  LinkedTable* colorSize = nullptr;
  // The linked tables are looked up only when there are rows. If rows exist but there is no
  // unique-code table, QuillError is thrown after the header text is already in the batch. With no
  // rows, both pointers stay null and the loop never dereferences them.
  if (rows.rowCount() > 0) {
    uniqueCodes = w.tables().uniqueCodes();
    if (!uniqueCodes) throw QuillError(kNoUniqueCodesText);
    // colorSize may stay null; writeRow then skips the colour/size records.
    colorSize = w.tables().colorSize();
  }
  for (size_t row = 0; row < rows.rowCount(); ++row) {
    // setRow makes this row the current one before writeRow emits its statements.
    w.setRow(row);
    writeRow(w, rows, *uniqueCodes, colorSize);
  }
  writeClosing(w);
}

}  // namespace quill::bills
