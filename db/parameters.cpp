/*
 * Converts parameter values to the VARIANT form of their data type and keeps parameters in an
 * ordered list that can be searched by name. setValue and setDataType both go through
 * coerceToFieldType and turn any conversion failure into the type-mismatch QuillError. The list is
 * a plain vector, so positions follow the order of add.
 */
#include "db/parameters.h"

#include <strings.h>

#include "core/error.h"
#include "db/error.h"
#include "db/memory_data_set.h"

namespace quill::db {

Variant coerceToFieldType(Variant value, FieldType type) {
  // Empty and Null pass unchanged, so an unassigned parameter stays unassigned whatever its type.
  if (value.isEmptyOrNull()) return value;
  VarType target = valueTypeOf(type);
  // A type with no VARIANT form (an Empty target) accepts any value as it is.
  if (target == VarType::Empty || value.type() == target) return value;
  // An R8 given to a decimal type stays R8, so decimals delivered as floats are kept.
  if (target == VarType::Decimal && value.type() == VarType::R8) return value;
  return value.changeType(target);
}

Parameter::Parameter(std::string name, FieldType type, ParamDirection direction, int size, int precision,
                     int scale)
    : name_(std::move(name)), type_(type), direction_(direction), size_(size), precision_(precision),
      scale_(scale) {}

void Parameter::setValue(Variant value) {
  try {
    value_ = coerceToFieldType(std::move(value), type_);
  } catch (const QuillError&) {
    throw QuillError(kWrongTypeText, kDispETypeMismatch);
  }
}

void Parameter::setDataType(FieldType type) {
  // The conversion goes into a local first, so a throw leaves both type_ and value_ as they were.
  Variant converted;
  try {
    converted = coerceToFieldType(value_, type);
  } catch (const QuillError&) {
    throw QuillError(kWrongTypeText, kDispETypeMismatch);
  }
  type_ = type;
  value_ = std::move(converted);
}

std::optional<size_t> Parameters::find(std::string_view name) const {
  std::string wanted(name);
  // The first match wins: of two parameters with the same name, only the first can be reached by
  // name.
  for (size_t i = 0; i < items_.size(); ++i)
    if (strcasecmp(items_[i].name().c_str(), wanted.c_str()) == 0) return i;
  return std::nullopt;
}

Parameter& Parameters::paramByName(std::string_view name) {
  auto i = find(name);
  if (!i) {
    std::string message = "Parameter '";
    message.append(name);
    message.append("' not found");
    throw QuillError(message);
  }
  return items_[*i];
}

const Parameter& Parameters::paramByName(std::string_view name) const {
  return const_cast<Parameters*>(this)->paramByName(name);
}

Parameter& Parameters::add(Parameter parameter) {
  items_.push_back(std::move(parameter));
  return items_.back();
}

}  // namespace quill::db
