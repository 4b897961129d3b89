#pragma once
// The parsed form of CREATE/ALTER FUNCTION. Internal to tsql/.

#include <string>

#include "tsql/parse/ast.h"

namespace quill::tsql {

struct CreateFunctionStmt : Stmt {
  CreateFunctionStmt() : Stmt(StmtKind::CreateFunction) {}
  ObjectName name;
  bool alter = false;
  char kind = 'S';   // as Module::functionKind
  std::string text;  // the whole CREATE statement as written
};

}  // namespace quill::tsql
