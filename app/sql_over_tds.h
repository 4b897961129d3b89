#pragma once
// `quill sql -S`: batches run on a server over TDS (this system's TDS port,
// or any SQL Server), through the data layer's SQL Server driver (ODBC,
// the ODBCDriver setting of the home when there is one). Results, messages
// and errors reach the same sqlcmd printer as the embedded shell's, with
// the server's own message number, severity, procedure and line (the state
// as far as the ODBC driver passes it on).

#include <memory>
#include <string>

#include "tsql/script.h"

namespace quill::app {

struct TdsTarget {
  std::string server;  // "host", "host,port" or "host\instance"
  std::string login;
  std::string password;
  std::string database;            // empty: the login's default
  int loginTimeoutSeconds = 10;
  int queryTimeoutSeconds = 3600;  // 0: as long as the server works on it
};

class TdsSqlSession {
 public:
  // Connects and logs in; nullptr with `why` set when that fails.
  static std::unique_ptr<TdsSqlSession> open(const TdsTarget& target, std::string& why);
  ~TdsSqlSession();
  TdsSqlSession(const TdsSqlSession&) = delete;
  TdsSqlSession& operator=(const TdsSqlSession&) = delete;

  // Runs one batch; everything it answers goes to `printer`, a failure of
  // the connection itself as an error with number 0.
  void execute(const std::string& batch, tsql::SqlcmdPrinter& printer);

 private:
  struct Handle;
  explicit TdsSqlSession(std::unique_ptr<Handle> handle);
  std::unique_ptr<Handle> handle_;
};

}  // namespace quill::app
