#pragma once
// The checks SQL Server makes when it compiles a batch or a procedure body,
// before any of its statements runs: BREAK or CONTINUE outside a WHILE (135,
// 136), RETURN with a value outside a procedure (178), a SELECT that both
// assigns variables and returns columns (141). A failed check rejects the
// whole text, so a CREATE PROCEDURE with such a body is refused.

#include "tsql/parse/ast.h"

namespace quill::tsql {

// Throws the first error the module's statements have.
void checkModule(const Module& m);

}  // namespace quill::tsql
