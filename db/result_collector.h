#pragma once
// What one execution hands back to a component, gathered as it streams in:
// the fields and rows of the first result set (row counts before it are
// skipped, later result sets are passed over), the rows affected, and every
// error in order. Internal to the components of db/.
//
// Rows are stored as VARIANTs, each value copied once from the driver. Persistent fields, when given, are what the rows hold: result
// columns are matched to them by name (letter case ignored) and values are
// converted to their types. Without them the rows hold the result's own
// columns, and a component that delivers decimals as floats turns ftBCD
// columns into ftFloat ones.
//
// Nothing is thrown while the driver streams; throwIfFailed() afterwards
// reports the first error (the database's, a field of the layer that the
// result lacks, or what a row stream threw).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/variant.h"
#include "db/data_set.h"
#include "db/driver.h"
#include "db/error.h"
#include "db/field.h"

namespace quill::db {

// Rows of one result set, kept in blocks of rows so that a growing result
// is never moved in memory.
class ResultTable {
 public:
  static constexpr size_t kBlockRows = 1024;

  std::vector<FieldDef> fields;
  size_t rows = 0;

  // Appends a value to the row being built; endRow() completes it.
  void push(Variant value);
  void endRow() { ++rows; }
  // Precondition: row < rows, field < fields.size().
  const Variant& at(size_t row, size_t field) const {
    size_t cell = (row % kBlockRows) * fields.size() + field;
    return blocks_[row / kBlockRows][cell];
  }

 private:
  std::vector<std::vector<Variant>> blocks_;
};

class ResultCollector : public ResultReceiver {
 public:
  struct Options {
    bool keepRows = true;
    bool bcdAsFloat = false;
    const std::vector<FieldDef>* persistentFields = nullptr;  // not owned
    // When set, the first result set's rows go there one by one (converted
    // as they would be stored) and none is kept. Not owned.
    RowStream* stream = nullptr;
  };

  ResultCollector() = default;
  explicit ResultCollector(Options options) : options_(options) {}

  void rowCount(int64_t count) override;
  void beginResultSet(const std::vector<FieldDef>& fields) override;
  void row(const DriverRow& row) override;
  void endResultSet() override;
  void error(const DbMessage& error) override;

  bool hasResultSet() const { return state_ != State::BeforeFirst; }
  // The count of the first statement that reported one (result sets do
  // not count); -1 when none did.
  int64_t rowsAffected() const { return rowsAffected_.value_or(-1); }
  const std::vector<DbMessage>& errors() const { return errors_; }
  // Throws DatabaseError for the first database error, else QuillError for
  // a problem of the layer (a persistent field the result lacks, a value
  // that does not convert).
  void throwIfFailed() const;
  ResultTable takeTable() { return std::move(table_); }

 private:
  enum class State { BeforeFirst, InFirst, AfterFirst };

  // The stored fields of the first result set and where their values come from.
  void takeFields(const std::vector<FieldDef>& fields);

  Options options_;
  State state_ = State::BeforeFirst;
  bool justEndedSet_ = false;
  std::optional<int64_t> rowsAffected_;
  std::vector<DbMessage> errors_;
  std::optional<std::string> layerError_;
  ResultTable table_;
  std::vector<size_t> sources_;  // result column of each stored field
  std::vector<bool> convert_;    // whether a stored field needs a conversion
  std::vector<Variant> streamed_;  // the row being handed to the stream
};

}  // namespace quill::db
