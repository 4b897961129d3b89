#pragma once
// What the interpreter keeps while a batch, procedure or dynamic SQL runs:
// its variables and scope (Frame), how a statement list goes on (Flow), the
// arguments of a call, and the error on its way to a CATCH block.
// Internal to tsql/.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tsql/catalog/catalog.h"
#include "tsql/error.h"
#include "tsql/parse/ast.h"
#include "tsql/result.h"
#include "tsql/value.h"

namespace quill::tsql {

struct FrameCursors;

// The variables and state of one running batch or procedure.
struct Frame {
  const Module* module = nullptr;
  std::vector<Value> vars;
  std::string_view procedure;  // the module's name; empty for a batch
  int nestLevel = 0;
  int returnStatus = 0;
  Value returnValue;  // of a scalar function
  bool returned = false;
  std::vector<std::string> tempTables;  // created in this scope: dropped at its end
  std::vector<std::string> tableVariables;  // DECLARE @t TABLE: temporary tables of this scope
  std::optional<int64_t> scopeIdentity;
  ResultSink* sink = nullptr;
  int errors = 0;
  std::shared_ptr<FrameCursors> cursors;  // LOCAL cursors and cursor variables; made on first use
  const std::vector<TableMeta>* pseudoTables = nullptr;  // a trigger's inserted and deleted
};

// Goto: the interpreter notes the label; each statement list looks for it
// among its own statements and passes the jump up otherwise.
enum class Flow { Normal, Break, Continue, Return, Goto };

// An argument of a procedure call.
struct CallArg {
  std::string name;  // "@p" for a named argument, else empty
  Value value;
  TypeInfo type;     // the type of the value as given
  bool isDefault = false;
  int outputSlot = -1;  // the caller's variable that receives an OUTPUT value
};

// For the system procedures: the argument named `name` (lower case), else
// the unnamed one at `position`; null when absent or DEFAULT.
inline const Value* callArgument(const std::vector<CallArg>& args, const char* name, size_t position) {
  for (const CallArg& a : args)
    if (!a.name.empty() && lowerAscii(a.name) == name) return a.isDefault ? nullptr : &a.value;
  if (position < args.size() && args[position].name.empty() && !args[position].isDefault) return &args[position].value;
  return nullptr;
}

// Its text; empty for an absent or NULL argument.
inline std::string callArgumentText(const Value* v) { return v && !v->isNull() ? v->toDisplay() : std::string(); }

// An error inside BEGIN TRY on its way to the CATCH block: passes every
// frame between (procedures, dynamic SQL) untouched.
struct TryJump {
  SqlError error;
};

}  // namespace quill::tsql
