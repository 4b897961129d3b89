// CHECK constraints: the condition over the row being written.

#include "tsql/parse/parser.h"
#include "tsql/translate/translator_internal.h"

namespace quill::tsql {

std::string Translator::checkCondition(const TableMeta& table, const std::string& text, const std::string& rowAlias) {
  params_.clear();
  ExprPtr e = parseExpression(text);
  Scope scope;
  Source& src = scope.sources.emplace_back();
  src.alias = table.name;
  src.sqlAlias = rowAlias;
  src.table = &table;
  return predicate(*e, &scope);
}

}  // namespace quill::tsql
