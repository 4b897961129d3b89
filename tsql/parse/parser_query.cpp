// The parts of a query that came with SQL Server 2005 and 2012: OVER
// clauses of window functions, OFFSET ... FETCH, the WITH list of common
// table expressions and OPTION (MAXRECURSION n).

#include "tsql/parse/parser_impl.h"

namespace quill::tsql {

namespace {

// The largest MAXRECURSION SQL Server takes.
constexpr int64_t kMaxRecursionLimit = 32767;

}  // namespace

void Parser::overClause(Expr& e) {
  expectWord("over");
  expectOp("(");
  auto w = std::make_unique<WindowSpec>();
  if (isWord("partition") && isWord("by", 1)) {
    pos_ += 2;
    do {
      w->partitionBy.push_back(scalar());
    } while (acceptOp(","));
  }
  if (isWord("order") && isWord("by", 1)) {
    pos_ += 2;
    do {
      OrderItem item;
      item.expr = scalar();
      if (acceptWord("desc")) item.descending = true;
      else acceptWord("asc");
      w->orderBy.push_back(std::move(item));
    } while (acceptOp(","));
  }
  if (isWord("rows") || isWord("range")) {
    // The frame's words are SQLite's too; the bounds are numbers or words.
    std::string frame = lowerAscii(next().text);
    auto bound = [&] {
      if (acceptWord("unbounded")) {
        if (acceptWord("preceding")) return std::string(" UNBOUNDED PRECEDING");
        expectWord("following");
        return std::string(" UNBOUNDED FOLLOWING");
      }
      if (acceptWord("current")) {
        expectWord("row");
        return std::string(" CURRENT ROW");
      }
      if (peek().kind != TokenKind::Integer) fail();
      std::string n = " " + std::string(next().text);
      if (acceptWord("preceding")) return n + " PRECEDING";
      expectWord("following");
      return n + " FOLLOWING";
    };
    frame = frame == "rows" ? "ROWS" : "RANGE";
    if (acceptWord("between")) {
      frame += " BETWEEN" + bound();
      expectWord("and");
      frame += " AND" + bound();
    } else {
      frame += bound();
    }
    w->frame = frame;
  }
  expectOp(")");
  e.over = std::move(w);
}

void Parser::offsetFetch(Query& q) {
  expectWord("offset");
  q.offset = scalar();
  if (!acceptWord("rows")) expectWord("row");
  if (!acceptWord("fetch")) return;
  if (!acceptWord("next")) expectWord("first");
  q.fetch = scalar();
  if (!acceptWord("rows")) expectWord("row");
  expectWord("only");
}

void Parser::queryOptions(Query& q) {
  expectWord("option");
  expectOp("(");
  do {
    if (acceptWord("maxrecursion")) {
      const Token& t = peek();
      if (t.kind != TokenKind::Integer) fail();
      int64_t n = std::stoll(std::string(next().text));
      if (n > kMaxRecursionLimit) failAt(t);
      q.maxRecursion = static_cast<int>(n);
      continue;
    }
    // Other hints (RECOMPILE, MAXDOP n, ...) change no result.
    int depth = 0;
    while (!atEnd() && (depth > 0 || (!isOp(",") && !isOp(")")))) {
      if (isOp("(")) ++depth;
      else if (isOp(")")) --depth;
      next();
    }
  } while (acceptOp(","));
  expectOp(")");
}

StmtPtr Parser::withStmt() {
  uint32_t line = peek().line;
  expectWord("with");
  std::vector<CommonTableExpr> ctes;
  do {
    CommonTableExpr c;
    c.name = identifier();
    if (isOp("(")) c.columns = columnList();
    expectWord("as");
    expectOp("(");
    c.query = queryExpr();
    expectOp(")");
    ctes.push_back(std::move(c));
  } while (acceptOp(","));
  // The statement the list belongs to: a query, or an INSERT of one.
  StmtPtr s;
  Query* q = nullptr;
  if (isWord("select") || (isOp("(") && startsQuery())) {
    auto sel = std::make_unique<SelectStmt>();
    sel->query = queryExpr();
    q = sel->query.get();
    s = std::move(sel);
  } else if (isWord("insert")) {
    s = insertStmt();
    q = static_cast<InsertStmt&>(*s).query.get();
    if (!q) fail();
  } else {
    fail();
  }
  q->with = std::move(ctes);
  s->line = line;
  return s;
}

}  // namespace quill::tsql
