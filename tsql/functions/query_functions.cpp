// SQLite functions the translation of queries calls for checks SQL Server
// makes while a statement runs: the recursion limit of a recursive common
// table expression and the row counts of TOP, OFFSET and FETCH given by
// variables.

#include "tsql/functions/function_support.h"

namespace quill::tsql {

namespace {

using namespace fn;

// tsql_cte_level(level, max): the level of a row a recursive member made;
// past max (0: no limit) the statement ends with 530.
void cteLevel(sqlite3_context* c, int, sqlite3_value** v) {
  int64_t level = sqlite3_value_int64(v[0]);
  int64_t max = sqlite3_value_int64(v[1]);
  if (max > 0 && level > max) throw errors::raise(530, {std::to_string(max)});
  sqlite3_result_int64(c, level);
}

// tsql_rows(n, kind): a row count of kind 'o' OFFSET, 'f' FETCH, 'p' TOP
// PERCENT, 't' TOP, checked as SQL Server does.
void rowsCheck(sqlite3_context* c, int, sqlite3_value** v) {
  if (isNull(v[0])) {
    sqlite3_result_null(c);
    return;
  }
  char kind = text(v[1]).empty() ? 't' : text(v[1])[0];
  if (kind == 'p') {
    double p = sqlite3_value_double(v[0]);
    if (p < 0 || p > 100) throw errors::raise(1031);
    sqlite3_result_double(c, p);
    return;
  }
  int64_t n = sqlite3_value_int64(v[0]);
  if (kind == 'o' && n < 0) throw errors::raise(10742);
  if (kind == 'f' && n <= 0) throw errors::raise(10744);
  if (kind == 't' && n < 0) throw errors::raise(1014);
  sqlite3_result_int64(c, n);
}

}  // namespace

void registerQueryFunctions(sqlite3* db, FunctionHost* host) {
  int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC;
  sqlite3_create_function_v2(db, "tsql_cte_level", 2, flags, host, guarded<cteLevel>, nullptr, nullptr, nullptr);
  sqlite3_create_function_v2(db, "tsql_rows", 2, flags, host, guarded<rowsCheck>, nullptr, nullptr, nullptr);
}

}  // namespace quill::tsql
