#pragma once
// The parsed form of MERGE. Internal to tsql/.

#include <memory>
#include <string>
#include <vector>

#include "tsql/parse/ast.h"

namespace quill::tsql {

struct MergeLayout;

// WHEN [NOT] MATCHED [BY TARGET|BY SOURCE] [AND condition] THEN action.
struct MergeAction {
  enum class When : uint8_t { Matched, NotMatchedByTarget, NotMatchedBySource } when = When::Matched;
  ExprPtr condition;
  char action = 'U';  // 'U' UPDATE SET, 'D' DELETE, 'I' INSERT
  std::vector<SetClause> sets;
  std::vector<std::string> columns;  // INSERT (columns); empty: all
  std::vector<ExprPtr> values;       // INSERT VALUES (...); a null entry is DEFAULT
  bool defaultValues = false;
};

struct MergeStmt : Stmt {
  MergeStmt() : Stmt(StmtKind::Merge) {}
  ObjectName target;
  std::string targetAlias;
  TableRefPtr source;
  ExprPtr on;
  std::vector<MergeAction> actions;
  std::unique_ptr<OutputClause> output;
  std::vector<CommonTableExpr> with;  // WITH ... MERGE
  // Where the translated parts keep what they read and write; made with
  // the plan's parts (merge_translation.h).
  mutable std::shared_ptr<const MergeLayout> layout;
};

}  // namespace quill::tsql
