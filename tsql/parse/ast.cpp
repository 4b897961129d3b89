// Taking trees apart. A chain of n operators (a + b + ..., UNION ALL, JOIN)
// is a tree n deep along its left side, and a statement may hold chains of
// any length: the destructors move their children to a work list instead of
// destroying them recursively.

#include "tsql/parse/ast.h"

namespace quill::tsql {

namespace {

template <typename Node, typename TakeChildren>
void dismantle(Node& root, TakeChildren take) {
  std::vector<std::unique_ptr<Node>> pending;
  take(root, pending);
  while (!pending.empty()) {
    std::unique_ptr<Node> node = std::move(pending.back());
    pending.pop_back();
    take(*node, pending);
  }
}

}  // namespace

Expr::~Expr() {
  dismantle(*this, [](Expr& e, std::vector<ExprPtr>& pending) {
    for (ExprPtr& a : e.args)
      if (a && !a->args.empty()) pending.push_back(std::move(a));
  });
}

CommonTableExpr::CommonTableExpr(CommonTableExpr&&) noexcept = default;
CommonTableExpr& CommonTableExpr::operator=(CommonTableExpr&&) noexcept = default;
CommonTableExpr::~CommonTableExpr() = default;

Query::~Query() {
  dismantle(*this, [](Query& q, std::vector<QueryPtr>& pending) {
    if (q.left) pending.push_back(std::move(q.left));
    if (q.right) pending.push_back(std::move(q.right));
  });
}

TableRef::~TableRef() {
  dismantle(*this, [](TableRef& t, std::vector<TableRefPtr>& pending) {
    if (t.left) pending.push_back(std::move(t.left));
    if (t.right) pending.push_back(std::move(t.right));
  });
}

}  // namespace quill::tsql
