// The errors the engine raises, from the catalogue (error_catalog.cpp).

#include "tsql/error.h"

namespace quill::tsql::errors {

// Builds the error with the caller's severity and state even when the catalogue entry holds
// others. Procedure and line keep SqlError's defaults (empty and 0). The exception is not marked
// as ending the batch; only the batchAbort wrappers below set that.
SqlException raiseAt(int number, int severity, int state, std::initializer_list<std::string> args) {
  SqlError e;
  e.number = number;
  e.severity = severity;
  e.state = state;
  // Only the text comes from the entry; a number that is found keeps its own value.
  if (const ErrorEntry* entry = findError(number)) {
    e.message = fillErrorText(entry->text, args);
  } else {
    // For a number the catalogue lacks, the args are dropped and the message names that number.
    // For example, raiseAt(99, 16, 1) gives "The engine raised error 99, which its catalogue
    // lacks."
    e.number = 50000;
    e.message = "The engine raised error " + std::to_string(number) + ", which its catalogue lacks.";
  }
  return SqlException(std::move(e));
}

SqlException raise(int number, std::initializer_list<std::string> args) {
  const ErrorEntry* entry = findError(number);
  // For a missing number, severity 16 and state 1 are passed instead. raiseAt then repeats the
  // lookup, misses again and turns the error into 50000.
  return entry ? raiseAt(number, entry->severity, entry->state, args) : raiseAt(number, 16, 1, args);
}

namespace {
// An error that ends the whole batch, not only the statement.
SqlException batchAbort(SqlException e) { return SqlException(e.error(), true); }
}  // namespace

// The token is wrapped in single quotes, so "FROM" gives "Incorrect syntax near 'FROM'.";
// syntaxAtEnd passes its phrase without quotes.
SqlException syntax(const std::string& nearToken) { return batchAbort(raise(102, {"'" + nearToken + "'"})); }
SqlException syntaxAtEnd() { return batchAbort(raise(102, {"the end of the batch"})); }
SqlException invalidObject(const std::string& name) { return raise(208, {name}); }
SqlException invalidColumn(const std::string& name) { return raise(207, {name}); }
SqlException ambiguousColumn(const std::string& name) { return raise(209, {name}); }
SqlException mustDeclare(const std::string& variable) { return batchAbort(raise(137, {variable})); }
SqlException alreadyDeclared(const std::string& variable) { return batchAbort(raise(134, {variable})); }
SqlException procNotFound(const std::string& name) { return raise(2812, {name}); }
SqlException missingArgument(const std::string& proc, const std::string& param) { return raise(201, {proc, param}); }
SqlException tooManyArguments(const std::string& proc) { return raise(8144, {proc}); }
SqlException objectExists(const std::string& name) { return raise(2714, {name}); }
SqlException conversion(const std::string& fromType, const std::string& value, const std::string& toType) {
  return raise(245, {fromType, value, toType});
}
SqlException convertNumeric(const std::string& fromType, const std::string& toType) {
  return raise(8114, {fromType, toType});
}
SqlException convertDate() { return raise(241); }
SqlException convertGuid() { return raise(8169); }
// The first argument is always the word "expression", so toType "int" gives "Arithmetic overflow
// error converting expression to data type int."
SqlException overflow(const std::string& toType) { return raise(8115, {"expression", toType}); }
SqlException divideByZero() { return raise(8134); }
SqlException truncation() { return raise(8152); }
SqlException notNull(const std::string& column, const std::string& table, const char* verb) {
  return raise(515, {column, table, verb});
}
SqlException unknownFunction(const std::string& name) { return raise(195, {name}); }

}  // namespace quill::tsql::errors
