#pragma once
// Errors and messages as SQL Server reports them: number, severity, state,
// the procedure it came from and the line within the batch or procedure, and
// the English message text. Severity 11 and above is an error; 10 and below
// an informational message (PRINT, low-severity RAISERROR).

#include <cstdint>
#include <exception>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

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

// The error catalogue (error_catalog.cpp): every error the engine raises,
// by number, with SQL Server's severity, state and text; %1, %2, ... in
// the text mark where the arguments go.
struct ErrorEntry {
  int number;
  int severity;
  int state;
  const char* text;
};
std::span<const ErrorEntry> errorCatalogue();  // sorted by number
const ErrorEntry* findError(int number);       // null when the catalogue has none
// `text` with %1, %2, ... replaced by args in order (an argument it lacks
// leaves nothing).
std::string fillErrorText(std::string_view text, std::initializer_list<std::string> args);

namespace errors {
// Error `number` of the catalogue with its arguments filled in. A number
// the catalogue lacks is a fault of the engine: it raises 50000 saying so.
SqlException raise(int number, std::initializer_list<std::string> args = {});
// The same at another severity and state, where SQL Server reports this
// number so from that one place.
SqlException raiseAt(int number, int severity, int state, std::initializer_list<std::string> args = {});

// The errors raised from many places, with their arguments named.
SqlException syntax(const std::string& nearToken);                  // 102, ends the batch
SqlException syntaxAtEnd();                                         // 102 near end of batch
SqlException invalidObject(const std::string& name);                // 208
SqlException invalidColumn(const std::string& name);                // 207
SqlException ambiguousColumn(const std::string& name);              // 209
SqlException mustDeclare(const std::string& variable);              // 137, ends the batch
SqlException alreadyDeclared(const std::string& variable);          // 134, ends the batch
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
}  // namespace errors

}  // namespace quill::tsql
