// CREATE/ALTER FUNCTION: the statement in a batch and the stored text that
// a call parses.

#include "tsql/parse/function_ast.h"
#include "tsql/parse/parser.h"
#include "tsql/parse/parser_impl.h"

namespace quill::tsql {

StmtPtr Parser::createFunction(uint32_t startOffset, uint32_t line, bool alter) {
  auto s = std::make_unique<CreateFunctionStmt>();
  s->line = line;
  s->alter = alter;
  next();  // FUNCTION
  s->name = objectName();
  // The body runs to the end of the batch; parsed now to report its errors
  // at creation, as SQL Server does.
  s->text = std::string(text_.substr(startOffset));
  try {
    s->kind = parseFunction(s->text)->functionKind;
  } catch (SqlException& e) {
    e.error().line += line - 1;
    throw;
  }
  while (!atEnd()) next();
  return s;
}

std::unique_ptr<Module> Parser::parseFunctionText() {
  auto module = std::make_unique<Module>();
  module_ = module.get();
  module->isProcedure = true;
  if (!acceptWord("create")) expectWord("alter");
  expectWord("function");
  ObjectName name = objectName();
  module->procedureName = name.object();
  if (!isOp("(")) fail();
  procedureParameters(module->params);
  for (auto& p : module->params) p.slot = declareVariable(p.name, p.type);
  expectWord("returns");
  if (acceptWord("table")) {
    module->functionKind = 'I';
  } else {
    module->returnType = dataType();
    module->functionKind = 'S';
  }
  if (acceptWord("with")) {
    do {
      if (acceptWord("returns") || acceptWord("called")) {
        // RETURNS NULL ON NULL INPUT, CALLED ON NULL INPUT
        while (!atEnd() && !acceptWord("input")) next();
      } else if (acceptWord("execute") || acceptWord("exec")) {
        expectWord("as");
        next();
      } else {
        identifier();  // SCHEMABINDING, ENCRYPTION
      }
    } while (acceptOp(","));
  }
  acceptWord("as");
  if (module->functionKind == 'I') {
    expectWord("return");
    module->inlineQuery = queryExpr();
    while (acceptOp(";")) {}
    if (!atEnd()) fail();
    return module;
  }
  if (!isWord("begin")) fail();
  uint32_t line = peek().line;
  StmtPtr body = statement();
  const auto* block = body->kind == StmtKind::Block ? static_cast<const BlockStmt*>(body.get()) : nullptr;
  if (!block || block->body.empty() || block->body.back()->kind != StmtKind::Return ||
      !static_cast<const ReturnStmt&>(*block->body.back()).value) {
    SqlException e = errors::raise(455);
    e.error().line = line;
    throw e;
  }
  module->statements.push_back(std::move(body));
  while (acceptOp(";")) {}
  if (!atEnd()) fail();
  checkLabels();
  return module;
}

std::unique_ptr<Module> parseFunction(std::string_view createText) {
  Parser parser(createText, tokenize(createText));
  return parser.parseFunctionText();
}

}  // namespace quill::tsql
