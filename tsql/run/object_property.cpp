// OBJECTPROPERTY: what kind of object an id names.

#include "tsql/parse/trigger_ast.h"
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
  // Of a trigger: when it fires; of a table: the triggers it has.
  static const struct {
    const char* name;
    uint8_t events;  // TriggerEvent bits; 0 for any
    int timing;      // 1 AFTER, 2 INSTEAD OF, 0 either
  } kTriggerProperties[] = {
      {"execisinserttrigger", kTriggerInsert, 0}, {"execisupdatetrigger", kTriggerUpdate, 0},
      {"execisdeletetrigger", kTriggerDelete, 0}, {"execisaftertrigger", 0, 1},
      {"execisinsteadoftrigger", 0, 2},           {"hasinserttrigger", kTriggerInsert, 0},
      {"hasupdatetrigger", kTriggerUpdate, 0},    {"hasdeletetrigger", kTriggerDelete, 0},
      {"hasaftertrigger", 0, 1},                  {"hasinsteadoftrigger", 0, 2},
  };
  auto fires = [](const ObjectMeta& trigger, uint8_t events, int timing) {
    ParsedTrigger parsed = parseTrigger(trigger.definition);
    return (!events || (parsed.events & events)) && (!timing || parsed.insteadOf == (timing == 2));
  };
  for (const auto& k : kTriggerProperties) {
    if (p != k.name) continue;
    if (p.rfind("has", 0) == 0) {
      if (t != "U" && t != "V") return {};
      bool any = false;
      for (const ObjectMeta& tr : state_.conn->catalog->childObjects(o->id, "TR")) any = any || fires(tr, k.events, k.timing);
      return Value::integer(any ? 1 : 0);
    }
    if (t != "TR") return {};
    return Value::integer(fires(*o, k.events, k.timing) ? 1 : 0);
  }
  if (p == "execistriggerdisabled") {
    if (t != "TR") return {};
    return Value::integer(state_.conn->catalog->childObjects(o->id, "TRD").empty() ? 0 : 1);
  }
  for (const auto& k : kProperties) {
    if (p != k.name) continue;
    std::string key = t + " ";
    std::string types = std::string(" ") + k.types;
    return Value::integer(types.find(" " + key) != std::string::npos ? 1 : 0);
  }
  return {};
}

}  // namespace quill::tsql
