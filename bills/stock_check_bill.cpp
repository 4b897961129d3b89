// Stock-check bills (VchType 70): the header through FZPDNdxSet, which both
// creates and updates, the rows into DlyChecked. The process mode and the
// save type play no part; there are no colour/size, unique-code,
// virtual-stock or quantity statements.

#include "bills/bill_writer.h"

namespace quill::bills {
namespace {

// FZPDNdxSet takes 16 arguments: a leading mode letter written by the caller, then the 15 header
// fields of writeStockCheckBill in order.
const SqlTemplate& headerParams() {
  static const SqlTemplate t(
      "  '%s',    '%s',   '%s',   '%s',      %d ,       '%s',   '%s',      %d ,    '%s',     '%s',     '%s',"
      "    '%s',   '%s',   '%s',    '%s',     '%s' ");
  return t;
}

// Each DlyChecked row refers to its bill through @vchcode, the value that FZPDNdxSet returns.
const SqlTemplate& rowInsert() {
  static const SqlTemplate t(
      "insert Into DlyChecked(   vchcode, KTypeID,PTypeID,CostMode,   CheckedNumber,Tag,colorid,sizeid,StockQty,"
      "[date],retailprice,   total,costprice,OrderId,CustValue1,CustValue2,CustValue3,CustValue4,CustValue5,"
      "CustValue6) values(   @vchcode,  '%s',     '%s',     %d,       %g,        %d,         %d,       %d,       "
      "%g,    '%s',     %g,   %g,        %g,         %d, '%s', '%s',   '%s',  '%s', '%s', '%s' ) ");
  return t;
}

}  // namespace

void writeStockCheckBill(BillWriter& w) {
  BatchText& out = w.out();
  // An existing bill (vchCode not 0) first loses its DlyChecked rows, and the deletion is checked.
  // A new bill has none, so no delete is written.
  if (w.vchCode() != 0) {
    out.raw(" Exec @nRet=FZDeleteDly  'DlyChecked',").integer(w.vchCode()).endLine();
    out.line(kDeleteCheck);
  }
  out.line(" Exec @vchcode=FZPDNdxSet ");
  // The mode goes first: "A" for a new bill (vchCode 0), "M" for an existing one. fillRest then
  // appends the header fields to the same line.
  TemplateLine params(out, headerParams());
  params.text(w.vchCode() == 0 ? "A" : "M");
  w.fillRest(params, &w.tables().header(),
             {text("Number"), text("ktypeid"), text("Date"), integer("draft"), text("InputNO"),
              text("comment"), integer("vchcode"), text("DTypeId"), text("ToDate"), text("ETypeId"),
              text("Xw_Vsf1"), text("Xw_Vsf2"), text("Xw_Vsf3"), text("Xw_Vsf4"), text("Xw_Vsf5")});
  out.line(kHeaderCheck);

  db::MemoryDataSet& rows = w.tables().rows();
  // Each row insert is followed by kRowCheck; with no rows only the header is written.
  for (size_t row = 0; row < rows.rowCount(); ++row) {
    w.setRow(row);
    w.fill(rowInsert(), &rows,
           {text("KTypeID"), text("PTypeID"), integer("CostMode"), number("CheckedNumber"), integer("Tag"),
            integer("colorid"), integer("sizeid"), number("StockQty"), text("date"), number("retailprice"),
            number("total"), number("costprice"), integer("OrderId"), text("CustValue1"), text("CustValue2"),
            text("CustValue3"), text("CustValue4"), text("CustValue5"), text("CustValue6")});
    out.line(kRowCheck);
  }
}

}  // namespace quill::bills
