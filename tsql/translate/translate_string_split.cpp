// FROM STRING_SPLIT(s, separator [, enable_ordinal]): the pieces of s as a
// table of value (and ordinal), through SQLite's json_each over the pieces
// tsql_string_split gives.

#include "tsql/common/convert.h"
#include "tsql/error.h"
#include "tsql/translate/translator.h"
#include "tsql/translate/translator_internal.h"

namespace quill::tsql {

bool isStringSplit(const TableRef& ref) {
  return ref.isCall && ref.name.parts.size() == 1 && sameName(ref.name.object(), "string_split");
}

std::string Translator::stringSplit(const TableRef& ref, Scope& scope) {
  size_t n = ref.args.size();
  if (n < 2) throw errors::raise(313, {"STRING_SPLIT"});
  if (n > 3) throw errors::tooManyArguments("STRING_SPLIT");
  bool ordinal = false;
  if (n == 3) {
    // enable_ordinal is a constant: it decides the table's columns.
    const Expr& e = *ref.args[2];
    bool constant = e.kind == ExprKind::Literal && (e.value.kind() == Repr::Integer || e.value.isNull());
    if (!constant || (!e.value.isNull() && e.value.asInteger() != 0 && e.value.asInteger() != 1))
      throw errors::raise(8748);
    ordinal = !e.value.isNull() && e.value.asInteger() == 1;
  }
  // A constant separator is checked here, as SQL Server checks it before
  // the statement runs; any other when the rows are made.
  const Expr& sep = *ref.args[1];
  if (sep.kind == ExprKind::Literal && (sep.value.isNull() || charLength(sep.value.toDisplay()) != 1))
    throw errors::raiseAt(214, 16, 11, {"separator", "'nchar(1)/nvarchar(1)'"});
  SqlExpr text = expr(*ref.args[0], scope.outer);
  SqlExpr separator = expr(*ref.args[1], scope.outer);
  // nvarchar when either argument is Unicode; as long as the string.
  int32_t size = text.type.repr() == Repr::Text ? text.type.size : 8000;
  TypeInfo valueType = text.type.isUnicode() || separator.type.isUnicode() ? TypeInfo::nvarchar(size) : TypeInfo::varchar(size);
  Source src;
  src.alias = ref.alias.empty() ? ref.name.object() : ref.alias;
  src.sqlAlias = quoteName(src.alias);
  for (const Source& other : scope.sources)
    if (sameName(other.alias, src.alias)) throw errors::raise(1013, {src.alias, other.alias});
  ResultColumn value;
  value.name = "value";
  value.type = valueType;
  value.nullable = false;
  value.readOnly = true;
  src.columns.push_back(value);
  src.columnSql.push_back("\"value\"");
  std::string sql = "(SELECT j.value AS \"value\"";
  if (ordinal) {
    ResultColumn o;
    o.name = "ordinal";
    o.type = TypeInfo::of(SqlType::BigInt);
    o.nullable = false;
    o.readOnly = true;
    src.columns.push_back(o);
    src.columnSql.push_back("\"ordinal\"");
    sql += ", j.key + 1 AS \"ordinal\"";
  }
  sql += " FROM json_each(tsql_string_split(" + convert(text, TypeInfo::nvarchar(kMaxSize)).sql + ", " +
         convert(separator, TypeInfo::nvarchar(kMaxSize)).sql + ")) AS j) AS " + src.sqlAlias;
  scope.sources.push_back(std::move(src));
  return sql;
}

}  // namespace quill::tsql
