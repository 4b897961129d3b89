// INSERT, UPDATE and DELETE statements.

#include "tsql/parse/parser_impl.h"

namespace quill::tsql {

std::vector<std::string> Parser::columnList() {
  std::vector<std::string> cols;
  expectOp("(");
  do {
    if (peek().kind != TokenKind::Identifier && peek().kind != TokenKind::QuotedIdentifier) fail();
    cols.emplace_back(next().text);
  } while (acceptOp(","));
  expectOp(")");
  return cols;
}

StmtPtr Parser::insertStmt() {
  auto s = std::make_unique<InsertStmt>();
  s->line = next().line;
  if (isWord("top")) fail();
  acceptWord("into");
  s->table = objectName();
  tableHints();
  if (isOp("(") && !startsQuery()) s->columns = columnList();
  if (isWord("output")) s->output = outputClause();
  if (acceptWord("values")) {
    do {
      expectOp("(");
      std::vector<ExprPtr> row;
      do {
        if (acceptWord("default")) row.push_back(nullptr);
        else row.push_back(scalar());
      } while (acceptOp(","));
      expectOp(")");
      s->rows.push_back(std::move(row));
    } while (acceptOp(","));
  } else if (startsQuery()) {
    s->query = queryExpr();
  } else if (isWord("exec") || isWord("execute")) {
    next();
    s->exec = execStmt(true);
  } else if (acceptWord("default")) {
    expectWord("values");
    s->defaultValues = true;
  } else {
    fail();
  }
  return s;
}

StmtPtr Parser::updateStmt() {
  auto s = std::make_unique<UpdateStmt>();
  s->line = next().line;
  if (acceptWord("top")) {
    expectOp("(");
    s->top = scalar();
    expectOp(")");
  }
  s->target = objectName();
  tableHints();
  expectWord("set");
  do {
    SetClause c;
    if (peek().kind == TokenKind::Variable) {
      c.slot = lookupVariable(peek());
      next();
      expectOp("=");
      if (isNameToken() && isOp("=", 1)) {
        c.column = next().text;
        next();
      }
      c.value = scalar();
    } else {
      ExprPtr col = columnRef();
      if (col->kind != ExprKind::Column) fail();
      c.column = col->name;
      if (isOp("=")) c.op = '=';
      else if (isOp("+=") || isOp("-=") || isOp("*=") || isOp("/=")) c.op = peek().text[0];
      else fail();
      next();
      if (acceptWord("default")) c.value = nullptr;
      else c.value = scalar();
    }
    s->sets.push_back(std::move(c));
  } while (acceptOp(","));
  if (isWord("output")) s->output = outputClause();
  if (acceptWord("from")) s->from = fromClause();
  if (acceptWord("where")) {
    if (isWord("current") && isWord("of", 1)) s->where = currentOf(s->currentOf, s->currentOfSlot);
    else s->where = expr();
  }
  if (isWord("option") && isOp("(", 1)) {
    next();
    skipParenthesized();
  }
  return s;
}

StmtPtr Parser::deleteStmt() {
  auto s = std::make_unique<DeleteStmt>();
  s->line = next().line;
  if (acceptWord("top")) {
    expectOp("(");
    s->top = scalar();
    expectOp(")");
  }
  acceptWord("from");
  s->target = objectName();
  tableHints();
  if (isWord("output")) s->output = outputClause();
  if (acceptWord("from")) s->from = fromClause();
  if (acceptWord("where")) {
    if (isWord("current") && isWord("of", 1)) s->where = currentOf(s->currentOf, s->currentOfSlot);
    else s->where = expr();
  }
  return s;
}

}  // namespace quill::tsql
