#pragma once
// The parameters of a stored procedure (or of a command): name, data type
// (field-type code), direction, size, precision, scale and value, found by
// name without regard to letter case or by position. After a refresh from
// the database, position 0 is @RETURN_VALUE.
//
// Values are kept in the VARIANT type of the parameter's data type
// (db/data_set.h): setValue converts what it is given and throws QuillError
// (kWrongTypeText, DISP_E_TYPEMISMATCH) when the value does not convert,
// leaving the old value. Empty means "not assigned": such an input
// parameter is not sent, so the procedure's default applies. Null is NULL.
//
// Used by one thread at a time, as its component.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/variant.h"
#include "db/field.h"

namespace quill::db {

class Parameter {
 public:
  Parameter() = default;
  Parameter(std::string name, FieldType type, ParamDirection direction, int size = 0, int precision = 0,
            int scale = 0);

  const std::string& name() const { return name_; }
  FieldType dataType() const { return type_; }
  ParamDirection direction() const { return direction_; }
  int size() const { return size_; }
  int precision() const { return precision_; }
  int numericScale() const { return scale_; }
  bool nullable() const { return nullable_; }
  const Variant& value() const { return value_; }

  void setValue(Variant value);
  // The current value is converted to the new type (throws as setValue).
  void setDataType(FieldType type);
  void setDirection(ParamDirection direction) { direction_ = direction; }
  void setSize(int size) { size_ = size; }
  void setPrecision(int precision) { precision_ = precision; }
  void setNumericScale(int scale) { scale_ = scale; }
  void setNullable(bool nullable) { nullable_ = nullable; }
  // Stores a value the database handed back, as it is.
  void storeResult(Variant value) { value_ = std::move(value); }

 private:
  std::string name_;
  FieldType type_ = FieldType::ftUnknown;
  ParamDirection direction_ = ParamDirection::pdInput;
  int size_ = 0;
  int precision_ = 0;
  int scale_ = 0;
  bool nullable_ = true;
  Variant value_;
};

class Parameters {
 public:
  size_t count() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  Parameter& operator[](size_t position) { return items_.at(position); }
  const Parameter& operator[](size_t position) const { return items_.at(position); }
  std::optional<size_t> find(std::string_view name) const;
  // Throws QuillError "Parameter 'name' not found".
  Parameter& paramByName(std::string_view name);
  const Parameter& paramByName(std::string_view name) const;

  Parameter& add(Parameter parameter);
  void clear() { items_.clear(); }

  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }

 private:
  std::vector<Parameter> items_;
};

// The VARIANT form of a value of a field or parameter type (see
// db/data_set.h), converted by the VARIANT rules. Empty and Null stay as
// they are; BCD fields of a component that delivers decimals as floats
// take R8 too. Throws QuillError on a value that does not convert.
Variant coerceToFieldType(Variant value, FieldType type);

}  // namespace quill::db
