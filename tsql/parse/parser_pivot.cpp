// PIVOT and UNPIVOT after a table source.

#include "tsql/parse/parser_impl.h"

namespace quill::tsql {

TableRefPtr Parser::pivoted(TableRefPtr source) {
  while ((isWord("pivot") || isWord("unpivot")) && isOp("(", 1)) {
    auto p = std::make_unique<PivotClause>();
    p->unpivot = isWord("unpivot");
    next();
    expectOp("(");
    auto name = [&] {
      if (peek().kind != TokenKind::Identifier && peek().kind != TokenKind::QuotedIdentifier) fail();
      return next().text;
    };
    if (p->unpivot) {
      p->valueColumn = name();
    } else {
      const Token& at = peek();
      p->aggregate = scalar();
      const Expr& a = *p->aggregate;
      if (a.kind != ExprKind::Function || a.args.size() != 1 || a.starArg || a.over ||
          a.args[0]->kind != ExprKind::Column)
        failAt(at);
    }
    expectWord("for");
    p->forColumn = name();
    expectWord("in");
    expectOp("(");
    do p->values.emplace_back(name());
    while (acceptOp(","));
    expectOp(")");
    expectOp(")");
    auto ref = std::make_unique<TableRef>();
    ref->kind = TableRef::Kind::Derived;
    p->source = std::move(source);
    ref->pivot = std::move(p);
    ref->alias = optionalAlias();
    if (ref->alias.empty()) fail();
    source = std::move(ref);
  }
  return source;
}

}  // namespace quill::tsql
