/*
 * Builds the four tables of a bill request as in-memory data sets from declared field lists, turns
 * each into a data-packet byte string, and packs the four as the elements of an OwnerData array.
 * Callers pass name/value pairs to TableBuilder::add. It appends a NULL record and sets only the
 * fields the set has, so values for left-out or unknown fields are dropped. The field lists are
 * function-local statics, built once and shared by every builder. ownerData writes each packet
 * when called, so records added afterwards do not reach an OwnerData already made.
 */
#pragma once
// Test helpers: the four tables of a bill request as data packets, built
// from field lists and values by name, and OwnerData made of them.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/variant.h"
#include "db/field.h"
#include "db/memory_data_set.h"
#include "packet/packet_writer.h"

namespace quill::bills::testing {

// One declared field: its type becomes the data-set field type and, in ruleValues, also chooses
// the kind of value written to it.
struct FieldDecl {
  std::string name;
  db::FieldType type;
};

using db::FieldType;
// Short names for the only four field types the declared lists use.
inline constexpr FieldType kInt = FieldType::ftInteger;
inline constexpr FieldType kText = FieldType::ftString;
inline constexpr FieldType kNum = FieldType::ftFloat;
inline constexpr FieldType kBool = FieldType::ftBoolean;

// Every header field that any kind reads. Some names are spelled in
// another letter case than the code reads them.
inline const std::vector<FieldDecl>& headerFields() {
  // Built once on the first call and returned by reference to every caller.
  static const std::vector<FieldDecl> fields = {
      {"VCHCODE", kInt},      {"VchType", kInt},      {"draft", kInt},        {"BillType", kInt},
      {"number", kText},      {"Date", kText},        {"ktypeid", kText},     {"InputNO", kText},
      {"Comment", kText},     {"DTypeId", kText},     {"ToDate", kText},      {"etypeid", kText},
      {"Xw_Vsf1", kText},     {"Xw_Vsf2", kText},     {"Xw_Vsf3", kText},     {"Xw_Vsf4", kText},
      {"Xw_Vsf5", kText},     {"summary", kText},     {"btypeid", kText},     {"ktypeid2", kText},
      {"ifcheck", kText},     {"checke", kText},      {"BranchId", kText},    {"BranchId2", kText},
      {"SiteId", kInt},       {"ifaudit", kInt},      {"phid", kInt},         {"Subscription", kNum},
      {"SkipFlag", kText},    {"VIPCardID", kInt},    {"VIPDisCount", kInt},  {"BarterType", kInt},
      {"LimitTime", kText},   {"InputNo1", kText},    {"InputNo2", kText},    {"InputNo3", kText},
      {"InputNo4", kText},    {"InputNo5", kText},    {"zddiscount", kNum},   {"zddiscountprice", kNum},
      {"preferential", kNum}, {"ATypeId", kText},     {"ExpandId", kText},    {"ATypeTotal", kNum},
      {"ifout", kBool},       {"RetailBackFlag", kBool}, {"OrderList", kText}, {"Qty", kNum},
      {"Total", kNum},        {"account", kText},     {"BackMoney", kNum},
  };
  return fields;
}

// Every row field that any kind reads.
inline const std::vector<FieldDecl>& rowFields() {
  // RowId is the key that the colour/size and unique-code records of these tests name in their
  // rowkey field.
  static const std::vector<FieldDecl> fields = {
      {"RowId", kInt},          {"KTypeID", kText},       {"ptypeid", kText},       {"CostMode", kInt},
      {"colorid", kInt},        {"date", kText},          {"total", kNum},          {"costprice", kNum},
      {"RetailPrice", kNum},    {"CustValue1", kText},    {"CustValue2", kText},    {"CustValue3", kText},
      {"CustValue4", kText},    {"CustValue5", kText},    {"CustValue6", kText},    {"CheckedNumber", kNum},
      {"StockQty", kNum},       {"Tag", kInt},            {"OrderId", kInt},        {"sizeid", kInt},
      {"atypeid", kText},       {"btypeid", kText},       {"etypeid", kText},       {"qty", kNum},
      {"discount", kNum},       {"discountprice", kNum},  {"costtotal", kNum},      {"price", kNum},
      {"taxprice", kNum},       {"taxtotal", kNum},       {"tax_total", kNum},      {"tax", kNum},
      {"discounttotal", kNum},  {"bargainTotal", kNum},   {"convert", kNum},        {"PackRate", kNum},
      {"PackQty", kNum},        {"UnitRate", kNum},       {"comment", kText},       {"BranchId", kText},
      {"PackCode", kText},      {"period", kInt},         {"vchtype", kInt},        {"unit_int", kInt},
      {"SingleUnit", kInt},     {"ifSupply", kBool},      {"PHRows", kInt},         {"VIPCardId", kInt},
      {"opid", kInt},           {"usedtype", kText},      {"dTypeId", kText},       {"SaleMode", kText},
      {"Vipdiscount", kNum},    {"MarketDiscount", kNum}, {"MarketDiscount1", kNum}, {"JoinCostPrice", kNum},
      {"JoinCostTotal", kNum},  {"SaleMoney", kNum},
  };
  return fields;
}

inline const std::vector<FieldDecl>& colorSizeFields() {
  // Colour/size records point at a row through rowkey, and several records may share one row.
  static const std::vector<FieldDecl> fields = {
      {"rowkey", kInt},       {"sizeid", kInt},    {"colorid", kInt},       {"qty", kNum},
      {"Total", kNum},        {"TaxTotal", kNum},  {"Tax_Total", kNum},     {"BargainTotal", kNum},
      {"Convert", kNum},      {"DiscountTotal", kNum}, {"CostTotal", kNum}, {"SaleMoney", kNum},
      {"JoinCostTotal", kNum},
  };
  return fields;
}

inline const std::vector<FieldDecl>& uniqueCodeFields() {
  // Unique-code records link to a row through rowkey, as the colour/size records do.
  static const std::vector<FieldDecl> fields = {
      {"rowkey", kInt}, {"ptypeid", kText}, {"sizeid", kInt}, {"colorid", kInt}, {"UniqueCode", kText}};
  return fields;
}

using Values = std::vector<std::pair<std::string, Variant>>;

// A table built record by record; values are matched to fields by name
// without regard to case, fields left out are NULL.
class TableBuilder {
 public:
  // Builds an empty data set with the declared fields, skipping any whose name matches a leaveOut
  // entry without regard to case; a leaveOut name that matches no field has no effect.
  explicit TableBuilder(const std::vector<FieldDecl>& fields, const std::vector<std::string>& leaveOut = {}) {
    for (const FieldDecl& f : fields) {
      bool skip = false;
      for (const std::string& name : leaveOut) skip = skip || lower(name) == lower(f.name);
      if (skip) continue;
      db::FieldDef def;
      def.name = f.name;
      def.type = f.type;
      // Text fields are given size 60; the other types get 0.
      def.size = f.type == kText ? 60 : 0;
      set_.addField(def);
    }
  }

