/*
 * Thin helpers over db::StoredProc and db::Query. runProcedure reuses prepareProcedure before
 * calling execProc, and the readers find parameters by name or, for the return value, at position
 * 0.
 */
#include "services/service_calls.h"

namespace quill::services {

void prepareProcedure(db::StoredProc& proc, std::string_view name, const std::vector<ParamValue>& values) {
  proc.setProcedureName(std::string(name));
  proc.refreshParameters();
  for (const ParamValue& v : values) proc.parameters().paramByName(v.name).setValue(v.value);
}

void runProcedure(db::StoredProc& proc, std::string_view name, const std::vector<ParamValue>& values) {
  prepareProcedure(proc, name, values);
  proc.execProc();
}

std::string parameterText(const db::StoredProc& proc, std::string_view name) {
  return proc.parameters().paramByName(name).value().toString();
}

bool returnValueIs(const db::StoredProc& proc, int32_t expected) {
  // Checking isEmptyOrNull first means an unset return value gives false even when expected is 0.
  const Variant& value = proc.parameters()[0].value();
  return !value.isEmptyOrNull() && value.toInt32() == expected;
}

void openQuery(db::Query& query, std::string sql) {
  query.close();
  query.parameters().clear();
  query.sql().clear();
  query.sql().push_back(std::move(sql));
  query.open();
}

}  // namespace quill::services
