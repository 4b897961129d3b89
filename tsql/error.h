#pragma once
// Errors and messages as SQL Server reports them: number, severity, state,
// the procedure it came from and the line within the batch or procedure, and
// the English message text. Severity 11 and above is an error; 10 and below
// an informational message (PRINT, low-severity RAISERROR).

#include <cstdint>
#include <exception>
#include <string>

namespace quill::tsql {

struct SqlError {
  int number = 0;
  int severity = 16;
  int state = 1;
  std::string procedure;  // empty outside a procedure
  int line = 0;           // 1-based line in the batch or procedure text
  std::string message;

  bool isError() const { return severity > 10; }
};

// Thrown inside the engine; the interpreter turns it into an entry of the
// result stream and sets @@ERROR. batchAbort marks errors that end the whole
// batch (compile errors, a killed session), not only the statement.
class SqlException : public std::exception {
 public:
  explicit SqlException(SqlError error, bool batchAbort = false)
      : error_(std::move(error)), batchAbort_(batchAbort) {}
  const char* what() const noexcept override { return error_.message.c_str(); }
  const SqlError& error() const { return error_; }
  SqlError& error() { return error_; }
  bool batchAbort() const { return batchAbort_; }

 private:
  SqlError error_;
  bool batchAbort_;
};

// Builders of the messages the engine raises, SQL Server's texts.
namespace errors {
SqlException syntax(const std::string& nearToken);                  // 102
SqlException syntaxAtEnd();                                         // 102 near end of batch
SqlException invalidObject(const std::string& name);                // 208
SqlException invalidColumn(const std::string& name);                // 207
SqlException ambiguousColumn(const std::string& name);              // 209
SqlException mustDeclare(const std::string& variable);              // 137
SqlException alreadyDeclared(const std::string& variable);          // 134
SqlException procNotFound(const std::string& name);                 // 2812
SqlException missingArgument(const std::string& proc, const std::string& param);  // 201
SqlException tooManyArguments(const std::string& proc);             // 8144
SqlException objectExists(const std::string& name);                 // 2714
SqlException conversion(const std::string& fromType, const std::string& value,
                        const std::string& toType);                 // 245
SqlException convertNumeric(const std::string& fromType, const std::string& toType);  // 8114
SqlException convertDate();                                         // 241
SqlException convertGuid();                                         // 8169
SqlException overflow(const std::string& toType);                   // 8115
SqlException divideByZero();                                        // 8134
SqlException truncation();                                          // 8152
SqlException notNull(const std::string& column, const std::string& table, const char* verb);  // 515
SqlException unknownFunction(const std::string& name);              // 195
SqlException generic(int number, const std::string& message, int severity = 16, int state = 1);
}  // namespace errors

}  // namespace quill::tsql
