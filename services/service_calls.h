#pragma once
// The two shapes of the business services' database calls on the server
// object's components: a stored procedure whose parameters are set by name
// from a fresh parameter list (then run for its output parameters, or left
// prepared for a later fetch through its provider), and a one-line query
// whose first row is read.
//
// Every function runs on the owner's thread (the server object's) and lets
// the data layer's errors through unchanged: the database's message for a
// missing procedure or a failed statement, "Parameter 'x' not found" for a
// name the procedure lacks, the conversion message for a value that does
// not fit its parameter.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/variant.h"
#include "db/query.h"
#include "db/stored_proc.h"

namespace quill::services {

struct ParamValue {
  std::string_view name;
  Variant value;
};

// Names the procedure, refreshes its parameter list from the database (the
// return value at position 0) and sets each value by name, letter case
// ignored. Nothing runs; an open `proc` stays as it is (callers that
// prepare for a fetch close it first).
void prepareProcedure(db::StoredProc& proc, std::string_view name, const std::vector<ParamValue>& values);

// prepareProcedure, then runs the procedure without a result set.
void runProcedure(db::StoredProc& proc, std::string_view name, const std::vector<ParamValue>& values);

// A parameter's value as text (Null gives empty text).
std::string parameterText(const db::StoredProc& proc, std::string_view name);

// Whether the return value (position 0) equals `expected`; Null never does.
bool returnValueIs(const db::StoredProc& proc, int32_t expected);

// Closes `query`, clears its parameters, makes `sql` its only line and
// opens it. The text stays in the query afterwards.
void openQuery(db::Query& query, std::string sql);

}  // namespace quill::services
