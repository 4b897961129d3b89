// The OUTPUT clause of INSERT, UPDATE and DELETE.

#include "tsql/parse/parser_impl.h"

namespace quill::tsql {

std::unique_ptr<OutputClause> Parser::outputClause() {
  expectWord("output");
  auto out = std::make_unique<OutputClause>();
  Query items;
  selectItems(items);
  for (SelectItem& item : items.items) {
    if (item.assignSlot >= 0) fail();
    out->items.push_back(std::move(item));
  }
  if (acceptWord("into")) {
    out->into = objectName();
    if (isOp("(") && !startsQuery()) out->intoColumns = columnList();
  }
  return out;
}

}  // namespace quill::tsql
