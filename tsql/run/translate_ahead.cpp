// Prepared batches: the statements whose objects exist are translated
// before the first run.

#include "tsql/run/interpreter.h"
#include "tsql/error.h"

namespace quill::tsql {

// Translates what can be translated before the batch runs; a statement
// whose objects do not exist yet is translated when it runs.
void Interpreter::translateAhead(const std::vector<StmtPtr>& body, Frame& f) {
  for (const auto& s : body) {
    try {
      switch (s->kind) {
        case StmtKind::Select: {
          auto& sel = static_cast<const SelectStmt&>(*s);
          if (sel.query->kind == Query::Kind::Select && !sel.query->into.empty()) break;
          StatementPlan& plan = planFor(*s);
          if (plan.parts.empty()) prepare(plan, 0, translator(f).select(*sel.query));
          break;
        }
        case StmtKind::Insert: {
          auto& ins = static_cast<const InsertStmt&>(*s);
          if (ins.exec) break;
          StatementPlan& plan = planFor(*s);
          if (plan.parts.empty()) prepare(plan, 0, translator(f).insert(ins));
          break;
        }
        case StmtKind::Update: {
          StatementPlan& plan = planFor(*s);
          if (plan.parts.empty()) prepare(plan, 0, translator(f).update(static_cast<const UpdateStmt&>(*s)));
          break;
        }
        case StmtKind::Delete: {
          StatementPlan& plan = planFor(*s);
          if (plan.parts.empty()) prepare(plan, 0, translator(f).remove(static_cast<const DeleteStmt&>(*s)));
          break;
        }
        case StmtKind::If: {
          auto& i = static_cast<const IfStmt&>(*s);
          StatementPlan& plan = planFor(*s);
          if (plan.parts.empty()) prepare(plan, 0, translator(f).condition(*i.condition));
          std::vector<StmtPtr> none;
          if (i.thenStmt && i.thenStmt->kind == StmtKind::Block)
            translateAhead(static_cast<const BlockStmt&>(*i.thenStmt).body, f);
          if (i.elseStmt && i.elseStmt->kind == StmtKind::Block)
            translateAhead(static_cast<const BlockStmt&>(*i.elseStmt).body, f);
          break;
        }
        case StmtKind::Block: translateAhead(static_cast<const BlockStmt&>(*s).body, f); break;
        default: break;
      }
    } catch (const SqlException&) {
      s->plan.reset();
    }
  }
}

}  // namespace quill::tsql
