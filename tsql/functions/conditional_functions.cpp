// ISNULL, COALESCE and NULLIF: SQLite's own coalesce and CASE, with the
// arguments brought to one type first as SQL Server does.

#include <string>
#include <vector>

#include "tsql/error.h"
#include "tsql/functions/function_table.h"

namespace quill::tsql {

namespace {

// ISNULL takes the type of its first argument (the second's when the first
// is an untyped NULL).
FunctionSql isnull(CallSite& c) {
  TypeInfo t = c.arg(0).type.type == SqlType::Unknown ? c.arg(1).type : c.arg(0).type;
  return callSql("coalesce", {c.as(0, t), c.as(1, t)}, t);
}

// COALESCE takes the type of highest precedence among its arguments.
FunctionSql coalesce(CallSite& c) {
  if (c.size() < 2) throw errors::raise(189, {"coalesce", "2"});
  TypeInfo t;
  for (size_t i = 0; i < c.size(); ++i) t = commonType(t, c.arg(i).type);
  std::vector<std::string> sql;
  for (size_t i = 0; i < c.size(); ++i) sql.push_back(c.as(i, t));
  return callSql("coalesce", sql, t);
}

FunctionSql nullif(CallSite& c) {
  return {"CASE WHEN " + c.equal(0, 1) + " THEN NULL ELSE " + c.arg(0).sql + " END", c.arg(0).type};
}

const BuiltinFunction kFunctions[] = {
    {"isnull", 2, 2, isnull},
    {"coalesce", 0, -1, coalesce},
    {"nullif", 2, 2, nullif},
};

}  // namespace

std::span<const BuiltinFunction> conditionalFunctions() { return kFunctions; }

}  // namespace quill::tsql
