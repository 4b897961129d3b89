#pragma once
// An in-memory data set (what the platform calls a client data set): field
// definitions and rows of VARIANTs, appended, edited and deleted in memory,
// with forward and random access. Data packets are read into it, and it is a
// RowCursor, so packets are written from it as from any other data set.
//
// Values are kept in the VARIANT type of their field (see db/data_set.h):
// append() and setValue() convert what they are given, and throw QuillError
// when a value does not convert. Null is NULL. Empty is kept as given: in a
// modification row of a delta (RowState rsModified) it means "unchanged".
//
// Field names are looked up without regard to ASCII letter case; the first
// of several equal names wins.
//
// A data set is used by one thread at a time; const members may be shared by
// readers when no thread changes it.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/variant.h"
#include "db/data_set.h"
#include "db/field.h"

namespace quill::db {

// The state a row has in a change log; the numbers are those of data packets.
enum class RowState : int {
  rsUnmodified = 0,
  rsOriginal = 1,  // original values of a modified row; its rsModified row follows
  rsDeleted = 2,
  rsInserted = 4,
  rsModified = 8,  // the changed values of the row before it; Empty = unchanged
};

class MemoryDataSet : public RowCursor {
 public:
  MemoryDataSet() = default;
  explicit MemoryDataSet(std::vector<FieldDef> fields);

  // --- Fields. Fields are added only while the set has no rows.
  const std::vector<FieldDef>& fieldDefs() const override { return fields_; }
  size_t fieldCount() const { return fields_.size(); }
  // Returns the new field's index.
  size_t addField(FieldDef def);
  // Changes flags or sizes of a field; its name and type stay.
  FieldDef& mutableFieldDef(size_t field) { return fields_.at(field); }
  std::optional<size_t> findField(std::string_view name) const;
  // As findField; throws QuillError "Field 'name' not found" when missing.
  size_t fieldIndex(std::string_view name) const;

  // --- Rows. The current row is what value(), setValue() and deleteRow()
  // work on; recNo() == rowCount() is the position past the last row (eof).
  size_t rowCount() const { return rows_.size(); }
  bool empty() const { return rows_.empty(); }
  // Appends a row (one value per field, Null for missing trailing values)
  // and makes it current.
  void append(std::vector<Variant> values, RowState state = RowState::rsUnmodified);
  // Appends a row of Nulls and makes it current.
  void appendNullRow(RowState state = RowState::rsUnmodified);
  void setValue(size_t field, Variant value);
  void setValue(std::string_view fieldName, Variant value);
  void setRowState(RowState state);
  // Removes the current row; the row after it becomes current.
  void deleteRow();
  // Removes every row; fields stay.
  void clearRows();

  // --- Position.
  void first() { current_ = 0; }
  bool eof() const override { return current_ >= rows_.size(); }
  void next() override;
  // Any position from 0 to rowCount() (the latter is eof).
  void moveTo(size_t row);
  size_t recNo() const { return current_; }

  // --- Values of the current row (precondition: !eof()).
  const Variant& value(size_t field) const override;
  // By name; throws QuillError when there is no such field.
  const Variant& fieldByName(std::string_view name) const;
  RowState rowState() const;

  // --- Random access (precondition: row < rowCount()).
  const Variant& valueAt(size_t row, size_t field) const;
  RowState rowStateAt(size_t row) const;
  const std::vector<Variant>& rowValues(size_t row) const;

 private:
  struct Row {
    std::vector<Variant> values;
    RowState state = RowState::rsUnmodified;
  };

  Row& currentRow();
  const Row& currentRow() const;
  Variant coerce(size_t field, Variant value) const;

  std::vector<FieldDef> fields_;
  std::unordered_map<std::string, size_t> index_;  // lower-cased name -> field
  std::vector<Row> rows_;
  size_t current_ = 0;
};

// The VARIANT type a field's values are kept in, Empty when the field type
// takes values as given (memo and variant fields take text or bytes).
VarType valueTypeOf(FieldType type);

}  // namespace quill::db
