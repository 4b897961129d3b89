#pragma once
// What an ODBC driver for SQL Server reports, in the data layer's terms:
// the server's messages with their number, class, state, procedure and line
// and the text without the driver's bracketed prefixes ("[FreeTDS][SQL
// Server]"), which clients would otherwise see in every message; and a lost
// connection (SQLSTATE 08S01 and its kin) as the network error that the
// connection repair recognises ("[DBNETLIB]...General network error").

#include <sql.h>

#include <string>
#include <vector>

#include "db/error.h"
#include "db/odbc/driver_api.h"

namespace quill::db::odbc {

struct Diagnostic {
  std::string sqlState;
  DbMessage message;
  // Severity as the driver gave it; false when it gave none and the class
  // was guessed from the SQLSTATE.
  bool severityKnown = false;
};

// Severity comes from SQL Server's diagnostic field for it; FreeTDS answers
// the message-state field with the severity instead and has no state, so
// there the state reads 1.
std::vector<Diagnostic> readDiagnostics(const DriverApi& api, SQLSMALLINT handleType, SQLHANDLE handle);

// The message text without the driver's and component's prefixes. Text of
// the server's own that starts with a bracket stays as it is.
std::string stripDriverPrefixes(const std::string& text);

// SQLSTATEs that mean the link to the server is gone.
bool isConnectionLost(const std::string& sqlState);
// Operation cancelled (SQLCancel, or a time-out of the driver).
bool isCancelled(const std::string& sqlState);

// An informational message (PRINT, class 10 or below), not an error.
bool isInformational(const Diagnostic& d);

DbMessage lostConnectionMessage();
DbMessage cancelledMessage();

// The failure of a connection attempt: the server's own message when it
// sent one (a refused login), else SQL Server's text for a server that
// cannot be reached.
DbMessage connectFailure(const std::vector<Diagnostic>& diagnostics);

}  // namespace quill::db::odbc
