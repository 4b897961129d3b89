// Computed columns: SQLite's generated columns. The expression reads the
// other columns of the same row, unqualified as SQLite wants them; the
// column takes the expression's type. The value is computed when read
// (VIRTUAL), PERSISTED or not: the rows read the same.

#include "tsql/error.h"
#include "tsql/parse/parser.h"
#include "tsql/translate/translator.h"
#include "tsql/translate/translator_internal.h"

namespace quill::tsql {

std::string Translator::computedColumn(const std::vector<ColumnMeta>& columns, ColumnMeta& column) {
  TableMeta row;
  for (const ColumnMeta& c : columns)
    if (!c.computed) row.columns.push_back(c);  // a computed column reads no other
  Scope scope;
  Source src;
  src.alias = "";
  src.table = &row;
  scope.sources.push_back(src);
  ExprPtr e = parseExpression(column.computedText);
  SqlExpr x = expr(*e, &scope);
  column.type = x.type.type == SqlType::Unknown ? TypeInfo::of(SqlType::Int) : x.type;
  column.nullable = column.nullable && x.nullable;
  std::string sql = quoteName(column.name) + " " + sqliteColumnType(column.type);
  if (column.type.repr() == Repr::Text) sql += " COLLATE \"TSQL\"";
  return sql + " GENERATED ALWAYS AS (" + x.sql + ") VIRTUAL";
}

}  // namespace quill::tsql
