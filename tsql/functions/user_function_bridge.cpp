// tsql_udf: how translated SQL calls a user function back in the session.

#include "tsql/functions/sqlite_functions.h"

namespace quill::tsql {

namespace {

void userFunctionCall(sqlite3_context* c, int argc, sqlite3_value** argv) {
  auto* host = static_cast<FunctionHost*>(sqlite3_user_data(c));
  std::string name(reinterpret_cast<const char*>(sqlite3_value_text(argv[0])), sqlite3_value_bytes(argv[0]));
  // Nothing may unwind through SQLite's frames.
  try {
    resultValue(c, host->callUserFunction(name, argc - 1, argv + 1));
  } catch (SqlException& e) {
    raiseFromFunction(c, e.error());
  } catch (...) {
    sqlite3_result_error_nomem(c);
  }
}

}  // namespace

Value FunctionHost::callUserFunction(const std::string& name, int argc, sqlite3_value** argv) {
  (void)argc;
  (void)argv;
  throw errors::raise(4121, {"dbo", "dbo." + name});
}

void registerUserFunctionBridge(sqlite3* db, FunctionHost* host) {
  // Not deterministic: a function may read tables.
  sqlite3_create_function_v2(db, "tsql_udf", -1, SQLITE_UTF8, host, userFunctionCall, nullptr, nullptr, nullptr);
}

}  // namespace quill::tsql
