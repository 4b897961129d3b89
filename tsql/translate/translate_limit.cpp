// How many rows a query returns: TOP (n) [PERCENT] [WITH TIES] and
// OFFSET ... FETCH. TOP n and OFFSET/FETCH are SQLite's LIMIT and OFFSET;
// PERCENT and WITH TIES number the ordered rows with a window function in
// a query around the original and keep those within the count.

#include "tsql/error.h"
#include "tsql/translate/translator.h"
#include "tsql/translate/translator_internal.h"

namespace quill::tsql {

std::string Translator::rowCount(const Expr& e, Scope* scope, char kind) {
  bool percent = kind == 'p';
  SqlExpr x = convert(expr(e, scope), TypeInfo::of(percent ? SqlType::Float : SqlType::BigInt));
  if (x.constant || e.kind == ExprKind::Literal) {
    Value v = e.kind == ExprKind::Literal ? e.value : x.value;
    if (!v.isNull()) {
      // The count is checked here, so this translation holds for this value only.
      readsValue(e);
      double n = v.toDouble();
      if (percent && (n < 0 || n > 100)) throw errors::raise(1031);
      if (kind == 'o' && n < 0) throw errors::raise(10742);
      if (kind == 'f' && n <= 0) throw errors::raise(10744);
      if (kind == 't' && n < 0) throw errors::raise(1014);
      return x.sql;
    }
  }
  return "tsql_rows(" + x.sql + ", '" + std::string(1, kind) + "')";
}

std::string Translator::offsetClause(const Query& q, Scope* scope) {
  if (!q.offset) return {};
  if (q.top) throw errors::raise(10741);
  std::string fetch = q.fetch ? rowCount(*q.fetch, scope, 'f') : "-1";
  return " LIMIT " + fetch + " OFFSET " + rowCount(*q.offset, scope, 'o');
}

std::string Translator::topClause(const Query& q, std::string sql, const RowLimitShape& shape, Scope* scope) {
  if (q.offset) return sql + offsetClause(q, scope);
  if (!q.top) return sql;
  if (q.topWithTies && q.orderBy.empty()) throw errors::raise(1062);
  if (!q.topPercent && !q.topWithTies) return sql + " LIMIT " + rowCount(*q.top, scope, 't');
  // SELECT <columns> FROM (SELECT <list>, <keys>, rank AS __rk[, count AS __n]
  // FROM ...) WHERE <rank within the count> ORDER BY <keys>
  std::string order, outerOrder, extra;
  for (size_t i = 0; i < shape.keys.size(); ++i) {
    std::string key = "\"__o" + std::to_string(i + 1) + "\"";
    extra += ", " + shape.keys[i] + " AS " + key;
    const char* dir = shape.descending[i] ? " DESC" : "";
    order += (i ? ", " : "") + shape.keys[i] + dir;
    outerOrder += (i ? ", " : "") + (shape.stringKey[i] ? collate(key) : key) + dir;
  }
  extra += std::string(q.topWithTies ? ", rank()" : ", row_number()") + " OVER (" +
           (order.empty() ? "" : "ORDER BY " + order) + ") AS \"__rk\"";
  std::string cond;
  if (q.topPercent) {
    extra += ", count(*) OVER () AS \"__n\"";
    // rank <= ceiling(n * p / 100)
    cond = "(\"__rk\" - 1) * 100.0 < \"__n\" * " + rowCount(*q.top, scope, 'p');
  } else {
    cond = "\"__rk\" <= " + rowCount(*q.top, scope, 't');
  }
  std::string inner = sql.substr(0, shape.listEnd) + extra + sql.substr(shape.listEnd, shape.orderAt - shape.listEnd);
  std::string columns;
  for (const std::string& c : shape.columns) columns += (columns.empty() ? "" : ", ") + c;
  std::string out = "SELECT " + columns + " FROM (" + inner + ") WHERE " + cond;
  if (!outerOrder.empty()) out += " ORDER BY " + outerOrder;
  return out;
}

}  // namespace quill::tsql
