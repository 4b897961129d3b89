// OBJECTPROPERTY: what kind of object an id names.

#include "tsql/run/session_impl.h"

namespace quill::tsql {

Value SessionImpl::objectProperty(const Value& id, const Value& property) {
  if (id.isNull() || property.isNull()) return {};
  auto o = state_.conn->catalog->findObjectById(id.asInteger());
  if (!o) return {};
  std::string p = lowerAscii(property.toDisplay());
  const std::string& t = o->type;
  // Each property: the object types it holds for.
  static const struct {
    const char* name;
    const char* types;  // space-separated, each followed by a space
  } kProperties[] = {
      {"isprocedure", "P "},
      {"isscalarfunction", "FN "},
      {"isinlinefunction", "IF "},
      {"istablefunction", "TF IF "},
      {"istable", "U "},
      {"isusertable", "U "},
      {"isview", "V "},
      {"istrigger", "TR "},
      {"isexecuted", "P FN IF TF TR "},
      {"isprimarykey", "PK "},
      {"isdefaultcnst", "D "},
      {"isconstraint", "PK UQ D C F "},
  };
  for (const auto& k : kProperties) {
    if (p != k.name) continue;
    std::string key = t + " ";
    std::string types = std::string(" ") + k.types;
    return Value::integer(types.find(" " + key) != std::string::npos ? 1 : 0);
  }
  return {};
}

}  // namespace quill::tsql
