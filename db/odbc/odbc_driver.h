#pragma once
// The driver of SQL Server through ODBC (unixODBC; FreeTDS's driver unless
// ODBCDriver names another): each connection is one ODBC connection with
// one statement handle, reused call after call.
//
// It behaves as the embedded driver does, seen from above (db/driver.h):
// batches hand over every result set, row count and message in order
// (drained with SQLMoreResults); parameters are bound, never part of the
// text (a batch with parameters runs through sp_executesql); procedures
// are called as "EXEC @status = name @a = ?, @b = ? OUTPUT" through
// sp_executesql, because FreeTDS binds the arguments of "{? = call
// name(?, ...)}" by position only and an argument left to its default
// could not be skipped; the return value and OUTPUT values are read after
// the last result. A parameter refresh comes from SQLProcedureColumns.
// Transactions are T-SQL's BEGIN/COMMIT/ROLLBACK TRANSACTION, as on the
// embedded engine, so that a procedure's own ROLLBACK ends them the same
// way. Time-outs are the data layer's: its deadline calls cancel()
// (SQLCancel) from its timer thread.
//
// Fields carry their base table and column and, for key columns, pfInKey
// as the embedded driver's do: the session asks for browse-mode metadata
// (SET NO_BROWSETABLE ON) and the keys come from SQLPrimaryKeys
// (db/odbc/key_lookup.h).
//
// A lost link (SQLSTATE 08S01 and kin) is thrown as the network error the
// connection repair knows ("[DBNETLIB]..."); after it every call fails the
// same way at once until the connection is opened again.
//
// A driver may be shared by every thread; its connections follow
// DriverConnection's rules.

#include <sql.h>

#include <memory>
#include <string>

#include "db/driver.h"

namespace quill::db::odbc {

class Environment;

class OdbcDriver : public Driver {
 public:
  // odbcDriver: the ODBCDriver setting (connect_text.h driverValue).
  explicit OdbcDriver(std::string odbcDriver);
  ~OdbcDriver() override;
  std::unique_ptr<DriverConnection> connect(const ConnectSettings& settings) override;

 private:
  std::string odbcDriver_;
  std::shared_ptr<Environment> environment_;
};

}  // namespace quill::db::odbc
