#pragma once
// Internal to the bill batch: what the statements of the three bill kinds
// share while they are written. The header values every kind needs are read
// once; template lines are filled from lists of fields, each read from the
// header's first record, the current row or the current linked record in
// one of the four read forms.
//
// One call, one thread.

#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "bills/batch_text.h"
#include "bills/bill_batch.h"
#include "bills/bill_tables.h"

namespace quill::bills {

enum class Read : uint8_t { Integer, Text, Number, Boolean };
enum class From : uint8_t { Record, Row, Header };

// One placeholder's value: a field, how it is read and where from.
struct FieldRead {
  std::string_view name;
  Read read;
  From from = From::Record;
};

constexpr FieldRead integer(std::string_view name, From from = From::Record) {
  return {name, Read::Integer, from};
}
constexpr FieldRead text(std::string_view name, From from = From::Record) { return {name, Read::Text, from}; }
constexpr FieldRead number(std::string_view name, From from = From::Record) {
  return {name, Read::Number, from};
}
// Written as 1 or 0.
constexpr FieldRead boolean(std::string_view name, From from = From::Record) {
  return {name, Read::Boolean, from};
}

class BillWriter {
 public:
  // Reads VchCode, VchType, draft and BillType from the header.
  BillWriter(BillTables& tables, BatchText& out, int32_t processMode, int32_t saveType);

  BillTables& tables() { return tables_; }
  BatchText& out() { return out_; }

  int32_t vchCode() const { return vchCode_; }
  int32_t vchType() const { return vchType_; }
  int32_t draft() const { return draft_; }
  int32_t billType() const { return billType_; }
  // Any mode but pmSave takes the update path.
  bool updatePath() const { return processMode_ != kPmSave; }
  // Saved as posted: no virtual-stock statements.
  bool settled() const { return saveType_ == kStSettled; }

  int32_t headerInteger(std::string_view field);

  // The row table positioned on `row`, for the fields read From::Row.
  void setRow(size_t row) { tables_.rows().moveTo(row); }
  // Writes one line of `t`, its slots filled from `fields` in order; the
  // From::Record fields come from the current record of `record`.
  void fill(const SqlTemplate& t, db::MemoryDataSet* record, std::initializer_list<FieldRead> fields);
  // As fill, with the first slots already written by the caller into `line`.
  void fillRest(TemplateLine& line, db::MemoryDataSet* record, std::initializer_list<FieldRead> fields);

  // The records of `table` that belong to the current row, in packet order;
  // each is made current in turn and `write` is called.
  template <typename Write>
  void forEachLinked(LinkedTable& table, Write write) {
    for (size_t record : table.recordsOf(currentRowId())) {
      table.data().moveTo(record);
      write(table.data());
    }
  }

 private:
  db::MemoryDataSet& source(From from, db::MemoryDataSet* record);
  int32_t currentRowId();

  BillTables& tables_;
  BatchText& out_;
  int32_t processMode_;
  int32_t saveType_;
  int32_t vchCode_ = 0;
  int32_t vchType_ = 0;
  int32_t draft_ = 0;
  int32_t billType_ = 0;
};

// The statements of each kind, between the declarations and the result
// line.
void writeStockCheckBill(BillWriter& w);
void writeOrderBill(BillWriter& w);
void writeOrdinaryBill(BillWriter& w);

// The header check that follows every header procedure call.
inline constexpr std::string_view kHeaderCheck =
    " if (@vchcode<0 or @@error<>0) RAISERROR('更新单据表头信息失败！单据无法保存！', 16, 1) ";
inline constexpr std::string_view kDeleteCheck =
    " if (@nRet<0 or @@error<>0) RAISERROR('删除原单据明细失败！单据无法保存！', 16, 1) ";
inline constexpr std::string_view kRowCheck = " if @@error<>0 RAISERROR('插入单据明细失败！单据无法保存！', 16, 1) ";
inline constexpr std::string_view kKeepIdentity = "set @tmpDlyOrder = @@identity ";
inline constexpr std::string_view kColorSizeCheck =
    " if @@error<>0 RAISERROR('插入单据颜色尺码明细失败！单据无法保存！', 16, 1)  ";
inline constexpr std::string_view kAddVirtualCheck =
    " if (@nRet<0 or @@error<>0) RAISERROR('虚拟库存增加失败！单据无法保存！', 16, 1)  ";

}  // namespace quill::bills
