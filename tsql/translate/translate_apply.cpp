// CROSS APPLY and OUTER APPLY. SQLite has no lateral join, but the
// arguments of a table-valued function may read the tables to their left:
// the right side runs as a correlated subquery that packs its rows into a
// JSON array, and json_each unpacks them beside each left row,
//   left [LEFT] JOIN json_each((SELECT json_group_array(json_array(c1, ...))
//                               FROM <right side>)) AS "__jN"
// Floats travel as text with all their digits; binary values cannot travel.

#include "tsql/error.h"
#include "tsql/translate/translator.h"
#include "tsql/translate/translator_internal.h"

namespace quill::tsql {

std::string Translator::apply(const TableRef& ref, Scope& scope) {
  std::string left = tableRef(*ref.left, scope);
  Scope inner;
  inner.outer = &scope;
  std::string right = tableRef(*ref.right, inner);
  std::string packed;
  std::string json = quoteName("__j" + std::to_string(scope.sources.size()));
  std::vector<Source> unpacked;
  size_t n = 0;
  for (const Source& src : inner.sources) {
    Source out;
    out.alias = src.alias;
    size_t count = src.table ? src.table->columns.size() : src.columns.size();
    for (size_t i = 0; i < count; ++i, ++n) {
      ResultColumn c;
      std::string sql;
      if (src.table) {
        c.name = src.table->columns[i].name;
        c.type = src.table->columns[i].type;
        sql = src.sqlAlias + "." + quoteName(c.name);
      } else {
        c = src.columns[i];
        sql = src.columnRef(i);
      }
      c.nullable = true;
      std::string at = "json_extract(" + json + ".value, '$[" + std::to_string(n) + "]')";
      switch (c.type.repr()) {
        case Repr::Float:
        case Repr::DateTime:
          sql = "CASE WHEN " + sql + " IS NULL THEN NULL ELSE printf('%.17g', " + sql + ") END";
          at = "CAST(" + at + " AS REAL)";
          break;
        case Repr::Binary:
          throw errors::raise(50000, {"A binary column of an APPLY is not supported by the embedded engine."});
        default: break;
      }
      packed += (packed.empty() ? "" : ", ") + sql;
      out.columns.push_back(c);
      out.columnSql.push_back(at);
    }
    unpacked.push_back(std::move(out));
  }
  for (Source& s : unpacked) {
    for (const Source& other : scope.sources)
      if (sameName(other.alias, s.alias)) throw errors::raise(1013, {s.alias, other.alias});
    scope.sources.push_back(std::move(s));
  }
  return left + (ref.join == JoinKind::OuterApply ? " LEFT JOIN " : " JOIN ") +
         "json_each((SELECT json_group_array(json_array(" + packed + ")) FROM " + right + ")) AS " + json;
}

}  // namespace quill::tsql
