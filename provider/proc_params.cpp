/*
 * Adapts a db::Parameters list to the packet layer's parameter-array interface, and copies a
 * client's named entries onto that list. Type and direction codes are range-checked before
 * conversion.
 */
#include "provider/proc_params.h"

#include <strings.h>

#include "core/error.h"
#include "db/field.h"

namespace quill::provider {

void ParametersView::setDataType(size_t position, int dataType) {
  // Codes outside 0 to db::kLastFieldType are refused before the cast, so no out-of-range enum
  // value ever reaches the parameter.
  if (dataType < 0 || dataType > db::kLastFieldType)
    throw QuillError("Invalid data type code " + std::to_string(dataType), kDispETypeMismatch);
  params_[position].setDataType(static_cast<db::FieldType>(dataType));
}

void ParametersView::setDirection(size_t position, int direction) {
  if (direction < 0 || direction > static_cast<int>(db::ParamDirection::pdReturnValue))
    throw QuillError("Invalid parameter direction " + std::to_string(direction), kDispETypeMismatch);
  params_[position].setDirection(static_cast<db::ParamDirection>(direction));
}

Variant paramsToArray(const db::Parameters& params) {
  std::vector<packet::ParamEntry> entries;
  entries.reserve(params.count());
  for (const db::Parameter& p : params)
    entries.push_back({p.name(), p.value(), static_cast<int>(p.dataType()), static_cast<int>(p.direction())});
  return packet::writeParamArray(entries);
}

// Parameters are walked in order, and each takes the first entry whose name matches; a later
// duplicate of that name is never read.
void assignByName(const std::vector<packet::ParamEntry>& entries, db::Parameters& params) {
  for (size_t i = 0; i < params.count(); ++i) {
    db::Parameter& p = params[i];
    if (p.direction() == db::ParamDirection::pdReturnValue) continue;
    for (const packet::ParamEntry& e : entries) {
      if (strcasecmp(e.name.c_str(), p.name().c_str()) != 0) continue;
      p.setValue(e.value);
      break;
    }
  }
}

}  // namespace quill::provider
