/*
 * Turns a Bill into the packets a client would send for a bill save and hands them to the server's
 * batch builder. Each struct is described field by field as a Record, a chain of named, typed
 * values. packetOf writes a list of such records through a PacketWriter whose column layout comes
 * from the first record. optionalPacketOf turns an absent table into a null Variant rather than an
 * empty packet. billBatch puts the four packets in a fixed order, maps the two option flags onto
 * the builder's mode and state values, and can strip the trailing result line.
 */
#include "sql/generated_bill.h"

#include <utility>

#include "bills/bill_batch.h"
#include "bills/bill_tables.h"
#include "core/variant.h"
#include "db/field.h"
#include "packet/packet_writer.h"

namespace quill::sql {
namespace {

// The bill goes through the server's own batch builder: each table becomes
// the data packet a client would send, with the field names the builder reads.
class Record {
 public:
  // The value is wrapped as an explicit int32_t, so the Variant holds a 32-bit integer whatever
  // int's width.
  Record& integer(const char* name, int value) { return add(name, db::FieldType::ftInteger, Variant(int32_t{value})); }
  Record& text(const char* name, const std::string& value) {
    // Every text field is declared with size 255, whatever the length of its value.
    return add(name, db::FieldType::ftString, Variant(value), 255);
  }
  Record& number(const char* name, double value) { return add(name, db::FieldType::ftFloat, Variant(value)); }
  Record& boolean(const char* name, bool value) { return add(name, db::FieldType::ftBoolean, Variant(value)); }

  const std::vector<db::FieldDef>& fields() const { return fields_; }
  const std::vector<Variant>& values() const { return values_; }

