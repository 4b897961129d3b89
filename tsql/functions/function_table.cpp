// The lookup of built-in functions by name over every family's entries, and
// their registration on a connection.

#include "tsql/functions/function_table.h"

#include "tsql/error.h"

#include <unordered_map>

namespace quill::tsql {

namespace {

using Family = std::span<const BuiltinFunction> (*)();
const Family kFamilies[] = {aggregateFunctions, conditionalFunctions, stringFunctions,
                            dateFunctions,      mathFunctions,        systemFunctions,
                            temporalFunctions,  formatFunctions};

const std::unordered_map<std::string_view, const BuiltinFunction*>& byName() {
  static const auto* table = [] {
    auto* t = new std::unordered_map<std::string_view, const BuiltinFunction*>;
    for (Family family : kFamilies)
      for (const BuiltinFunction& f : family()) t->emplace(f.name, &f);
    return t;
  }();
  return *table;
}

}  // namespace

const BuiltinFunction* findBuiltin(std::string_view name) {
  auto it = byName().find(name);
  return it == byName().end() ? nullptr : it->second;
}

void registerBuiltins(sqlite3* db, FunctionHost* host) {
  for (Family family : kFamilies)
    for (const BuiltinFunction& f : family()) {
      if (!f.impl) continue;
      int flags = SQLITE_UTF8 | (f.deterministic ? SQLITE_DETERMINISTIC : 0);
      sqlite3_create_function_v2(db, f.sqlName, f.sqlArgs, flags, host, f.impl, nullptr, nullptr, nullptr);
    }
}

FunctionSql callSql(std::string_view fn, const std::vector<std::string>& args, const TypeInfo& type) {
  FunctionSql out;
  out.sql.append(fn).append("(");
  for (size_t i = 0; i < args.size(); ++i) out.sql.append(i ? ", " : "").append(args[i]);
  out.sql += ")";
  out.type = type;
  return out;
}

FunctionSql callSql(std::string_view fn, std::initializer_list<std::string> args, const TypeInfo& type) {
  return callSql(fn, std::vector<std::string>(args), type);
}

void throwInvalidOperand(const TypeInfo& t, const std::string& what) {
  std::string name = t.name();
  name = name.substr(0, name.find('('));
  throw errors::raise(8117, {name, what});
}

}  // namespace quill::tsql
