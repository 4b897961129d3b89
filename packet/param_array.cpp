/*
 * Converts procedure parameters between nested VARIANT parameter arrays and either ParamEntry
 * lists or a ProcParams object. Elements are reached through element(), which turns any missing
 * element or non-array into DISP_E_BADINDEX.
 */
#include "packet/param_array.h"

#include <exception>

#include "core/error.h"

namespace quill::packet {
namespace {

[[noreturn]] void badIndex() { throw QuillError("Variant array index out of bounds", kDispEBadIndex); }

// Bounds-checked element access, where a non-array counts as having no elements.
const Variant& element(const Variant& array, size_t index) {
  if (!array.isArray() || index >= array.rawArray().size()) badIndex();
  return array.rawArray()[index];
}

// element(item, 0) has already shown item to be an array, so reading its size directly cannot
// reach a non-array.
ParamEntry readEntry(const Variant& item) {
  ParamEntry entry;
  entry.name = element(item, 0).toString();
  entry.value = element(item, 1);
  size_t size = item.rawArray().size();
  if (size > 2) entry.dataType = item.rawArray()[2].toInt32();
  if (size > 3) entry.direction = item.rawArray()[3].toInt32();
  return entry;
}

std::string arrayToProcParamsMessage(const std::string& name) {
  std::string message = kArrayToProcParamsMessage;
  // Replaces the first %s with the parameter name.
  message.replace(message.find("%s"), 2, name);
  return message;
}

}  // namespace

std::vector<ParamEntry> readParamArray(const Variant& array) {
  std::vector<ParamEntry> entries;
  // Only element 0 is checked for being an array. A later non-array entry throws from readEntry.
  if (!array.isArray() || array.rawArray().empty() || !array.rawArray()[0].isArray()) return entries;
  for (const Variant& item : array.rawArray()) entries.push_back(readEntry(item));
  return entries;
}

Variant writeParamArray(const std::vector<ParamEntry>& entries) {
  if (entries.empty()) return Variant::null();
  Variant::Array items;
  items.reserve(entries.size());
  for (const ParamEntry& e : entries) {
    items.push_back(Variant(Variant::Array{Variant(e.name), e.value,
                                           Variant::integer(VarType::I1, e.dataType),
                                           Variant::integer(VarType::I1, e.direction)}));
  }
  return Variant(std::move(items));
}

Variant ProcParamsToArray(const ProcParams& params) {
  std::vector<ParamEntry> entries;
  for (size_t i = 0; i < params.count(); ++i)
    entries.push_back({params.name(i), params.value(i), params.dataType(i), params.direction(i)});
  return writeParamArray(entries);
}

void ArrayToProcParams(const Variant& array, ProcParams& params) {
  if (!array.isArray()) return;
  // Throws DISP_E_BADINDEX when the array has fewer than two elements.
  if (!element(array, 1).isArray()) return;
  const Variant::Array& items = array.rawArray();
  for (size_t i = 1; i < items.size(); ++i) {
    if (i >= params.count()) badIndex();
    try {
      const Variant& item = items[i];
      params.setValue(i, element(item, 1));
      int dataType = element(item, 2).toInt32();
      params.setDataType(i, dataType == 8 ? 6 : dataType);
      params.setDirection(i, element(item, 3).toInt32());
    } catch (const std::exception&) {
      throw QuillError(arrayToProcParamsMessage(params.name(i)));
    }
  }
}

}  // namespace quill::packet