  // Adds one record with every field NULL, then sets only the named fields the set has. A name the
  // set lacks, such as a left-out field, is passed over, and a name given twice keeps its later
  // value. The builder is returned so calls chain, as in colorSize.add(...).add(...).
  TableBuilder& add(const Values& values) {
    set_.appendNullRow();
    for (const auto& [name, value] : values)
      if (set_.findField(name)) set_.setValue(name, value);
    return *this;
  }

  size_t size() const { return set_.rowCount(); }
  const db::MemoryDataSet& data() const { return set_; }

  // Writes the records as they stand at the call into a byte-array Variant; records added
  // afterwards appear only in later packets.
  Variant packet() const {
    std::vector<uint8_t> bytes = packet::writeDataSetPacket(set_, false);
    return Variant(Variant::Bytes(bytes.begin(), bytes.end()));
  }

  // ASCII-only lower-casing: "VCHCODE" becomes "vchcode", and bytes outside A to Z, including
  // those of multi-byte characters, stay as they are.
  static std::string lower(std::string s) {
    for (char& c : s)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
  }

 private:
  db::MemoryDataSet set_;
};

// OwnerData of four elements; a null builder is an absent (Null) table.
inline Variant ownerData(const TableBuilder* header, const TableBuilder* rows, const TableBuilder* colorSize,
                         const TableBuilder* uniqueCodes) {
  // An absent builder gives Variant::null(). The order header, rows, colour/size, unique codes
  // fixes indices 0 to 3, the ones the tests replace through rawArray.
  auto element = [](const TableBuilder* t) { return t ? t->packet() : Variant::null(); };
  return Variant(Variant::Array{element(header), element(rows), element(colorSize), element(uniqueCodes)});
}

}  // namespace quill::bills::testing
