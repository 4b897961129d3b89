// UPDATE, DELETE and MERGE with a WITH list. The list goes in front of the
// SQLite statement; an UPDATE or DELETE of one of its names changes the
// rows of the one table the name's query reads, found by the row id the
// parser added to that query (kCteRowIdColumn).

#include "tsql/error.h"
#include "tsql/translate/translator.h"
#include "tsql/translate/translator_internal.h"

namespace quill::tsql {

namespace {

constexpr int kDefaultMaxRecursion = 100;

}  // namespace

std::string Translator::bindWith(const std::vector<CommonTableExpr>& with) {
  if (with.empty()) return {};
  size_t bound = ctes_.size();
  cteMaxRecursion_ = kDefaultMaxRecursion;
  std::string defs;
  bool anyRecursive = false;
  for (const CommonTableExpr& cte : with) {
    for (size_t k = bound; k < ctes_.size(); ++k)
      if (sameName(ctes_[k].name, cte.name)) throw errors::raise(239, {cte.name});
    CteBinding binding = commonTable(cte);
    anyRecursive = anyRecursive || binding.recursive;
    defs += (defs.empty() ? "" : ", ") + binding.definition;
    ctes_.push_back(std::move(binding));
  }
  return std::string(anyRecursive ? "WITH RECURSIVE " : "WITH ") + defs + " ";
}

const CommonTableExpr* Translator::targetCte(const std::vector<CommonTableExpr>& with, const ObjectName& target) {
  if (target.parts.size() != 1) return nullptr;
  for (const CommonTableExpr& c : with)
    if (sameName(c.name, target.object())) return &c;
  return nullptr;
}

SqlText Translator::cteDml(const CommonTableExpr& cte, const std::vector<SetClause>* sets, const Expr* where,
                           const Expr* top, bool output) {
  const CteBinding* binding = findCte(ObjectName{{cte.name}});
  int rid = -1;
  for (size_t i = 0; binding && i < binding->columns.size(); ++i)
    if (binding->columns[i].name == kCteRowIdColumn) rid = static_cast<int>(i);
  if (rid < 0) throw errors::raise(4405, {cte.name});
  const TableMeta& meta = requireTable(cte.query->from[0]->name);
  if (meta.type != 'U') throw errors::raise(sets ? 4406 : 4405, {meta.name});
  if (output) throw errors::raise(50000, {"OUTPUT of an UPDATE or DELETE of a common table expression is not supported by the embedded engine."});
  Scope scope;
  Source src;
  src.alias = cte.name;
  src.sqlAlias = quoteName(cte.name);
  src.columns = binding->columns;
  src.columnSql = binding->columnSql;
  scope.sources.push_back(src);
  std::string ridSql = src.sqlAlias + "." + src.columnSql[rid];
  std::string filter = where ? " WHERE " + predicate(*where, &scope) : std::string();
  std::string limit = limitClause(top, &scope);
  if (!sets)
    return SqlText{"DELETE FROM " + meta.sqlName + " WHERE rowid IN (SELECT " + ridSql + " FROM " + src.sqlAlias +
                   filter + limit + ")"};
  std::string inner = "SELECT " + ridSql + " AS \"__rid\"";
  std::string assign;
  for (size_t k = 0; k < sets->size(); ++k) {
    const SetClause& c = (*sets)[k];
    if (c.column.empty()) throw errors::raise(50000, {"SET @variable in an UPDATE of a common table expression is not supported by the embedded engine."});
    int i = -1;
    for (size_t j = 0; j < src.columns.size(); ++j)
      if (sameName(src.columns[j].name, c.column)) i = static_cast<int>(j);
    if (i < 0) throw errors::invalidColumn(c.column);
    int col = src.columns[i].baseColumn.empty() ? -1 : meta.findColumn(src.columns[i].baseColumn);
    if (col < 0) throw errors::raise(4406, {cte.name});
    const ColumnMeta& target = meta.columns[col];
    if (target.identity) throw errors::raise(8102, {target.name});
    if (target.computed) throw errors::raise(271, {target.name});
    std::string value;
    if (!c.value) {
      value = defaultOrNull(meta, col);
    } else {
      SqlExpr v = expr(*c.value, &scope);
      if (c.op != '=') {
        SqlExpr cur;
        cur.sql = src.sqlAlias + "." + src.columnSql[i];
        cur.type = src.columns[i].type;
        v = arithmetic(std::string(1, c.op), cur, v);
      }
      value = convert(v, target.type, -1, true).sql;
    }
    std::string name = "\"__v" + std::to_string(k) + "\"";
    inner += ", " + value + " AS " + name;
    assign += (assign.empty() ? "" : ", ") + quoteName(target.name) + " = \"__s\"." + name;
  }
  inner += " FROM " + src.sqlAlias + filter + limit;
  return SqlText{"UPDATE " + meta.sqlName + " AS \"__t\" SET " + assign + " FROM (" + inner +
                 ") AS \"__s\" WHERE \"__t\".rowid = \"__s\".\"__rid\""};
}

}  // namespace quill::tsql
