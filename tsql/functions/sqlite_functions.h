#pragma once
// The SQL functions and the collation that the translated SQL calls:
// conversions with T-SQL's errors (tsql_cvt), exact decimal arithmetic,
// division that raises "Divide by zero", LIKE with [...] classes, the T-SQL
// built-ins, and the collation "TSQL" (ASCII letters without regard to case,
// trailing blanks ignored). Functions that need the engine (identity values,
// object ids, session facts) call back through FunctionHost.
//
// An error raised inside a function reaches the caller of sqlite3_step as
// SQLITE_ERROR; the full SqlError is handed to FunctionHost::raise first.

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>

#include "tsql/error.h"
#include "tsql/value.h"

namespace quill::tsql {

class FunctionHost {
 public:
  virtual ~FunctionHost() = default;
  virtual void raise(const SqlError& error) = 0;
  // Next identity value of a table's identity column.
  virtual int64_t nextIdentity(int64_t tableId, const std::string& sqlTable, const std::string& column,
                               int64_t start, int64_t step) = 0;
  virtual std::optional<int64_t> currentIdentity(const std::string& table) = 0;
  virtual std::optional<int64_t> objectId(const std::string& name, const std::string& type) = 0;
  virtual std::optional<std::string> objectName(int64_t id) = 0;
  // host_name, suser_sname, user_name, app_name, db_name(id), db_id(name),
  // serverproperty, col_length, ...
  virtual Value info(const std::string& what, const Value& arg1, const Value& arg2) = 0;
  // Runs the scalar user function `name` on the arguments (already in its
  // parameters' representations); errors come as SqlException.
  virtual Value callUserFunction(const std::string& name, int argc, sqlite3_value** argv);
};

void registerFunctions(sqlite3* db, FunctionHost* host);
// The aggregate tsql_single (single_value.cpp), a scalar subquery's value.
void registerSingleValue(sqlite3* db, FunctionHost* host);
// The checks queries make while they run (query_functions.cpp).
void registerQueryFunctions(sqlite3* db, FunctionHost* host);
// tsql_udf(name, args...): the calls of user functions (user_function_bridge.cpp).
void registerUserFunctionBridge(sqlite3* db, FunctionHost* host);

// For the functions' own use: set a function's result from a Value, and
// report an error (to the host and to SQLite).
void resultValue(sqlite3_context* c, const Value& v);
void raiseFromFunction(sqlite3_context* c, const SqlError& e);

// T-SQL LIKE: % _ [abc] [a-z] [^a], ASCII letters without regard to case.
bool likeMatch(std::string_view text, std::string_view pattern, int escape = -1);
// The collation's comparison.
int compareNoCase(std::string_view a, std::string_view b);

}  // namespace quill::tsql
