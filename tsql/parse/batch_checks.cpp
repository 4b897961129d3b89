// Compile-time checks over a parsed module; iterative, so a deeply nested
// body cannot exhaust the stack here.

#include "tsql/parse/batch_checks.h"

#include <utility>
#include <vector>

#include "tsql/error.h"

namespace quill::tsql {

namespace {

[[noreturn]] void fail(int number, const Stmt& s) {
  SqlException e = errors::raise(number);
  e.error().line = static_cast<int>(s.line);
  throw e;
}

bool mixesAssignmentAndRetrieval(const Query& q) {
  bool assign = false, plain = false;
  for (const SelectItem& item : q.items) (item.assignSlot >= 0 ? assign : plain) = true;
  return assign && plain;
}

}  // namespace

void checkModule(const Module& m) {
  // (statement, inside a WHILE)
  std::vector<std::pair<const Stmt*, bool>> pending;
  for (auto it = m.statements.rbegin(); it != m.statements.rend(); ++it) pending.emplace_back(it->get(), false);
  auto push = [&](const std::vector<StmtPtr>& body, bool inLoop) {
    for (auto it = body.rbegin(); it != body.rend(); ++it) pending.emplace_back(it->get(), inLoop);
  };
  while (!pending.empty()) {
    auto [s, inLoop] = pending.back();
    pending.pop_back();
    if (!s) continue;
    switch (s->kind) {
      case StmtKind::Break:
        if (!inLoop) fail(135, *s);
        break;
      case StmtKind::Continue:
        if (!inLoop) fail(136, *s);
        break;
      case StmtKind::Return:
        if (!m.isProcedure && static_cast<const ReturnStmt&>(*s).value) fail(178, *s);
        break;
      case StmtKind::Select: {
        const Query* q = static_cast<const SelectStmt&>(*s).query.get();
        if (q && q->kind == Query::Kind::Select && mixesAssignmentAndRetrieval(*q)) fail(141, *s);
        break;
      }
      case StmtKind::If: {
        const auto& i = static_cast<const IfStmt&>(*s);
        if (i.elseStmt) pending.emplace_back(i.elseStmt.get(), inLoop);
        pending.emplace_back(i.thenStmt.get(), inLoop);
        break;
      }
      case StmtKind::While: pending.emplace_back(static_cast<const WhileStmt&>(*s).body.get(), true); break;
      case StmtKind::Block: push(static_cast<const BlockStmt&>(*s).body, inLoop); break;
      case StmtKind::Try: {
        const auto& t = static_cast<const TryStmt&>(*s);
        push(t.catchBody, inLoop);
        push(t.tryBody, inLoop);
        break;
      }
      default: break;
    }
  }
}

}  // namespace quill::tsql
