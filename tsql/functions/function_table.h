#pragma once
// The T-SQL built-in functions as data: one entry per function with its
// name, how many arguments it takes, how its SQLite text and result type
// follow from its arguments, and the engine's SQLite function that
// implements it. Each family (strings, dates, numbers, ...) lists its
// entries in a file of its own beside their implementations, so adding a
// built-in function touches that one file.
//
// The translator looks entries up by name and hands them the call through
// CallSite; a connection registers every entry's implementation.

#include <sqlite3.h>

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tsql/types.h"

namespace quill::tsql {

class FunctionHost;

// One argument of a call, translated.
struct FunctionArg {
  std::string sql;
  TypeInfo type;
  bool nullLiteral = false;
  bool column = false;  // a plain column reference
};

// A call under translation; the translator implements it. Arguments are
// translated on first use, once.
class CallSite {
 public:
  virtual ~CallSite() = default;
  virtual const std::string& name() const = 0;  // lower case
  virtual size_t size() const = 0;
  virtual bool star() const = 0;      // count(*)
  virtual bool distinct() const = 0;  // an aggregate's DISTINCT
  virtual const FunctionArg& arg(size_t i) = 0;
  // Argument i converted to `to` with T-SQL's conversion rules.
  virtual std::string as(size_t i, const TypeInfo& to) = 0;
  // Argument i as a bare word (a name or a text literal), as date parts are
  // written, or an integer literal's digits (a scale); empty otherwise.
  virtual std::string word(size_t i) = 0;
  // The condition "argument i = argument j" with T-SQL's comparison.
  virtual std::string equal(size_t i, size_t j) = 0;
  // Argument i in the engine's collation where it is a computed string.
  virtual std::string collated(size_t i) = 0;
  // SCOPE_IDENTITY() of the running scope.
  virtual std::string scopeIdentity() = 0;
};

// What a call translates to.
struct FunctionSql {
  std::string sql;
  TypeInfo type;
  bool aggregate = false;
  bool nullable = true;
};

using SqliteFunction = void (*)(sqlite3_context*, int, sqlite3_value**);

struct BuiltinFunction {
  std::string_view name;  // T-SQL's, lower case
  int minArgs = 0;
  int maxArgs = 0;  // -1: any number; the entry checks them
  FunctionSql (*translate)(CallSite& call) = nullptr;
  // The engine's SQLite function the translation calls; null where it is
  // SQLite's own or another entry's.
  const char* sqlName = nullptr;
  int sqlArgs = 0;  // -1: any number
  SqliteFunction impl = nullptr;
  bool deterministic = true;
};

// The entry of `name` (lower case); null when there is none.
const BuiltinFunction* findBuiltin(std::string_view name);
// Registers every entry's implementation on a connection; `host` answers
// those that ask the engine.
void registerBuiltins(sqlite3* db, FunctionHost* host);

// The families, one file each.
std::span<const BuiltinFunction> aggregateFunctions();    // aggregate_functions.cpp
std::span<const BuiltinFunction> conditionalFunctions();  // conditional_functions.cpp
std::span<const BuiltinFunction> stringFunctions();       // string_functions.cpp
std::span<const BuiltinFunction> dateFunctions();         // date_functions.cpp
std::span<const BuiltinFunction> temporalFunctions();     // temporal_functions.cpp
std::span<const BuiltinFunction> formatFunctions();       // format_functions.cpp
std::span<const BuiltinFunction> mathFunctions();         // math_functions.cpp
std::span<const BuiltinFunction> systemFunctions();       // system_functions.cpp

// For the entries: "fn(a, b, ...)" of type `type`.
FunctionSql callSql(std::string_view fn, std::initializer_list<std::string> args, const TypeInfo& type);
FunctionSql callSql(std::string_view fn, const std::vector<std::string>& args, const TypeInfo& type);
// SQL Server's 8117 for an operand of type t, which names the type without
// its length: "... varchar is invalid for sum operator."
[[noreturn]] void throwInvalidOperand(const TypeInfo& t, const std::string& what);

}  // namespace quill::tsql
