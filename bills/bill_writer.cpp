/*
 * Reads each field when its slot is reached and writes it straight into the batch. A failing read
 * therefore throws with the line half written, and the exception leaves buildBillBatch with its
 * local text. The From of each field picks the header's first record, the current row or the
 * caller's record.
 */
#include "bills/bill_writer.h"

#include <stdexcept>

#include "packet/read_forms.h"

namespace quill::bills {

BillWriter::BillWriter(BillTables& tables, BatchText& out, int32_t processMode, int32_t saveType)
    : tables_(tables), out_(out), processMode_(processMode), saveType_(saveType) {
  // A header lacking any of these four fields fails here, before the kind's statements are
  // written.
  db::MemoryDataSet& header = tables_.header();
  vchCode_ = packet::readInteger(header, "VchCode");
  draft_ = packet::readInteger(header, "draft");
  vchType_ = packet::readInteger(header, "VchType");
  billType_ = packet::readInteger(header, "BillType");
}

int32_t BillWriter::headerInteger(std::string_view field) {
  return packet::readInteger(tables_.header(), field);
}

int32_t BillWriter::currentRowId() { return packet::readInteger(tables_.rows(), "RowId"); }

db::MemoryDataSet& BillWriter::source(From from, db::MemoryDataSet* record) {
  switch (from) {
    // header() returns to the first record on every call, so header fields are always read from
    // it.
    case From::Header:
      return tables_.header();
    case From::Row:
      return tables_.rows();
    case From::Record:
      break;
  }
  // Only From::Record needs the pointer; header and row fields ignore it.
  if (!record) throw std::logic_error("a record field without a record");
  return *record;
}

void BillWriter::fill(const SqlTemplate& t, db::MemoryDataSet* record, std::initializer_list<FieldRead> fields) {
  TemplateLine line(out_, t);
  fillRest(line, record, fields);
}

void BillWriter::fillRest(TemplateLine& line, db::MemoryDataSet* record,
                          std::initializer_list<FieldRead> fields) {
  for (const FieldRead& f : fields) {
    const db::MemoryDataSet& table = source(f.from, record);
    switch (f.read) {
      case Read::Integer:
        line.integer(packet::readInteger(table, f.name));
        break;
      case Read::Text:
        line.text(packet::readText(table, f.name));
        break;
      case Read::Number:
        line.number(packet::readNumber(table, f.name));
        break;
      case Read::Boolean:
        // A boolean fills a %d slot, as 1 or 0.
        line.integer(packet::readBoolean(table, f.name) ? 1 : 0);
        break;
    }
  }
  // end() throws when slots remain unfilled, then ends the line.
  line.end();
}

}  // namespace quill::bills
