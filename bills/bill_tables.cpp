/*
 * Decodes each element of the request array on first use and keeps the result in its slot for
 * later calls. Header and row tables are required and throw when Null, while linked tables may be
 * Null and then come back as null pointers. A linked table builds its rowkey index once, on the
 * first lookup.
 */
#include "bills/bill_tables.h"

#include "core/error.h"
#include "packet/packet_reader.h"
#include "packet/read_forms.h"

namespace quill::bills {

const std::vector<size_t>& LinkedTable::recordsOf(int32_t rowId) {
  // Indexing leaves the table's cursor on its last record; callers move to each record themselves.
  if (!indexed_) {
    for (size_t record = 0; record < data_.rowCount(); ++record) {
      data_.moveTo(record);
      byRowKey_[packet::readInteger(data_, "rowkey")].push_back(record);
    }
    indexed_ = true;
  }
  // A row with no linked records gets this shared empty list.
  static const std::vector<size_t> kNone;
  auto found = byRowKey_.find(rowId);
  return found == byRowKey_.end() ? kNone : found->second;
}

std::optional<db::MemoryDataSet> BillTables::decode(BillTable table) const {
  if (!ownerData_.isArray()) throw QuillError(kNotAnArrayText);
  const Variant::Array& elements = ownerData_.rawArray();
  size_t index = static_cast<size_t>(table);
  if (index >= elements.size()) throw QuillError(kArrayBoundsText);
  const Variant& element = elements[index];
  if (element.isEmptyOrNull()) return std::nullopt;
  return packet::readPacket(element).data;
}

db::MemoryDataSet& BillTables::required(BillTable table, std::optional<db::MemoryDataSet>& slot,
                                        const char* absentText) {
  if (!slot) {
    slot = decode(table);
    // The slot stays empty, so a later call decodes the element and throws again.
    if (!slot) throw QuillError(absentText);
  }
  return *slot;
}

db::MemoryDataSet& BillTables::header() {
  db::MemoryDataSet& header = required(BillTable::Header, header_, kNoHeaderText);
  header.first();
  return header;
}

db::MemoryDataSet& BillTables::rows() { return required(BillTable::Rows, rows_, kNoRowsText); }

LinkedTable* BillTables::linked(BillTable table, std::optional<LinkedTable>& slot, bool& decoded) {
  if (!decoded) {
    std::optional<db::MemoryDataSet> data = decode(table);
    if (data) slot.emplace(std::move(*data));
    // decoded marks a Null element too, so it is not decoded a second time.
    decoded = true;
  }
  return slot ? &*slot : nullptr;
}

LinkedTable* BillTables::colorSize() { return linked(BillTable::ColorSize, colorSize_, colorSizeDecoded_); }

LinkedTable* BillTables::uniqueCodes() {
  return linked(BillTable::UniqueCodes, uniqueCodes_, uniqueCodesDecoded_);
}

}  // namespace quill::bills
