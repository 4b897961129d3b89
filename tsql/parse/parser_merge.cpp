// MERGE [TOP (n)] [INTO] target [AS alias] USING source ON condition
// WHEN ... THEN ... [OUTPUT ...] [OPTION (...)];

#include "tsql/parse/merge_ast.h"
#include "tsql/parse/parser_impl.h"

namespace quill::tsql {

namespace {

SqlException at(SqlException e, uint32_t line) {
  e.error().line = static_cast<int>(line);
  return e;
}

}  // namespace

void Parser::mergeSetList(std::vector<SetClause>& sets) {
  expectWord("set");
  do {
    SetClause c;
    ExprPtr col = columnRef();
    if (col->kind != ExprKind::Column) fail();
    c.column = col->name;
    if (isOp("+=") || isOp("-=") || isOp("*=") || isOp("/=")) c.op = peek().text[0];
    else if (!isOp("=")) fail();
    next();
    if (!acceptWord("default")) c.value = scalar();
    sets.push_back(std::move(c));
  } while (acceptOp(","));
}

StmtPtr Parser::mergeStmt() {
  auto s = std::make_unique<MergeStmt>();
  s->line = next().line;
  if (isWord("top")) fail();  // MERGE TOP (n) is not taken
  acceptWord("into");
  s->target = objectName();
  tableHints();
  if (!isWord("using")) s->targetAlias = optionalAlias();
  expectWord("using");
  s->source = tableSource();
  expectWord("on");
  s->on = expr();
  int matched = 0, bySource = 0;
  bool matchedOpen = false, bySourceOpen = false, byTarget = false;
  while (isWord("when")) {
    uint32_t line = next().line;
    MergeAction a;
    if (acceptWord("matched")) {
      a.when = MergeAction::When::Matched;
    } else {
      expectWord("not");
      expectWord("matched");
      a.when = MergeAction::When::NotMatchedByTarget;
      if (acceptWord("by")) {
        if (acceptWord("source")) a.when = MergeAction::When::NotMatchedBySource;
        else expectWord("target");
      }
    }
    if (acceptWord("and")) a.condition = expr();
    expectWord("then");
    if (a.when == MergeAction::When::NotMatchedByTarget) {
      expectWord("insert");
      a.action = 'I';
      if (isOp("(")) a.columns = columnList();
      if (acceptWord("default")) {
        expectWord("values");
        a.defaultValues = true;
      } else {
        expectWord("values");
        expectOp("(");
        do {
          if (acceptWord("default")) a.values.push_back(nullptr);
          else a.values.push_back(scalar());
        } while (acceptOp(","));
        expectOp(")");
      }
    } else if (acceptWord("delete")) {
      a.action = 'D';
    } else {
      expectWord("update");
      a.action = 'U';
      mergeSetList(a.sets);
    }
    // SQL Server's order rules: two clauses of a kind, the first with a
    // condition, one updating and one deleting; one NOT MATCHED BY TARGET.
    if (a.when == MergeAction::When::NotMatchedByTarget) {
      if (byTarget) throw at(errors::raise(10714, {"WHEN NOT MATCHED", "INSERT"}), line);
      byTarget = true;
    } else {
      int& count = a.when == MergeAction::When::Matched ? matched : bySource;
      bool& open = a.when == MergeAction::When::Matched ? matchedOpen : bySourceOpen;
      const char* clause = a.when == MergeAction::When::Matched ? "WHEN MATCHED" : "WHEN NOT MATCHED BY SOURCE";
      if (count == 2) throw at(errors::raise(10714, {clause, a.action == 'D' ? "DELETE" : "UPDATE"}), line);
      if (open) throw at(errors::raise(5324, {clause, clause}), line);
      for (const MergeAction& b : s->actions)
        if (b.when == a.when && b.action == a.action)
          throw at(errors::raise(10714, {clause, a.action == 'D' ? "DELETE" : "UPDATE"}), line);
      ++count;
      open = !a.condition;
    }
    s->actions.push_back(std::move(a));
  }
  if (s->actions.empty()) fail();
  if (isWord("output")) s->output = outputClause();
  if (isWord("option") && isOp("(", 1)) {
    next();
    skipParenthesized();
  }
  if (!isOp(";")) throw at(errors::raise(10713), peek().kind == TokenKind::End ? s->line : peek().line);
  return s;
}

}  // namespace quill::tsql
