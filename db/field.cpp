#include "db/field.h"

#include <strings.h>

namespace quill::db {

const char* fieldTypeName(FieldType type) {
  static const char* const kNames[] = {
      "ftUnknown", "ftString", "ftSmallint", "ftInteger", "ftWord", "ftBoolean", "ftFloat",
      "ftCurrency", "ftBCD", "ftDate", "ftTime", "ftDateTime", "ftBytes", "ftVarBytes",
      "ftAutoInc", "ftBlob", "ftMemo", "ftGraphic", "ftFmtMemo", "ftParadoxOle", "ftDBaseOle",
      "ftTypedBinary", "ftCursor", "ftFixedChar", "ftWideString", "ftLargeint", "ftADT",
      "ftArray", "ftReference", "ftDataSet", "ftOraBlob", "ftOraClob", "ftVariant",
      "ftInterface", "ftIDispatch", "ftGuid", "ftTimeStamp", "ftFMTBcd"};
  int code = static_cast<int>(type);
  return code >= 0 && code <= kLastFieldType ? kNames[code] : "ftUnknown";
}

std::optional<size_t> findFieldDef(const std::vector<FieldDef>& fields, std::string_view name) {
  std::string wanted(name);
  for (size_t i = 0; i < fields.size(); ++i)
    if (strcasecmp(fields[i].name.c_str(), wanted.c_str()) == 0) return i;
  return std::nullopt;
}

}  // namespace quill::db
