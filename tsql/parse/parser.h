#pragma once
// T-SQL text to a Module (parsed batch or procedure). Syntax errors come as
// SQL Server reports them (Msg 102 "Incorrect syntax near '...'.", 105,
// 113, 137 for an undeclared variable, 134, 2715 for an unknown type, 191
// for nesting deeper than the parser allows). Every input, however
// malformed, ends in a Module or a SqlException: recursion is bounded.

#include <memory>
#include <string_view>
#include <vector>

#include "tsql/parse/ast.h"

namespace quill::tsql {

struct ParseOptions {
  // Variables visible before the text starts (sp_executesql parameters),
  // given slots 0..n-1.
  std::vector<VariableInfo> predeclared;
};

inline constexpr int kMaxParseDepth = 128;

// A batch: the statements of text (CREATE PROCEDURE/VIEW take the rest of
// the batch as their body, as in SQL Server).
std::unique_ptr<Module> parseBatch(std::string_view text, const ParseOptions& options = {});

// The text of a CREATE/ALTER PROCEDURE statement (as stored): the parameters
// become slots 0..n-1 and the body the statements.
std::unique_ptr<Module> parseProcedure(std::string_view createText);

// The text of a CREATE/ALTER FUNCTION statement (as stored): the parameters
// become slots 0..n-1, the body the statements; functionKind and
// returnType say what it returns.
std::unique_ptr<Module> parseFunction(std::string_view createText);

// One expression (a stored column default); variables are not allowed.
ExprPtr parseExpression(std::string_view text);

// Is word a reserved keyword of T-SQL (case ignored)?
bool isReservedWord(std::string_view word);

}  // namespace quill::tsql
