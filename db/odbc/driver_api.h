#pragma once
// The statement functions of the ODBC driver behind a connection, called
// directly rather than through the driver manager.
//
// Why: unixODBC's driver manager puts a statement back into its
// "allocated" state when SQLExecDirect returns SQL_ERROR, and then answers
// SQLMoreResults with SQL_NO_DATA without asking the driver. A batch whose
// first statement fails would lose everything after it (later result
// sets, messages, a procedure's return value), where SQL Server's own
// clients see it all. The connection is still opened and closed through
// the driver manager; only the statement's work goes to the driver, on the
// driver's own handle (SQLGetInfo SQL_DRIVER_HSTMT). When the driver cannot
// be reached that way, the driver manager's functions are used.

#include <sql.h>
#include <sqlext.h>

namespace quill::db::odbc {

struct DriverApi {
  SQLRETURN (*execDirect)(SQLHSTMT, SQLCHAR*, SQLINTEGER) = nullptr;
  SQLRETURN (*moreResults)(SQLHSTMT) = nullptr;
  SQLRETURN (*numResultCols)(SQLHSTMT, SQLSMALLINT*) = nullptr;
  SQLRETURN (*rowCount)(SQLHSTMT, SQLLEN*) = nullptr;
  SQLRETURN (*fetch)(SQLHSTMT) = nullptr;
  SQLRETURN (*getData)(SQLHSTMT, SQLUSMALLINT, SQLSMALLINT, SQLPOINTER, SQLLEN, SQLLEN*) = nullptr;
  SQLRETURN (*describeCol)(SQLHSTMT, SQLUSMALLINT, SQLCHAR*, SQLSMALLINT, SQLSMALLINT*, SQLSMALLINT*, SQLULEN*,
                           SQLSMALLINT*, SQLSMALLINT*) = nullptr;
  SQLRETURN (*colAttribute)(SQLHSTMT, SQLUSMALLINT, SQLUSMALLINT, SQLPOINTER, SQLSMALLINT, SQLSMALLINT*,
                            SQLLEN*) = nullptr;
  SQLRETURN (*getDiagRec)(SQLSMALLINT, SQLHANDLE, SQLSMALLINT, SQLCHAR*, SQLINTEGER*, SQLCHAR*, SQLSMALLINT,
                          SQLSMALLINT*) = nullptr;
  SQLRETURN (*getDiagField)(SQLSMALLINT, SQLHANDLE, SQLSMALLINT, SQLSMALLINT, SQLPOINTER, SQLSMALLINT,
                            SQLSMALLINT*) = nullptr;
  SQLRETURN (*bindParameter)(SQLHSTMT, SQLUSMALLINT, SQLSMALLINT, SQLSMALLINT, SQLSMALLINT, SQLULEN, SQLSMALLINT,
                             SQLPOINTER, SQLLEN, SQLLEN*) = nullptr;
  SQLRETURN (*freeStmt)(SQLHSTMT, SQLUSMALLINT) = nullptr;
  SQLRETURN (*cancel)(SQLHSTMT) = nullptr;
  SQLRETURN (*procedureColumns)(SQLHSTMT, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT,
                                SQLCHAR*, SQLSMALLINT) = nullptr;
  SQLRETURN (*getStmtAttr)(SQLHSTMT, SQLINTEGER, SQLPOINTER, SQLINTEGER, SQLINTEGER*) = nullptr;
  SQLRETURN (*setDescField)(SQLHDESC, SQLSMALLINT, SQLSMALLINT, SQLPOINTER, SQLINTEGER) = nullptr;

  // The driver manager's own functions.
  static const DriverApi& manager();
};

// The functions and the statement handle to use for `stmt` of `dbc`: the
// driver's when it can be found among the loaded libraries, else the
// driver manager's with `stmt` itself.
struct StatementTarget {
  const DriverApi* api = nullptr;
  SQLHSTMT handle = SQL_NULL_HSTMT;
};
StatementTarget directStatement(SQLHDBC dbc, SQLHSTMT stmt);

}  // namespace quill::db::odbc
