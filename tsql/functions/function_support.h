#pragma once
// What the implementations of the engine's SQLite functions share: reading
// arguments, setting results, and turning an exception into the function's
// error. Internal to tsql/functions/.

#include <sqlite3.h>

#include <exception>
#include <string>
#include <string_view>

#include "tsql/error.h"
#include "tsql/functions/sqlite_functions.h"
#include "tsql/value.h"

namespace quill::tsql::fn {

inline FunctionHost* hostOf(sqlite3_context* c) { return static_cast<FunctionHost*>(sqlite3_user_data(c)); }

inline std::string_view text(sqlite3_value* v) {
  const unsigned char* t = sqlite3_value_text(v);
  return t ? std::string_view(reinterpret_cast<const char*>(t), sqlite3_value_bytes(v)) : std::string_view();
}

inline bool isNull(sqlite3_value* v) { return sqlite3_value_type(v) == SQLITE_NULL; }

inline bool anyNull(int n, sqlite3_value** v) {
  for (int i = 0; i < n; ++i)
    if (isNull(v[i])) return true;
  return false;
}

inline void resultText(sqlite3_context* c, std::string_view s) {
  sqlite3_result_text(c, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
}

// An argument as a Value by its SQLite storage class.
inline Value argValue(sqlite3_value* v) {
  switch (sqlite3_value_type(v)) {
    case SQLITE_INTEGER: return Value::integer(sqlite3_value_int64(v));
    case SQLITE_FLOAT: return Value::floating(sqlite3_value_double(v));
    case SQLITE_TEXT: return Value::text(std::string(text(v)));
    default: return {};
  }
}

// F with its exceptions turned into the function's error: SQLite must not
// see a C++ exception.
template <void (*F)(sqlite3_context*, int, sqlite3_value**)>
void guarded(sqlite3_context* c, int n, sqlite3_value** v) {
  try {
    F(c, n, v);
  } catch (const SqlException& e) {
    raiseFromFunction(c, e.error());
  } catch (const std::exception& e) {
    SqlError err;
    err.number = 50000;
    err.message = e.what();
    raiseFromFunction(c, err);
  }
}

}  // namespace quill::tsql::fn
