#include "tsql/parse/statement_shape.h"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace quill::tsql {
namespace {

// Longer statements are rare and would crowd a cache of shapes out.
constexpr size_t kMaxShapeBytes = 64 * 1024;

class LiteralCollector {
 public:
  void expr(Expr* e) {
    if (!e) return;
    if (e->kind == ExprKind::Literal && e->literalToken >= 0) found.push_back(e);
    for (auto& a : e->args) expr(a.get());
    query(e->query.get());
  }
  void query(Query* q) {
    if (!q) return;
    query(q->left.get());
    query(q->right.get());
    expr(q->top.get());
    for (SelectItem& i : q->items) expr(i.expr.get());
    from(q->from);
    expr(q->where.get());
    for (auto& g : q->groupBy) expr(g.get());
    expr(q->having.get());
    for (OrderItem& o : q->orderBy) expr(o.expr.get());
  }
  void from(std::vector<TableRefPtr>& refs) {
    for (auto& r : refs) table(r.get());
  }
  void table(TableRef* r) {
    if (!r) return;
    query(r->derived.get());
    table(r->left.get());
    table(r->right.get());
    expr(r->on.get());
  }
  std::vector<Expr*> found;
};

void putNumber(std::string& out, uint32_t n) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((n >> (8 * i)) & 0xff));
}

void putType(std::string& out, const TypeInfo& t) {
  out.push_back(static_cast<char>(t.type));
  putNumber(out, static_cast<uint32_t>(t.size));
  out.push_back(static_cast<char>(t.precision));
  out.push_back(static_cast<char>(t.scale));
}

// The literals of the statement's parts that a translation may bind; false
// when the statement gets no shape.
bool collect(Stmt& s, LiteralCollector& c) {
  switch (s.kind) {
    case StmtKind::Insert: {
      auto& i = static_cast<InsertStmt&>(s);
      if (i.exec) return false;
      for (auto& row : i.rows)
        for (auto& v : row) c.expr(v.get());
      c.query(i.query.get());
      return true;
    }
    case StmtKind::Update: {
      auto& u = static_cast<UpdateStmt&>(s);
      c.expr(u.top.get());
      for (SetClause& set : u.sets) c.expr(set.value.get());
      c.from(u.from);
      c.expr(u.where.get());
      return true;
    }
    case StmtKind::Delete: {
      auto& d = static_cast<DeleteStmt&>(s);
      c.expr(d.top.get());
      c.from(d.from);
      c.expr(d.where.get());
      return true;
    }
    case StmtKind::Select: {
      auto& q = *static_cast<SelectStmt&>(s).query;
      if (q.kind == Query::Kind::Select && !q.into.empty()) return false;
      c.query(&q);
      return true;
    }
    case StmtKind::SetVariable: c.expr(static_cast<SetVariableStmt&>(s).value.get()); return true;
    case StmtKind::If: c.expr(static_cast<IfStmt&>(s).condition.get()); return true;
    case StmtKind::While: c.expr(static_cast<WhileStmt&>(s).condition.get()); return true;
    default: return false;
  }
}

}  // namespace

void shapeStatement(Stmt& s, const std::vector<Token>& tokens, size_t begin, size_t end, const Module& module,
                    const std::unordered_map<std::string, int>& variables) {
  s.shape.clear();
  s.literals.clear();
  end = std::min(end, tokens.size());
  if (begin >= end) return;
  LiteralCollector c;
  if (!collect(s, c)) return;
  std::sort(c.found.begin(), c.found.end(), [](const Expr* a, const Expr* b) { return a->literalToken < b->literalToken; });
  for (size_t i = 0; i < c.found.size(); ++i) {
    auto at = static_cast<size_t>(c.found[i]->literalToken);
    if (at < begin || at >= end || (i > 0 && c.found[i - 1]->literalToken == c.found[i]->literalToken)) return;
  }
  std::string shape;
  shape.push_back(static_cast<char>(s.kind));
  size_t next = 0;  // the next literal of c.found
  for (size_t i = begin; i < end; ++i) {
    const Token& t = tokens[i];
    if (t.kind == TokenKind::End) break;
    if (next < c.found.size() && static_cast<size_t>(c.found[next]->literalToken) == i) {
      shape.push_back('\x01');
      putType(shape, c.found[next]->type);
      ++next;
    } else if (t.kind == TokenKind::Variable) {
      auto v = variables.find(lowerAscii(t.text));
      if (v == variables.end() || v->second < 0 || static_cast<size_t>(v->second) >= module.variables.size()) return;
      const VariableInfo& info = module.variables[static_cast<size_t>(v->second)];
      shape.push_back('\x02');
      putNumber(shape, static_cast<uint32_t>(v->second));
      putType(shape, info.type);
      shape.push_back(info.isTable ? '\x01' : '\x00');
    } else {
      shape.push_back(static_cast<char>(0x10 + static_cast<int>(t.kind)));
      putNumber(shape, static_cast<uint32_t>(t.text.size()));
      shape += t.text;
    }
    if (shape.size() > kMaxShapeBytes) return;
  }
  if (next != c.found.size()) return;
  s.literals.reserve(c.found.size());
  for (size_t i = 0; i < c.found.size(); ++i) {
    c.found[i]->literalOrdinal = static_cast<int32_t>(i);
    s.literals.push_back(c.found[i]);
  }
  s.shape = std::move(shape);
}

}  // namespace quill::tsql
