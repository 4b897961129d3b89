// CREATE/ALTER TRIGGER, DISABLE/ENABLE TRIGGER, and the stored text of a
// trigger that a firing parses.

#include "tsql/parse/parser.h"
#include "tsql/parse/parser_impl.h"
#include "tsql/parse/trigger_ast.h"

namespace quill::tsql {

StmtPtr Parser::createTrigger(uint32_t startOffset, uint32_t line, bool alter) {
  auto s = std::make_unique<CreateTriggerStmt>();
  s->line = line;
  s->alter = alter;
  next();  // TRIGGER
  s->name = objectName();
  // The body runs to the end of the batch; parsed now to report its errors
  // at creation, as SQL Server does.
  s->text = std::string(text_.substr(startOffset));
  try {
    s->table = parseTrigger(s->text).table;
  } catch (SqlException& e) {
    e.error().line += line - 1;
    throw;
  }
  while (!atEnd()) next();
  return s;
}

StmtPtr Parser::triggerState(bool enable, ObjectName table) {
  auto s = std::make_unique<TriggerStateStmt>();
  s->enable = enable;
  expectWord("trigger");
  if (acceptWord("all")) {
    s->all = true;
  } else {
    do {
      s->names.push_back(objectName().object());
    } while (acceptOp(","));
  }
  if (table.empty()) {
    expectWord("on");
    s->table = objectName();
  } else {
    s->table = std::move(table);
  }
  return s;
}

ParsedTrigger Parser::parseTriggerText() {
  ParsedTrigger t;
  t.module = std::make_unique<Module>();
  module_ = t.module.get();
  t.module->isProcedure = true;
  if (!acceptWord("create")) expectWord("alter");
  expectWord("trigger");
  t.module->procedureName = objectName().object();
  expectWord("on");
  t.table = objectName();
  moduleOptions();
  if (acceptWord("instead")) {
    expectWord("of");
    t.insteadOf = true;
  } else if (!acceptWord("after")) {
    expectWord("for");
  }
  do {
    if (acceptWord("insert")) t.events |= kTriggerInsert;
    else if (acceptWord("update")) t.events |= kTriggerUpdate;
    else if (acceptWord("delete")) t.events |= kTriggerDelete;
    else fail();
  } while (acceptOp(","));
  if (acceptWord("with")) expectWord("append");
  if (acceptWord("not")) {
    expectWord("for");
    expectWord("replication");
  }
  expectWord("as");
  while (!atEnd()) {
    if (acceptOp(";")) continue;
    t.module->statements.push_back(statement());
  }
  checkLabels();
  return t;
}

ParsedTrigger parseTrigger(std::string_view createText) {
  Parser parser(createText, tokenize(createText));
  return parser.parseTriggerText();
}

}  // namespace quill::tsql
