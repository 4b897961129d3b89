#pragma once
// Errors of the data layer. A DatabaseError carries what the database
// reported (number, severity, state, procedure, line) and its own message
// text unchanged, so that a failed call reaches the client with exactly the
// database's words. Errors of the data layer itself (a missing field, a
// closed connection) are plain QuillErrors.

#include <string>

#include "core/error.h"

namespace quill::db {

struct DbMessage {
  int number = 0;
  int severity = 16;
  int state = 1;
  std::string procedure;
  int line = 0;
  std::string text;
};

class DatabaseError : public QuillError {
 public:
  explicit DatabaseError(DbMessage message)
      : QuillError(message.text), message_(std::move(message)) {}
  const DbMessage& message() const { return message_; }

 private:
  DbMessage message_;
};

// The engine's error for a call after it rolled back a transaction left
// idle too long (tsql/session.h).
inline constexpr int kIdleTransactionRolledBack = 40549;
inline constexpr int kLockTimeout = 1222;

// Texts of the data layer's own errors, where callers or clients see them.
inline constexpr const char* kObjectClosedText =
    "Operation is not allowed when the object is closed.";
inline constexpr const char* kNoResultSetText = "CommandText does not return a result set";
inline constexpr const char* kWrongTypeText =
    "Application uses a value of the wrong type for the current operation.";
inline constexpr const char* kTimeoutText = "Timeout expired";
inline constexpr const char* kNoServerText =
    "[DBNETLIB][ConnectionOpen (Connect()).]SQL Server does not exist or access denied.";
inline constexpr const char* kNoProviderText = "Provider cannot be found. It may not be properly installed.";
inline constexpr const char* kNestedTransactionText = "Cannot start more transactions on this session.";
inline constexpr const char* kNoTransactionText = "No transaction is active.";

}  // namespace quill::db
