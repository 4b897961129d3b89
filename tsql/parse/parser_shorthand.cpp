// Built-ins that are shorthand for other expressions, as SQL Server itself
// expands them: IIF(c, a, b) is CASE WHEN c THEN a ELSE b END, CHOOSE(i, a,
// b, ...) is CASE i WHEN 1 THEN a WHEN 2 THEN b ... END; and TRIM's form
// TRIM(characters FROM string).

#include "tsql/parse/parser_impl.h"

namespace quill::tsql {

ExprPtr Parser::shorthandCall(const std::string& name, uint32_t line) {
  expectOp("(");
  auto e = std::make_unique<Expr>(ExprKind::Case);
  e->line = line;
  if (name == "iif") {
    e->args.push_back(expr());
    expectOp(",");
    e->args.push_back(scalar());
    expectOp(",");
    e->args.push_back(scalar());
    e->hasElse = true;
  } else if (name == "choose") {
    e->hasCaseOperand = true;
    e->args.push_back(scalar());
    int64_t index = 0;
    while (acceptOp(",")) {
      auto k = std::make_unique<Expr>(ExprKind::Literal);
      k->line = line;
      k->value = Value::integer(++index);
      k->type = TypeInfo::of(SqlType::Int);
      e->args.push_back(std::move(k));
      e->args.push_back(scalar());
    }
    if (index == 0) throw errors::raise(174, {"choose", "2"});
  } else {  // trim
    e = std::make_unique<Expr>(ExprKind::Function);
    e->name = name;
    e->line = line;
    ExprPtr first = scalar();
    if (acceptWord("from")) {
      e->args.push_back(scalar());
      e->args.push_back(std::move(first));  // the string, then the characters
    } else {
      e->args.push_back(std::move(first));
    }
  }
  expectOp(")");
  return e;
}

}  // namespace quill::tsql
