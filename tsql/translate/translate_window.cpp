// Window functions: ROW_NUMBER, RANK, DENSE_RANK, NTILE, LAG, LEAD,
// FIRST_VALUE, LAST_VALUE, PERCENT_RANK, CUME_DIST and the aggregates with
// an OVER clause, as SQLite's own window functions (whose default frame is
// SQL Server's: RANGE BETWEEN UNBOUNDED PRECEDING AND CURRENT ROW).

#include <cctype>

#include "tsql/error.h"
#include "tsql/translate/translator.h"
#include "tsql/translate/translator_internal.h"

namespace quill::tsql {

bool Translator::isRankingFunction(const std::string& name) {
  return name == "row_number" || name == "rank" || name == "dense_rank" || name == "ntile" || name == "lag" ||
         name == "lead" || name == "first_value" || name == "last_value" || name == "percent_rank" ||
         name == "cume_dist";
}

std::string Translator::overSql(const WindowSpec& w, Scope* scope) {
  std::string sql = "OVER (";
  auto key = [&](const Expr& e) {
    SqlExpr x = expr(e, scope);
    return isStringType(x.type) && !x.column ? collate(x.sql) : x.sql;
  };
  for (size_t i = 0; i < w.partitionBy.size(); ++i)
    sql += (i ? ", " : "PARTITION BY ") + key(*w.partitionBy[i]);
  for (size_t i = 0; i < w.orderBy.size(); ++i) {
    sql += (i ? ", " : w.partitionBy.empty() ? "ORDER BY " : " ORDER BY ") + key(*w.orderBy[i].expr);
    if (w.orderBy[i].descending) sql += " DESC";
  }
  if (!w.frame.empty()) sql += " " + w.frame;
  return sql + ")";
}

SqlExpr Translator::rankingFunction(const Expr& e, Scope* scope) {
  if (!e.over) throw errors::raise(10753, {e.name});
  if (e.over->orderBy.empty()) throw errors::raise(4112, {e.name});
  bool offset = e.name == "lag" || e.name == "lead";
  bool framed = e.name == "first_value" || e.name == "last_value";
  if (!framed && !e.over->frame.empty()) throw errors::raise(10752, {e.name});
  if (offset || framed) {
    // The value of another row of the window, in the value's own type.
    size_t most = offset ? 3 : 1;
    if (e.args.empty() || e.args.size() > most || e.starArg)
      throw errors::raise(174, {e.name, std::to_string(e.args.empty() ? 1 : most)});
    SqlExpr value = expr(*e.args[0], scope);
    SqlExpr out;
    out.type = value.type.type == SqlType::Unknown ? TypeInfo::of(SqlType::Int) : value.type;
    out.sql = e.name + "(" + value.sql;
    if (e.args.size() > 1) {
      const Expr& n = *e.args[1];
      if (n.kind == ExprKind::Literal && !n.value.isNull() && n.value.asInteger() < 0) {
        readsValue(n);
        throw errors::raise(8730);
      }
      out.sql += ", " + convert(expr(n, scope), TypeInfo::of(SqlType::BigInt)).sql;
    }
    if (e.args.size() > 2) out.sql += ", " + convert(expr(*e.args[2], scope), out.type).sql;
    out.sql += ") " + overSql(*e.over, scope);
    return out;
  }
  if (e.name == "percent_rank" || e.name == "cume_dist") {
    if (!e.args.empty() || e.starArg) throw errors::raise(174, {e.name, "0"});
    SqlExpr out;
    out.type = TypeInfo::of(SqlType::Float);
    out.nullable = false;
    out.sql = e.name + "() " + overSql(*e.over, scope);
    return out;
  }
  size_t arity = e.name == "ntile" ? 1 : 0;
  if (e.args.size() != arity || e.starArg)
    throw errors::raise(174, {e.name, std::to_string(arity)});
  SqlExpr out;
  out.type = TypeInfo::of(SqlType::BigInt);
  out.nullable = false;
  out.sql = e.name + "(";
  if (arity) out.sql += convert(expr(*e.args[0], scope), out.type).sql;
  out.sql += ") " + overSql(*e.over, scope);
  return out;
}

std::string Translator::windowedAggregate(const Expr& e, std::string sql, Scope* scope) {
  if (e.distinct) throw errors::raise(10759);
  // The entry's SQL holds the aggregate call, perhaps inside conversions
  // (AVG's rounding); the first call of its name is the outermost.
  std::string fn = e.name == "count_big" ? "count" : e.name;
  size_t at = 0;
  for (;; ++at) {
    at = sql.find(fn + "(", at);
    if (at == std::string::npos) throw errors::raise(4113, {e.name});
    if (at == 0 || !(std::isalnum(static_cast<unsigned char>(sql[at - 1])) || sql[at - 1] == '_')) break;
  }
  size_t i = at + fn.size();
  int depth = 0;
  char quote = 0;
  for (; i < sql.size(); ++i) {
    char c = sql[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')' && --depth == 0) {
      break;
    }
  }
  sql.insert(i + 1, " " + overSql(*e.over, scope));
  return sql;
}

}  // namespace quill::tsql
