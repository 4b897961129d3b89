// OUTPUT of INSERT, UPDATE and DELETE as SQLite's RETURNING: "inserted" is
// the row as the statement leaves it, "deleted" the row it removed. SQLite
// returns no value from before an UPDATE, so an UPDATE's deleted.<column>
// is taken only for columns the UPDATE does not set (where old and new are
// one value).

#include "tsql/error.h"
#include "tsql/translate/translator.h"
#include "tsql/translate/translator_internal.h"

namespace quill::tsql {

namespace {

// The first deleted.<column> in e that the UPDATE sets, or empty.
std::string setColumnRead(const Expr& e, const std::vector<std::string>& sets) {
  if (e.kind == ExprKind::Column && e.qualifier.size() == 1 && sameName(e.qualifier[0], "deleted"))
    for (const std::string& c : sets)
      if (sameName(c, e.name)) return e.name;
  for (const auto& a : e.args)
    if (a) {
      std::string found = setColumnRead(*a, sets);
      if (!found.empty()) return found;
    }
  return {};
}

}  // namespace

ResultColumn outputColumn(const SqlExpr& x, const std::string& name) {
  ResultColumn c;
  c.name = name;
  c.type = x.type.type == SqlType::Unknown ? TypeInfo::of(SqlType::Int) : x.type;
  c.nullable = x.nullable;
  c.readOnly = true;
  return c;
}

void Translator::outputClause(const OutputClause& out, const TableMeta& meta, char kind,
                              const std::vector<std::string>& setColumns, SqlText& t) {
  if (!t.assignSlots.empty())
    throw errors::raise(50000, {"An UPDATE that sets variables cannot have an OUTPUT clause in the embedded engine."});
  Scope scope;
  for (const char* name : {"inserted", "deleted"}) {
    if ((kind == 'I' && name[0] == 'd') || (kind == 'D' && name[0] == 'i')) continue;
    Source src;
    src.alias = name;
    src.table = &meta;  // unqualified in RETURNING: the row of the target
    scope.sources.push_back(src);
  }
  std::string list;
  auto add = [&](const SqlExpr& x, const std::string& name) {
    list += (list.empty() ? "" : ", ") + x.sql;
    t.columns.push_back(outputColumn(x, name));
  };
  for (const SelectItem& item : out.items) {
    const Expr& e = *item.expr;
    if (kind == 'U') {
      std::string col = setColumnRead(e, setColumns);
      if (e.kind == ExprKind::Star && !e.qualifier.empty() && sameName(e.qualifier[0], "deleted") && !setColumns.empty())
        col = setColumns[0];
      if (!col.empty())
        throw errors::raise(50000, {"OUTPUT deleted." + col + " of a column the UPDATE sets is not supported by the embedded engine."});
    }
    if (e.kind == ExprKind::Star) {
      if (e.qualifier.empty()) throw errors::raise(263);
      bool known = false;
      for (const Source& s : scope.sources) known = known || sameName(s.alias, e.qualifier[0]);
      if (!known) throw errors::raise(4104, {e.qualifier[0]});
      for (const ColumnMeta& c : meta.columns) {
        SqlExpr x;
        x.sql = quoteName(c.name);
        x.type = c.type;
        x.nullable = c.nullable;
        add(x, c.name);
      }
      continue;
    }
    SqlExpr x = expr(e, &scope);
    add(x, !item.alias.empty() ? item.alias : e.kind == ExprKind::Column ? e.name : std::string());
  }
  t.sql += " RETURNING " + list;
  finish(t);
}

}  // namespace quill::tsql
