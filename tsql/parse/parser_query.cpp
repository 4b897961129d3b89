// The parts of a query that came with SQL Server 2005 and 2012: OVER
// clauses of window functions, OFFSET ... FETCH, the WITH list of common
// table expressions and OPTION (MAXRECURSION n).

#include "tsql/parse/merge_ast.h"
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

std::vector<CommonTableExpr> Parser::cteList() {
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
  return ctes;
}

namespace {

// An UPDATE or DELETE of a common table expression of one table changes
// that table's rows: the query carries their row ids.
void addCteRowId(std::vector<CommonTableExpr>& ctes, const ObjectName& target) {
  if (target.parts.size() != 1) return;
  for (CommonTableExpr& c : ctes) {
    if (lowerAscii(c.name) != lowerAscii(target.object())) continue;
    Query& q = *c.query;
    if (q.kind != Query::Kind::Select || q.from.size() != 1 || q.from[0]->kind != TableRef::Kind::Named ||
        q.from[0]->isCall || q.distinct || !q.groupBy.empty() || q.having)
      return;
    SelectItem item;
    item.expr = std::make_unique<Expr>(ExprKind::Column);
    item.expr->name = kRowIdColumn;
    item.alias = kCteRowIdColumn;
    q.items.push_back(std::move(item));
    if (!c.columns.empty()) c.columns.push_back(kCteRowIdColumn);
    return;
  }
}

// An INSERT into a common table expression of one table inserts into that
// table, each of the CTE's columns naming the table's column it selects.
void insertThroughCte(const std::vector<CommonTableExpr>& ctes, InsertStmt& ins) {
  if (ins.table.parts.size() != 1) return;
  for (const CommonTableExpr& c : ctes) {
    if (lowerAscii(c.name) != lowerAscii(ins.table.object())) continue;
    const Query& q = *c.query;
    if (q.kind != Query::Kind::Select || q.from.size() != 1 || q.from[0]->kind != TableRef::Kind::Named ||
        q.from[0]->isCall)
      throw errors::raise(4405, {c.name});
    std::vector<std::pair<std::string, std::string>> names;  // the CTE's column, the table's ("" if computed)
    bool star = false;
    for (size_t i = 0; i < q.items.size(); ++i) {
      const Expr& e = *q.items[i].expr;
      if (e.kind == ExprKind::Star) {
        star = true;
        continue;
      }
      std::string base = e.kind == ExprKind::Column ? e.name : std::string();
      std::string name = i < c.columns.size() ? c.columns[i] : !q.items[i].alias.empty() ? q.items[i].alias : base;
      names.emplace_back(name, base);
    }
    if (q.distinct || !q.groupBy.empty() || (star && !c.columns.empty())) throw errors::raise(4406, {c.name});
    if (ins.columns.empty() && !star) {
      for (const auto& [name, base] : names) ins.columns.push_back(name);
    }
    for (std::string& col : ins.columns)
      for (const auto& [name, base] : names)
        if (lowerAscii(name) == lowerAscii(col)) {
          if (base.empty()) throw errors::raise(4406, {c.name});
          col = base;
          break;
        }
    ins.table = q.from[0]->name;
    return;
  }
}

}  // namespace

StmtPtr Parser::withStmt() {
  uint32_t line = peek().line;
  std::vector<CommonTableExpr> ctes = cteList();
  // The statement the list belongs to: a query, an INSERT of one, an
  // UPDATE or DELETE (of a table or of one of the list's names).
  StmtPtr s;
  Query* q = nullptr;
  if (isWord("select") || (isOp("(") && startsQuery())) {
    auto sel = std::make_unique<SelectStmt>();
    sel->query = queryExpr();
    q = sel->query.get();
    s = std::move(sel);
  } else if (isWord("insert")) {
    s = insertStmt();
    auto& ins = static_cast<InsertStmt&>(*s);
    try {
      insertThroughCte(ctes, ins);
    } catch (SqlException& e) {
      e.error().line = static_cast<int>(line);
      throw;
    }
    q = ins.query.get();
  } else if (isWord("update")) {
    s = updateStmt();
    addCteRowId(ctes, static_cast<UpdateStmt&>(*s).target);
    static_cast<UpdateStmt&>(*s).with = std::move(ctes);
  } else if (isWord("delete")) {
    s = deleteStmt();
    addCteRowId(ctes, static_cast<DeleteStmt&>(*s).target);
    static_cast<DeleteStmt&>(*s).with = std::move(ctes);
  } else if (isWord("merge")) {
    s = mergeStmt();
    static_cast<MergeStmt&>(*s).with = std::move(ctes);
  } else {
    fail();
  }
  if (q) q->with = std::move(ctes);
  s->line = line;
  return s;
}

}  // namespace quill::tsql
