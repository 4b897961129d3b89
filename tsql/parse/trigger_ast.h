#pragma once
// The parsed form of CREATE/ALTER TRIGGER and of DISABLE/ENABLE TRIGGER.
// Internal to tsql/.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tsql/parse/ast.h"

namespace quill::tsql {

// The statements a trigger fires on, as bits.
enum TriggerEvent : uint8_t { kTriggerInsert = 1, kTriggerUpdate = 2, kTriggerDelete = 4 };

struct CreateTriggerStmt : Stmt {
  CreateTriggerStmt() : Stmt(StmtKind::CreateTrigger) {}
  ObjectName name;
  ObjectName table;
  bool alter = false;
  std::string text;  // the whole CREATE statement as written
};

// DISABLE|ENABLE TRIGGER {names | ALL} ON table, and ALTER TABLE table
// {DISABLE|ENABLE} TRIGGER {ALL | names}.
struct TriggerStateStmt : Stmt {
  TriggerStateStmt() : Stmt(StmtKind::TriggerState) {}
  bool enable = false;
  bool all = false;
  std::vector<std::string> names;
  ObjectName table;
};

// A stored trigger: the table it is on, when it fires and its body.
struct ParsedTrigger {
  std::unique_ptr<Module> module;
  ObjectName table;
  bool insteadOf = false;
  uint8_t events = 0;  // TriggerEvent bits
};

// The text of a CREATE/ALTER TRIGGER statement (as stored).
ParsedTrigger parseTrigger(std::string_view createText);

}  // namespace quill::tsql
