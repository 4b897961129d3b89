// PIVOT and UNPIVOT as derived tables.
//   PIVOT:   SELECT <other columns>, agg(CASE WHEN for = 'a' THEN value END) AS a, ...
//            FROM source GROUP BY <other columns>
//   UNPIVOT: SELECT <other columns>, name, value FROM (source x the IN names)
//            WHERE value IS NOT NULL

#include "tsql/error.h"
#include "tsql/translate/translator.h"
#include "tsql/translate/translator_internal.h"

namespace quill::tsql {

namespace {

struct SourceColumn {
  std::string sql;
  ResultColumn column;
};

ExprPtr columnExpr(const std::string& name) {
  auto e = std::make_unique<Expr>(ExprKind::Column);
  e->name = name;
  return e;
}

}  // namespace

std::string Translator::pivotSource(const TableRef& ref, Scope& scope) {
  const PivotClause& p = *ref.pivot;
  Scope inner;
  inner.outer = scope.outer;
  std::string source = tableRef(*p.source, inner);
  std::vector<SourceColumn> all;
  for (const Source& src : inner.sources) {
    size_t n = src.table ? src.table->columns.size() : src.columns.size();
    for (size_t i = 0; i < n; ++i) {
      SourceColumn c;
      if (src.table) {
        c.column.name = src.table->columns[i].name;
        c.column.type = src.table->columns[i].type;
        c.column.nullable = src.table->columns[i].nullable;
        c.sql = src.sqlAlias + "." + quoteName(c.column.name);
      } else {
        c.column = src.columns[i];
        c.sql = src.columnRef(i);
      }
      all.push_back(std::move(c));
    }
  }
  auto find = [&](const std::string& name) -> const SourceColumn& {
    for (const SourceColumn& c : all)
      if (sameName(c.column.name, name)) return c;
    throw errors::invalidColumn(name);
  };
  std::vector<std::string> used;
  if (p.unpivot) {
    for (const std::string& v : p.values) used.push_back(find(v).column.name);
  } else {
    used.push_back(find(p.forColumn).column.name);
    used.push_back(find(p.aggregate->args[0]->name).column.name);
  }
  Source out;
  out.alias = ref.alias;
  out.sqlAlias = quoteName(ref.alias);
  std::string select, groupBy;
  for (const SourceColumn& c : all) {
    bool skip = false;
    for (const std::string& u : used) skip = skip || sameName(u, c.column.name);
    if (skip) continue;
    std::string name = quoteName("__g" + std::to_string(out.columns.size()));
    select += (select.empty() ? "" : ", ") + c.sql + " AS " + name;
    groupBy += (groupBy.empty() ? "" : ", ") + c.sql;
    out.columns.push_back(c.column);
    out.columnSql.push_back(name);
  }
  auto addColumn = [&](const std::string& sql, const std::string& colName, const TypeInfo& type) {
    std::string name = quoteName("__p" + std::to_string(out.columns.size()));
    select += (select.empty() ? "" : ", ") + sql + " AS " + name;
    ResultColumn c;
    c.name = colName;
    c.type = type;
    out.columns.push_back(c);
    out.columnSql.push_back(name);
  };
  std::string sql;
  if (!p.unpivot) {
    // agg(CASE WHEN for = 'a' THEN value END) for each name of the list.
    for (const std::string& v : p.values) {
      auto test = std::make_unique<Expr>(ExprKind::Binary);
      test->op = "=";
      test->args.push_back(columnExpr(p.forColumn));
      auto name = std::make_unique<Expr>(ExprKind::Literal);
      name->value = Value::text(v);
      name->type = TypeInfo::nvarchar(static_cast<int32_t>(v.size() ? v.size() : 1));
      test->args.push_back(std::move(name));
      auto pick = std::make_unique<Expr>(ExprKind::Case);
      pick->args.push_back(std::move(test));
      pick->args.push_back(columnExpr(p.aggregate->args[0]->name));
      Expr call(ExprKind::Function);
      call.name = p.aggregate->name;
      call.distinct = p.aggregate->distinct;
      call.args.push_back(std::move(pick));
      SqlExpr x = expr(call, &inner);
      if (!x.aggregate) throw errors::raise(4113, {p.aggregate->name});
      addColumn(x.sql, v, x.type);
    }
    sql = "(SELECT " + select + " FROM " + source + (groupBy.empty() ? "" : " GROUP BY " + groupBy) + ")";
  } else {
    const TypeInfo& valueType = find(p.values[0]).column.type;
    std::string names, pick = "CASE \"__n\".\"n\"";
    for (const std::string& v : p.values) {
      const SourceColumn& c = find(v);
      if (c.column.type.type != valueType.type)
        throw errors::raise(8167, {c.column.name});
      names += (names.empty() ? "SELECT " : " UNION ALL SELECT ") + quoteString(c.column.name) + " AS \"n\"";
      pick += " WHEN " + quoteString(c.column.name) + " THEN " + c.sql;
    }
    pick += " END";
    addColumn("\"__n\".\"n\"", p.forColumn, TypeInfo::nvarchar(128));
    addColumn(pick, p.valueColumn, valueType);
    sql = "(SELECT * FROM (SELECT " + select + " FROM " + source + ", (" + names + ") AS \"__n\") WHERE " +
          out.columnSql.back() + " IS NOT NULL)";
  }
  for (const Source& other : scope.sources)
    if (sameName(other.alias, out.alias)) throw errors::raise(1013, {out.alias, other.alias});
  scope.sources.push_back(out);
  return sql + " AS " + out.sqlAlias;
}

}  // namespace quill::tsql
