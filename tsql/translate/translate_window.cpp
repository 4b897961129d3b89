// Window functions: ROW_NUMBER, RANK, DENSE_RANK, NTILE and the aggregates
// with an OVER clause, as SQLite's own window functions.

#include <cctype>

#include "tsql/error.h"
#include "tsql/translate/translator.h"
#include "tsql/translate/translator_internal.h"

namespace quill::tsql {

bool Translator::isRankingFunction(const std::string& name) {
  return name == "row_number" || name == "rank" || name == "dense_rank" || name == "ntile";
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
