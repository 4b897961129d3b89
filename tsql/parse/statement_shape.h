#pragma once
// The shape of a statement: its tokens as written, with each literal the
// parser read into the statement's tree replaced by the literal's type and
// each variable by its slot and type. Statements of one shape (a bill's
// rows, which differ only in their values) translate to the same SQLite
// statement once their literals are bound as parameters, so they can share
// one translation. Internal to tsql/.

#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

#include "tsql/parse/ast.h"
#include "tsql/parse/lexer.h"

namespace quill::tsql {

// Gives s its shape (Stmt::shape, Stmt::literals, Expr::literalOrdinal) from
// the tokens [begin, end) it was read from. Only data statements get one
// (INSERT ... VALUES/SELECT, UPDATE, DELETE, SELECT without INTO, SET @v,
// and the conditions of IF and WHILE, whose span is the condition's); s
// stays without a shape when one of its literals was not read from a token
// of the span or two literals claim one token. `variables` maps lower-case
// names to slots of `module`.
void shapeStatement(Stmt& s, const std::vector<Token>& tokens, size_t begin, size_t end, const Module& module,
                    const std::unordered_map<std::string, int>& variables);

}  // namespace quill::tsql
