// SQL Server's message texts for the errors the engine raises itself.

#include "tsql/error.h"

namespace quill::tsql::errors {

namespace {
SqlException make(int number, std::string message, int severity = 16, int state = 1) {
  SqlError e;
  e.number = number;
  e.severity = severity;
  e.state = state;
  e.message = std::move(message);
  return SqlException(std::move(e));
}
}  // namespace

SqlException syntax(const std::string& nearToken) {
  SqlException e = make(102, "Incorrect syntax near '" + nearToken + "'.", 15);
  return SqlException(e.error(), true);
}
SqlException syntaxAtEnd() {
  return SqlException(make(102, "Incorrect syntax near the end of the batch.", 15).error(), true);
}
SqlException invalidObject(const std::string& name) {
  return make(208, "Invalid object name '" + name + "'.");
}
SqlException invalidColumn(const std::string& name) {
  return make(207, "Invalid column name '" + name + "'.");
}
SqlException ambiguousColumn(const std::string& name) {
  return make(209, "Ambiguous column name '" + name + "'.");
}
SqlException mustDeclare(const std::string& variable) {
  return SqlException(make(137, "Must declare the scalar variable \"" + variable + "\".", 15, 2).error(), true);
}
SqlException alreadyDeclared(const std::string& variable) {
  return SqlException(make(134, "The variable name '" + variable +
                                    "' has already been declared. Variable names must be unique within a query batch or stored procedure.",
                           15)
                          .error(),
                      true);
}
SqlException procNotFound(const std::string& name) {
  return make(2812, "Could not find stored procedure '" + name + "'.", 16, 62);
}
SqlException missingArgument(const std::string& proc, const std::string& param) {
  return make(201, "Procedure or function '" + proc + "' expects parameter '" + param +
                       "', which was not supplied.",
              16, 4);
}
SqlException tooManyArguments(const std::string& proc) {
  return make(8144, "Procedure or function " + proc + " has too many arguments specified.", 16, 2);
}
SqlException objectExists(const std::string& name) {
  return make(2714, "There is already an object named '" + name + "' in the database.", 16, 6);
}
SqlException conversion(const std::string& fromType, const std::string& value, const std::string& toType) {
  return make(245, "Conversion failed when converting the " + fromType + " value '" + value +
                       "' to data type " + toType + ".");
}
SqlException convertNumeric(const std::string& fromType, const std::string& toType) {
  return make(8114, "Error converting data type " + fromType + " to " + toType + ".", 16, 5);
}
SqlException convertDate() {
  return make(241, "Conversion failed when converting date and/or time from character string.");
}
SqlException convertGuid() {
  return make(8169, "Conversion failed when converting from a character string to uniqueidentifier.", 16, 2);
}
SqlException overflow(const std::string& toType) {
  return make(8115, "Arithmetic overflow error converting expression to data type " + toType + ".", 16, 2);
}
SqlException divideByZero() { return make(8134, "Divide by zero error encountered."); }
SqlException truncation() {
  return make(8152, "String or binary data would be truncated.", 16, 14);
}
SqlException notNull(const std::string& column, const std::string& table, const char* verb) {
  return make(515, "Cannot insert the value NULL into column '" + column + "', table '" + table +
                       "'; column does not allow nulls. " + verb + " fails.",
              16, 2);
}
SqlException unknownFunction(const std::string& name) {
  return make(195, "'" + name + "' is not a recognized built-in function name.", 15, 10);
}
SqlException generic(int number, const std::string& message, int severity, int state) {
  return make(number, message, severity, state);
}

}  // namespace quill::tsql::errors
