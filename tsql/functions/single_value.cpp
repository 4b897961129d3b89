// tsql_single(v): the aggregate that stands for a scalar subquery's value.
// No row gives NULL, one row its value; a second row is SQL Server's 512,
// where SQLite would quietly take the first.

#include "tsql/functions/function_support.h"

namespace quill::tsql {

namespace {

struct SingleValue {
  sqlite3_value* value;
  bool seen;
};

void singleStep(sqlite3_context* c, int, sqlite3_value** v) {
  auto* acc = static_cast<SingleValue*>(sqlite3_aggregate_context(c, sizeof(SingleValue)));
  if (!acc) {
    sqlite3_result_error_nomem(c);
    return;
  }
  if (acc->seen) {
    raiseFromFunction(c, errors::raise(512).error());
    return;
  }
  acc->seen = true;
  acc->value = sqlite3_value_dup(v[0]);
}

void singleFinal(sqlite3_context* c) {
  auto* acc = static_cast<SingleValue*>(sqlite3_aggregate_context(c, 0));
  if (!acc || !acc->value) return;
  sqlite3_result_value(c, acc->value);
  sqlite3_value_free(acc->value);
}

}  // namespace

void registerSingleValue(sqlite3* db, FunctionHost* host) {
  sqlite3_create_function_v2(db, "tsql_single", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, host, nullptr, singleStep,
                             singleFinal, nullptr);
}

}  // namespace quill::tsql
