// Cursor statements: DECLARE c CURSOR, SET @c = CURSOR, OPEN, FETCH, CLOSE,
// DEALLOCATE, and WHERE CURRENT OF in UPDATE and DELETE.

#include "tsql/parse/cursor_ast.h"
#include "tsql/parse/parser_impl.h"

namespace quill::tsql {

CursorRef Parser::cursorRef() {
  CursorRef ref;
  if (peek().kind == TokenKind::Variable) {
    const Token& t = peek();
    ref.slot = lookupVariable(t);
    ref.name = t.text;
    if (!module_->variables[ref.slot].isCursor) {
      SqlException e = errors::raise(16948, {std::string(t.text)});
      e.error().line = t.line;
      throw e;
    }
    next();
    return ref;
  }
  if (isWord("global") && isNameToken(1)) {
    next();
    ref.global = true;
  }
  ref.name = identifier();
  return ref;
}

StmtPtr Parser::declareCursor(uint32_t line, CursorRef target) {
  auto s = std::make_unique<DeclareCursorStmt>();
  s->line = line;
  s->target = std::move(target);
  CursorOptions& o = s->options;
  // The ISO form: [INSENSITIVE] [SCROLL] CURSOR FOR ...
  for (;;) {
    if (acceptWord("insensitive")) o.insensitive = true;
    else if (acceptWord("scroll")) o.scroll = true;
    else break;
  }
  expectWord("cursor");
  for (;;) {
    if (acceptWord("local")) o.local = true;
    else if (acceptWord("global")) o.global = true;
    else if (acceptWord("forward_only")) o.forwardOnly = true;
    else if (acceptWord("scroll")) o.scroll = true;
    else if (acceptWord("static")) o.isStatic = true;
    else if (acceptWord("keyset")) o.keyset = true;
    else if (acceptWord("dynamic")) o.dynamic = true;
    else if (acceptWord("fast_forward")) o.fastForward = true;
    else if (acceptWord("read_only")) o.readOnly = true;
    else if (acceptWord("scroll_locks") || acceptWord("optimistic") || acceptWord("type_warning")) continue;
    else break;
  }
  expectWord("for");
  s->query = queryExpr();
  if (acceptWord("for")) {
    if (acceptWord("read")) {
      expectWord("only");
      o.readOnly = true;
    } else {
      expectWord("update");
      o.forUpdate = true;
      if (acceptWord("of")) {
        do identifier();
        while (acceptOp(","));
      }
    }
  }
  // One table without grouping: a row of the cursor is a row of that table,
  // which UPDATE/DELETE ... WHERE CURRENT OF find by its row id.
  Query& q = *s->query;
  bool snapshot = o.isStatic || o.insensitive || o.fastForward;
  if (!o.readOnly && !snapshot && q.kind == Query::Kind::Select && !q.distinct && q.groupBy.empty() && !q.having &&
      q.from.size() == 1 && q.from[0]->kind == TableRef::Kind::Named) {
    const TableRef& t = *q.from[0];
    auto id = std::make_unique<Expr>(ExprKind::Column);
    id->name = kRowIdColumn;
    id->line = line;
    id->qualifier.push_back(t.alias.empty() ? t.name.object() : t.alias);
    SelectItem item;
    item.expr = std::move(id);
    q.items.push_back(std::move(item));
    s->hasRowId = true;
    s->rowIdTable = t.name.object();
  }
  return s;
}

StmtPtr Parser::cursorStmt(StmtKind kind) {
  auto s = std::make_unique<CursorStmt>(kind);
  s->line = next().line;
  if (kind == StmtKind::FetchCursor) {
    bool direction = true;
    if (acceptWord("next")) s->direction = FetchDirection::Next;
    else if (acceptWord("prior")) s->direction = FetchDirection::Prior;
    else if (acceptWord("first")) s->direction = FetchDirection::First;
    else if (acceptWord("last")) s->direction = FetchDirection::Last;
    else if (acceptWord("absolute")) s->direction = FetchDirection::Absolute;
    else if (acceptWord("relative")) s->direction = FetchDirection::Relative;
    else direction = false;
    if (s->direction == FetchDirection::Absolute || s->direction == FetchDirection::Relative) s->offset = scalar();
    if (direction) expectWord("from");
    else acceptWord("from");
  }
  s->cursor = cursorRef();
  if (kind == StmtKind::FetchCursor && acceptWord("into")) {
    do {
      if (peek().kind != TokenKind::Variable) fail();
      s->into.push_back(lookupVariable(next()));
    } while (acceptOp(","));
  }
  return s;
}

ExprPtr Parser::currentOf(CursorRef& ref, int& slot) {
  uint32_t line = next().line;  // CURRENT
  expectWord("of");
  ref = cursorRef();
  // The row id of the cursor's row goes in a hidden variable of the module.
  slot = declareVariable("@\x1f" "current_of" + std::to_string(module_->variables.size()), TypeInfo::of(SqlType::BigInt));
  auto id = std::make_unique<Expr>(ExprKind::Column);
  id->name = kRowIdColumn;
  id->line = line;
  auto var = std::make_unique<Expr>(ExprKind::Variable);
  var->slot = slot;
  var->name = module_->variables[slot].name;
  var->line = line;
  auto test = std::make_unique<Expr>(ExprKind::Binary);
  test->op = "=";
  test->line = line;
  test->args.push_back(std::move(id));
  test->args.push_back(std::move(var));
  return test;
}

}  // namespace quill::tsql
