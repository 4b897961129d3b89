/*
 * Implements the receiver callbacks that a driver calls while an execution streams:
 * beginResultSet, row, endResultSet, rowCount and error. A three-state machine lets only the first
 * result set be stored or streamed; takeFields decides once, at that set's start, which result
 * column feeds each stored field and whether it needs converting. Problems of the layer go into
 * layerError_ instead of being thrown, and throwIfFailed reports them after the database's errors.
 */
#include "db/result_collector.h"

#include "core/error.h"
#include "db/parameters.h"

namespace quill::db {

void ResultTable::push(Variant value) {
  // With 3 fields a block holds 3072 cells; a new block starts only when the last one is full, so
  // each row fits in one block and at() finds it by row / 1024.
  size_t blockCells = kBlockRows * fields.size();
  if (blocks_.empty() || blocks_.back().size() == blockCells) {
    blocks_.emplace_back();
    blocks_.back().reserve(blockCells);
  }
  blocks_.back().push_back(std::move(value));
}

void ResultCollector::rowCount(int64_t count) {
  // The count that follows a result set is that set's, not rows affected.
  if (!justEndedSet_ && !rowsAffected_) rowsAffected_ = count;
  justEndedSet_ = false;
}

void ResultCollector::beginResultSet(const std::vector<FieldDef>& fields) {
  justEndedSet_ = false;
  // Later result sets only clear the flag; their fields and rows are ignored.
  if (state_ != State::BeforeFirst) return;
  state_ = State::InFirst;
  takeFields(fields);
  if (!options_.stream || layerError_) return;
  try {
    options_.stream->begin(table_.fields);
  } catch (const std::exception& e) {
    layerError_ = e.what();
  }
}

void ResultCollector::takeFields(const std::vector<FieldDef>& fields) {
  if (options_.persistentFields) {
    table_.fields = *options_.persistentFields;
    for (const FieldDef& def : table_.fields) {
      // A missing column maps to fields.size(), and only the first missing field is recorded as
      // the error.
      size_t source = findFieldDef(fields, def.name).value_or(fields.size());
      if (source == fields.size() && !layerError_) layerError_ = "Field '" + def.name + "' not found";
      sources_.push_back(source);
      convert_.push_back(source < fields.size() && fields[source].type != def.type);
    }
    return;
  }
  table_.fields = fields;
  for (size_t i = 0; i < fields.size(); ++i) {
    FieldDef& def = table_.fields[i];
    bool toFloat = options_.bcdAsFloat && (def.type == FieldType::ftBCD || def.type == FieldType::ftFMTBcd);
    if (toFloat) {
      def.type = FieldType::ftFloat;
      // The float field drops the decimal's size, precision and scale.
      def.size = def.precision = def.scale = 0;
    }
    sources_.push_back(i);
    convert_.push_back(toFloat);
  }
}

void ResultCollector::row(const DriverRow& row) {
  if (state_ != State::InFirst || !options_.keepRows || layerError_) return;
  // The stream gets one reused row buffer, while the table takes values cell by cell.
  if (options_.stream) streamed_.clear();
  for (size_t i = 0; i < sources_.size(); ++i) {
    Variant v = row.value(sources_[i]);
    if (convert_[i]) {
      try {
        v = coerceToFieldType(std::move(v), table_.fields[i].type);
      } catch (const QuillError& e) {
        layerError_ = e.what();
        // A failed conversion drops this row and, through layerError_, every later one.
        return;
      }
    }
    if (options_.stream)
      streamed_.push_back(std::move(v));
    else
      table_.push(std::move(v));
  }
  if (!options_.stream) return table_.endRow();
  try {
    options_.stream->row(streamed_);
  } catch (const std::exception& e) {
    layerError_ = e.what();
  }
}

void ResultCollector::endResultSet() {
  if (state_ == State::InFirst) state_ = State::AfterFirst;
  justEndedSet_ = true;
}

void ResultCollector::error(const DbMessage& error) {
  justEndedSet_ = false;
  if (state_ == State::InFirst) state_ = State::AfterFirst;  // the set failed midway
  errors_.push_back(error);
}

void ResultCollector::throwIfFailed() const {
  // Database errors take precedence over a layer error, whichever came first.
  if (!errors_.empty()) throw DatabaseError(errors_.front());
  if (layerError_) throw QuillError(*layerError_);
}

}  // namespace quill::db
