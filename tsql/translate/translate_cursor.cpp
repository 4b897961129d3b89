// The row id a cursor keeps of its table's rows and WHERE CURRENT OF tests.

#include "tsql/translate/translator_internal.h"

namespace quill::tsql {

SqlExpr Translator::rowId(const Expr& e, Scope* scope) {
  if (!scope) throw errors::invalidColumn("rowid");
  for (const Source& src : scope->sources) {
    if (!src.table) continue;
    if (!e.qualifier.empty() && !sameName(src.alias, e.qualifier[0]) && !sameName(src.table->name, e.qualifier[0]))
      continue;
    SqlExpr out;
    out.sql = src.sqlAlias + ".rowid";
    out.type = TypeInfo::of(SqlType::BigInt);
    out.nullable = false;
    return out;
  }
  throw errors::invalidColumn("rowid");
}

}  // namespace quill::tsql