 private:
  // Each call appends one field and one value, so values_[i] always belongs to fields_[i]. Field
  // order is call order, and that becomes the packet's column order.
  Record& add(const char* name, db::FieldType type, Variant value, int size = 0) {
    fields_.push_back(db::FieldDef{name, type, size});
    values_.push_back(std::move(value));
    return *this;
  }
  std::vector<db::FieldDef> fields_;
  std::vector<Variant> values_;
};

template <typename T, typename Describe>
Variant packetOf(const std::vector<T>& items, Describe describe) {
  std::vector<Record> records;
  records.reserve(items.size());
  for (const T& item : items) records.push_back(describe(item));
  // A table without records still needs its fields.
  Record shape = records.empty() ? describe(T{}) : records.front();
  packet::PacketWriter writer(shape.fields(), true);
  // Rows are written in item order. Each record has the same field sequence as shape because every
  // describe function appends its fields unconditionally.
  for (const Record& r : records) writer.writeRow(r.values());
  return Variant(writer.finish());
}

template <typename T, typename Describe>
Variant optionalPacketOf(const std::optional<std::vector<T>>& items, Describe describe) {
  return items ? packetOf(*items, describe) : Variant::null();
}

// These names are what the builder reads from the header packet. A renamed string here is a column
// the builder no longer finds.
Record headerRecord(const BillHeader& h) {
  Record r;
  r.integer("VchCode", h.vchCode).integer("VchType", h.vchType).integer("draft", h.draft);
  r.integer("BillType", h.billType).text("Number", h.number).text("Date", h.date);
  r.text("ktypeid", h.ktypeid).text("ktypeid2", h.ktypeid2).text("btypeid", h.btypeid);
  r.text("etypeid", h.etypeid).text("dTypeId", h.dtypeid).text("InputNo", h.inputNo);
  r.text("summary", h.summary).text("Comment", h.comment).text("ToDate", h.toDate);
  r.text("ifcheck", h.ifcheck).text("checke", h.checke).text("BranchId", h.branchId);
  r.text("BranchId2", h.branchId2).integer("SiteId", h.siteId).integer("ifaudit", h.ifaudit);
  r.integer("phid", h.phid).number("Subscription", h.subscription).text("SkipFlag", h.skipFlag);
  r.integer("VIPCardID", h.vipCardId).integer("VIPDisCount", h.vipDiscount);
  r.integer("BarterType", h.barterType).text("LimitTime", h.limitTime);
  // The five InputNo columns take their values from inputNos[0..4] in order.
  static const char* const kInputNos[] = {"InputNo1", "InputNo2", "InputNo3", "InputNo4", "InputNo5"};
  for (int i = 0; i < 5; ++i) r.text(kInputNos[i], h.inputNos[i]);
  r.number("zddiscount", h.zdDiscount).number("zddiscountprice", h.zdDiscountPrice);
  r.number("preferential", h.preferential).text("ATypeId", h.atypeid).text("ExpandId", h.expandId);
  r.number("ATypeTotal", h.atypeTotal).boolean("ifout", h.ifout).boolean("RetailBackFlag", h.retailBackFlag);
  r.text("OrderList", h.orderList).number("Qty", h.qty).number("Total", h.total);
  static const char* const kVsf[] = {"Xw_Vsf1", "Xw_Vsf2", "Xw_Vsf3", "Xw_Vsf4", "Xw_Vsf5"};
  for (int i = 0; i < 5; ++i) r.text(kVsf[i], h.xwVsf[i]);
  r.text("account", h.account).number("BackMoney", h.backMoney);
  return r;
}

Record rowRecord(const BillRow& w) {
  Record r;
  r.integer("RowId", w.rowId).text("atypeid", w.atypeid).text("btypeid", w.btypeid);
  r.text("etypeid", w.etypeid).text("ktypeid", w.ktypeid).text("ptypeid", w.ptypeid);
  r.text("dTypeId", w.dtypeid).integer("costmode", w.costMode).integer("colorid", w.colorId);
  r.integer("sizeid", w.sizeId).text("date", w.date).number("qty", w.qty).number("discount", w.discount);
  r.number("discountprice", w.discountPrice).number("costtotal", w.costTotal);
  r.number("costprice", w.costPrice).number("price", w.price).number("total", w.total);
  // taxTotal goes out as "taxtotal" and taxAmount as "tax_total". The two names differ only by the
  // underscore and must stay distinct.
  r.number("taxprice", w.taxPrice).number("taxtotal", w.taxTotal).number("tax_total", w.taxAmount);
  r.number("tax", w.tax).number("discounttotal", w.discountTotal).number("bargainTotal", w.bargainTotal);
  r.number("convert", w.convert).number("RetailPrice", w.retailPrice).number("PackRate", w.packRate);
  r.number("PackQty", w.packQty).number("UnitRate", w.unitRate).integer("period", w.period);
  // The row's unit is sent under the name "unit_int".
  r.integer("vchtype", w.vchType).integer("unit_int", w.unit).integer("SingleUnit", w.singleUnit);
  r.boolean("ifSupply", w.ifSupply).text("comment", w.comment).text("BranchId", w.branchId);
  r.text("PackCode", w.packCode);
  static const char* const kCustValues[] = {"CustValue1", "CustValue2", "CustValue3",
                                            "CustValue4", "CustValue5", "CustValue6"};
  for (int i = 0; i < 6; ++i) r.text(kCustValues[i], w.custValues[i]);
  r.text("usedtype", w.usedType).text("SaleMode", w.saleMode).integer("PHRows", w.phRows);
  r.integer("VIPCardId", w.vipCardId).integer("opid", w.opid).number("Vipdiscount", w.vipDiscount);
  r.number("MarketDiscount", w.marketDiscount).number("MarketDiscount1", w.marketDiscount1);
  r.number("JoinCostPrice", w.joinCostPrice).number("JoinCostTotal", w.joinCostTotal);
  r.number("SaleMoney", w.saleMoney).number("CheckedNumber", w.checkedNumber);
  r.number("StockQty", w.stockQty).integer("Tag", w.tag).integer("OrderId", w.orderId);
  return r;
}

// As in the rows, TaxTotal and Tax_Total are separate columns, filled from taxTotal and taxAmount.
Record colorSizeRecord(const ColorSizeRecord& c) {
  Record r;
  r.integer("rowkey", c.rowKey).integer("sizeid", c.sizeId).integer("colorid", c.colorId);
  r.number("qty", c.qty).number("Total", c.total).number("TaxTotal", c.taxTotal);
  r.number("Tax_Total", c.taxAmount).number("BargainTotal", c.bargainTotal).number("Convert", c.convert);
  r.number("DiscountTotal", c.discountTotal).number("CostTotal", c.costTotal);
  r.number("SaleMoney", c.saleMoney).number("JoinCostTotal", c.joinCostTotal);
  return r;
}

Record uniqueCodeRecord(const UniqueCodeRecord& u) {
  Record r;
  r.integer("rowkey", u.rowKey).text("ptypeid", u.ptypeid).integer("sizeid", u.sizeId);
  r.integer("colorid", u.colorId).text("UniqueCode", u.uniqueCode);
  return r;
}

// This must match the builder's last line byte for byte, including the leading space, the trailing
// space and the CR LF, for the ends_with test in billBatch.
constexpr std::string_view kResultLine = " select @vchcode as VchCode \r\n";

}  // namespace

// Maps the builder's enum onto the public one. The trailing return covers Ordinary and any value
// outside the three enumerators.
BillKind billKindOf(int vchType) {
  switch (bills::billKindOf(vchType)) {
    case bills::BillKind::StockCheck: return BillKind::StockCheck;
    case bills::BillKind::Order: return BillKind::Order;
    case bills::BillKind::Ordinary: break;
  }
  return BillKind::Ordinary;
}

std::string billBatch(const Bill& bill, const BatchOptions& options) {
  // The four packets go in this order: header (always exactly one record), rows, colour/size,
  // unique codes. Colour/size and unique codes are null when the bill has no such table.
  Variant ownerData(std::vector<Variant>{
      packetOf(std::vector<BillHeader>{bill.header}, headerRecord), packetOf(bill.rows, rowRecord),
      optionalPacketOf(bill.colorSize, colorSizeRecord), optionalPacketOf(bill.uniqueCodes, uniqueCodeRecord)});
  bills::BillTables tables(ownerData);
  // insertPath selects kPmSave and false selects the value after it; settled selects kStSettled
  // and false selects the value after it.
  std::string text = bills::buildBillBatch(tables, options.insertPath ? bills::kPmSave : bills::kPmSave + 1,
                                           options.settled ? bills::kStSettled : bills::kStSettled + 1);
  // The line is cut only when the text ends with it exactly. For example, with resultLine false
  // and a text ending in " select @vchcode as VchCode \r\n", the size shrinks by 30.
  if (!options.resultLine && text.ends_with(kResultLine)) text.resize(text.size() - kResultLine.size());
  return text;
}

}  // namespace quill::sql
