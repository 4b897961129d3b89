#include "db/memory_data_set.h"

#include "core/error.h"

namespace quill::db {
namespace {

std::string lowerAscii(std::string_view name) {
  std::string s(name);
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

[[noreturn]] void fieldNotFound(std::string_view name) {
  std::string message = "Field '";
  message.append(name);
  message.append("' not found");
  throw QuillError(message);
}

}  // namespace

VarType valueTypeOf(FieldType type) {
  switch (type) {
    case FieldType::ftString: case FieldType::ftFixedChar: case FieldType::ftWideString:
    case FieldType::ftGuid:
      return VarType::BStr;
    case FieldType::ftSmallint: return VarType::I2;
    case FieldType::ftInteger: case FieldType::ftAutoInc: case FieldType::ftWord:
      return VarType::I4;
    case FieldType::ftLargeint: return VarType::I8;
    case FieldType::ftBoolean: return VarType::Bool;
    case FieldType::ftFloat: return VarType::R8;
    case FieldType::ftCurrency: return VarType::CY;
    case FieldType::ftBCD: case FieldType::ftFMTBcd: return VarType::Decimal;
    case FieldType::ftDate: case FieldType::ftTime: case FieldType::ftDateTime:
    case FieldType::ftTimeStamp:
      return VarType::Date;
    case FieldType::ftBytes: case FieldType::ftVarBytes: case FieldType::ftBlob:
    case FieldType::ftGraphic: case FieldType::ftTypedBinary: case FieldType::ftOraBlob:
      return VarType::ByteArray;
    default:
      return VarType::Empty;
  }
}

MemoryDataSet::MemoryDataSet(std::vector<FieldDef> fields) {
  for (FieldDef& def : fields) addField(std::move(def));
}

size_t MemoryDataSet::addField(FieldDef def) {
  if (!rows_.empty()) throw QuillError("Cannot add a field to a data set that has rows");
  index_.emplace(lowerAscii(def.name), fields_.size());
  fields_.push_back(std::move(def));
  return fields_.size() - 1;
}

std::optional<size_t> MemoryDataSet::findField(std::string_view name) const {
  auto it = index_.find(lowerAscii(name));
  if (it == index_.end()) return std::nullopt;
  return it->second;
}

size_t MemoryDataSet::fieldIndex(std::string_view name) const {
  auto field = findField(name);
  if (!field) fieldNotFound(name);
  return *field;
}

Variant MemoryDataSet::coerce(size_t field, Variant value) const {
  if (value.isEmptyOrNull()) return value;
  FieldType type = fields_[field].type;
  VarType target = valueTypeOf(type);
  if (target == VarType::Empty || value.type() == target) return value;
  // Components may deliver decimals as floating-point values.
  if (target == VarType::Decimal && value.type() == VarType::R8) return value;
  return value.changeType(target);
}

void MemoryDataSet::append(std::vector<Variant> values, RowState state) {
  if (values.size() > fields_.size()) throw QuillError("More values than fields in a row");
  values.resize(fields_.size(), Variant::null());
  for (size_t i = 0; i < values.size(); ++i) values[i] = coerce(i, std::move(values[i]));
  rows_.push_back(Row{std::move(values), state});
  current_ = rows_.size() - 1;
}

void MemoryDataSet::appendNullRow(RowState state) {
  rows_.push_back(Row{std::vector<Variant>(fields_.size(), Variant::null()), state});
  current_ = rows_.size() - 1;
}

MemoryDataSet::Row& MemoryDataSet::currentRow() {
  if (eof()) throw QuillError("No current row in the data set");
  return rows_[current_];
}

const MemoryDataSet::Row& MemoryDataSet::currentRow() const {
  if (eof()) throw QuillError("No current row in the data set");
  return rows_[current_];
}

void MemoryDataSet::setValue(size_t field, Variant value) {
  Row& row = currentRow();
  row.values.at(field) = coerce(field, std::move(value));
}

void MemoryDataSet::setValue(std::string_view fieldName, Variant value) {
  setValue(fieldIndex(fieldName), std::move(value));
}

void MemoryDataSet::setRowState(RowState state) { currentRow().state = state; }

void MemoryDataSet::deleteRow() {
  currentRow();  // checks the position
  rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(current_));
}

void MemoryDataSet::clearRows() {
  rows_.clear();
  current_ = 0;
}

void MemoryDataSet::next() {
  if (current_ < rows_.size()) ++current_;
}

void MemoryDataSet::moveTo(size_t row) {
  if (row > rows_.size()) throw QuillError("Row position out of range");
  current_ = row;
}

const Variant& MemoryDataSet::value(size_t field) const { return currentRow().values.at(field); }

const Variant& MemoryDataSet::fieldByName(std::string_view name) const {
  return value(fieldIndex(name));
}

RowState MemoryDataSet::rowState() const { return currentRow().state; }

const Variant& MemoryDataSet::valueAt(size_t row, size_t field) const {
  return rows_.at(row).values.at(field);
}

RowState MemoryDataSet::rowStateAt(size_t row) const { return rows_.at(row).state; }

const std::vector<Variant>& MemoryDataSet::rowValues(size_t row) const {
  return rows_.at(row).values;
}

}  // namespace quill::db
