/*
 * Wraps unixODBC calls in two RAII classes for tests. OdbcConnection owns an environment handle
 * and a connection handle, connected through a FreeTDS connection string. OdbcStatement allocates
 * a statement on that connection and frees it on destruction. A statement runs SQL directly or
 * prepared, keeps its bound parameter buffers alive until it is destroyed, and returns result sets
 * as rows of optional strings, with NULL as nullopt. odbcDiags gathers the diagnostics of any
 * handle and describe flattens them to text; statements are expected to go before their
 * connection, whose destructor disconnects and frees the handle they were allocated on.
 */
#include "tests/tds/odbc_client.h"

#include <odbcss.h>

#include <memory>

namespace quill::testing {

// Reads every diagnostic record of the handle, numbered from 1, and stops at the first number
// SQLGetDiagRec does not return, which is SQL_NO_DATA past the last record. An empty vector means
// the handle had no records.
std::vector<OdbcDiag> odbcDiags(SQLSMALLINT type, SQLHANDLE handle) {
  std::vector<OdbcDiag> out;
  for (SQLSMALLINT i = 1;; ++i) {
    // Five SQLSTATE characters plus the terminating NUL.
    SQLCHAR state[6] = {0};
    SQLINTEGER native = 0;
    // A message longer than this buffer comes back truncated by the driver rather than failing the
    // call.
    SQLCHAR text[2048] = {0};
    SQLSMALLINT length = 0;
    if (!SQL_SUCCEEDED(SQLGetDiagRec(type, handle, i, state, &native, text, sizeof text, &length))) break;
    OdbcDiag d;
    d.state = reinterpret_cast<char*>(state);
    d.native = native;
    d.message = reinterpret_cast<char*>(text);
    SQLUSMALLINT line = 0;
    // The SQL Server specific fields from odbcss.h are optional; when the driver does not supply
    // one, line and msgState keep their default 0.
    if (SQL_SUCCEEDED(SQLGetDiagField(type, handle, i, SQL_DIAG_SS_LINE, &line, sizeof line, nullptr))) d.line = line;
    SQLINTEGER msgState = 0;
    if (SQL_SUCCEEDED(SQLGetDiagField(type, handle, i, SQL_DIAG_SS_MSGSTATE, &msgState, sizeof msgState, nullptr)))
      d.msgState = msgState;
    out.push_back(d);
  }
  return out;
}

// Writes one line per record; state 42000 with native 2812 gives "[42000 2812] " followed by the
// message and a newline. An empty list gives an empty string.
std::string describe(const std::vector<OdbcDiag>& diags) {
  std::string s;
  for (const auto& d : diags) s += "[" + d.state + " " + std::to_string(d.native) + "] " + d.message + "\n";
  return s;
}

// The connection is disconnected before its handle is freed, and the environment is freed last
// because the connection handle was allocated from it. A failed open leaves dbc_ null, so only the
// environment is released then.
OdbcConnection::~OdbcConnection() {
  if (dbc_ != SQL_NULL_HDBC) {
    SQLDisconnect(dbc_);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
  }
  if (env_ != SQL_NULL_HENV) SQLFreeHandle(SQL_HANDLE_ENV, env_);
}

// Allocates the handles, sets ODBC 3 behavior before allocating the connection, sets a 10 second
// login timeout, then connects without prompting. When diags is given it receives the connection's
// records on both outcomes, so warnings from a successful login are available too.
std::unique_ptr<OdbcConnection> OdbcConnection::open(uint16_t port, const std::string& user, const std::string& password,
                                                     const std::string& database, std::vector<OdbcDiag>* diags,
                                                     const std::string& extra) {
  std::unique_ptr<OdbcConnection> c(new OdbcConnection());
  SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &c->env_);
  SQLSetEnvAttr(c->env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  SQLAllocHandle(SQL_HANDLE_DBC, c->env_, &c->dbc_);
  SQLSetConnectAttr(c->dbc_, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(10), 0);
  // The password is wrapped in braces so a semicolon inside it does not end the attribute. extra
  // is appended after every default; ";TDS_Version=7.1", for example, follows the TDS_Version=7.4
  // already in the string.
  std::string text = std::string("DRIVER=") + TDSODBC_PATH + ";SERVER=127.0.0.1;PORT=" + std::to_string(port) +
                     ";UID=" + user + ";PWD={" + password + "};DATABASE=" + database +
                     ";TDS_Version=7.4;ClientCharset=UTF-8" + extra;
  // Receives the completed connection string, which is not used afterwards.
  SQLCHAR out[1024];
  SQLSMALLINT outLength = 0;
  SQLRETURN rc = SQLDriverConnect(c->dbc_, nullptr, reinterpret_cast<SQLCHAR*>(text.data()),
                                  static_cast<SQLSMALLINT>(text.size()), out, sizeof out, &outLength,
                                  SQL_DRIVER_NOPROMPT);
  if (!SQL_SUCCEEDED(rc)) {
    // Diagnostics live on the handle, so they must be read before it is freed.
    if (diags) *diags = odbcDiags(SQL_HANDLE_DBC, c->dbc_);
    SQLFreeHandle(SQL_HANDLE_DBC, c->dbc_);
    // Nulling the handle keeps the destructor from disconnecting a connection that never opened;
    // the environment is still freed when c goes out of scope.
    c->dbc_ = SQL_NULL_HDBC;
    return nullptr;
  }
  if (diags) *diags = odbcDiags(SQL_HANDLE_DBC, c->dbc_);
  return c;
}

std::vector<OdbcDiag> OdbcConnection::diags() const { return odbcDiags(SQL_HANDLE_DBC, dbc_); }

bool OdbcConnection::setAutocommit(bool on) {
  return SQL_SUCCEEDED(SQLSetConnectAttr(
      dbc_, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(on ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF), 0));
}

bool OdbcConnection::endTransaction(bool commit) {
  return SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, dbc_, commit ? SQL_COMMIT : SQL_ROLLBACK));
}

OdbcStatement::OdbcStatement(OdbcConnection& c) { SQLAllocHandle(SQL_HANDLE_STMT, c.handle(), &stmt_); }

OdbcStatement::~OdbcStatement() {
  if (stmt_ != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
}

// SQL_NTS lets the driver take the length from the NUL that ends c_str.
SQLRETURN OdbcStatement::execDirect(const std::string& sql) {
  return SQLExecDirect(stmt_, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())), SQL_NTS);
}

SQLRETURN OdbcStatement::prepare(const std::string& sql) {
  return SQLPrepare(stmt_, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())), SQL_NTS);
}

SQLRETURN OdbcStatement::execute() { return SQLExecute(stmt_); }

// Each call allocates a new heap Buffer, so the address given to SQLBindParameter stays valid
// while buffers_ grows. Buffers from earlier bindings of the same index are kept until the
// statement is destroyed. Only nullopt sends NULL; an empty string goes as empty text.
void OdbcStatement::bindText(int index, SQLSMALLINT sqlType, SQLULEN size, SQLSMALLINT digits,
                             std::optional<std::string> value, SQLSMALLINT direction, SQLLEN bufferSize) {
  auto b = std::make_unique<Buffer>();
  b->data = value.value_or("");
  // For output parameters, bufferSize sets how much the driver may write, truncating the value or
  // padding it with NULs. bufferSize 40 gives 40 bytes plus the terminator below, a buffer length
  // of 41.
  if (bufferSize > 0) b->data.resize(static_cast<size_t>(bufferSize));
  b->data.push_back('\0');
  // SQL_NTS makes the driver measure input text up to the first NUL.
  b->indicator = value ? SQL_NTS : SQL_NULL_DATA;
  SQLBindParameter(stmt_, static_cast<SQLUSMALLINT>(index), direction, SQL_C_CHAR, sqlType, size, digits,
                   b->data.data(), static_cast<SQLLEN>(b->data.size()), &b->indicator);
  // bufferOfParam_ maps a parameter index to its latest buffer, holding -1 for indices not bound
  // through bindText.
  if (bufferOfParam_.size() <= static_cast<size_t>(index)) bufferOfParam_.resize(static_cast<size_t>(index) + 1, -1);
  bufferOfParam_[static_cast<size_t>(index)] = static_cast<int>(buffers_.size());
  buffers_.push_back(std::move(b));
}

// The indicator carries the exact byte count rather than SQL_NTS, so a value containing zero bytes
// is sent whole. Binary buffers are not entered in bufferOfParam_, so boundText cannot read them.
void OdbcStatement::bindBinary(int index, SQLULEN size, std::optional<std::string> bytes) {
  auto b = std::make_unique<Buffer>();
  b->data = bytes.value_or("");
  b->indicator = bytes ? static_cast<SQLLEN>(b->data.size()) : SQL_NULL_DATA;
  SQLBindParameter(stmt_, static_cast<SQLUSMALLINT>(index), SQL_PARAM_INPUT, SQL_C_BINARY, SQL_VARBINARY, size, 0,
                   b->data.data(), static_cast<SQLLEN>(b->data.size()), &b->indicator);
  buffers_.push_back(std::move(b));
}

// The caller owns value and indicator. The driver reads or writes them at execute time, so they
// must outlive every execute of this binding.
void OdbcStatement::bindInt(int index, int* value, SQLLEN* indicator, SQLSMALLINT direction) {
  SQLBindParameter(stmt_, static_cast<SQLUSMALLINT>(index), direction, SQL_C_SLONG, SQL_INTEGER, 0, 0, value, 0,
                   indicator);
}

// The index must have been bound with bindText. The text stops at the first NUL, which drops the
// padding that bufferSize leaves after a shorter output value.
std::optional<std::string> OdbcStatement::boundText(int index) const {
  const Buffer& b = *buffers_[static_cast<size_t>(bufferOfParam_[static_cast<size_t>(index)])];
  if (b.indicator == SQL_NULL_DATA) return std::nullopt;
  return std::string(b.data.c_str());
}

std::vector<OdbcDiag> OdbcStatement::diags() const { return odbcDiags(SQL_HANDLE_STMT, stmt_); }

// Gives zero when the current result has no columns, such as an insert's row count.
int OdbcStatement::columns() {
  SQLSMALLINT n = 0;
  SQLNumResultCols(stmt_, &n);
  return n;
}

std::string OdbcStatement::columnName(int column) {
  SQLCHAR name[256] = {0};
  SQLSMALLINT length = 0, type = 0, digits = 0, nullable = 0;
  SQLULEN size = 0;
  SQLDescribeCol(stmt_, static_cast<SQLUSMALLINT>(column), name, sizeof name, &length, &type, &size, &digits, &nullable);
  return reinterpret_cast<char*>(name);
}

SQLLEN OdbcStatement::columnSize(int column) {
  SQLLEN size = 0;
  // SQL_DESC_LENGTH is a numeric attribute, so it comes back through the last pointer and no
  // character buffer is needed.
  SQLColAttribute(stmt_, static_cast<SQLUSMALLINT>(column), SQL_DESC_LENGTH, nullptr, 0, nullptr, &size);
  return size;
}

// Column types are read once per result set. Each row is then read column by column with
// SQLGetData, as text or, for the three binary types, as raw bytes. types is indexed from 1 like
// ODBC columns, leaving slot 0 unused.
std::vector<OdbcRow> OdbcStatement::fetchAll() {
  std::vector<OdbcRow> rows;
  int n = columns();
  std::vector<SQLSMALLINT> types(static_cast<size_t>(n) + 1, SQL_CHAR);
  for (int c = 1; c <= n; ++c) {
    SQLLEN type = 0;
    SQLColAttribute(stmt_, static_cast<SQLUSMALLINT>(c), SQL_DESC_CONCISE_TYPE, nullptr, 0, nullptr, &type);
    types[static_cast<size_t>(c)] = static_cast<SQLSMALLINT>(type);
  }
  while (SQL_SUCCEEDED(SQLFetch(stmt_))) {
    OdbcRow row;
    for (int c = 1; c <= n; ++c) {
      SQLSMALLINT t = types[static_cast<size_t>(c)];
      bool binary = t == SQL_BINARY || t == SQL_VARBINARY || t == SQL_LONGVARBINARY;
      SQLSMALLINT cType = binary ? SQL_C_BINARY : SQL_C_CHAR;
      std::string value;
      SQLLEN indicator = 0;
      bool isNull = false;
      char buffer[4096];
      // Long values arrive in chunks, and SQL_SUCCESS_WITH_INFO means more remains to read. A
      // failed call ends the column with what was read so far.
      for (;;) {
        SQLRETURN rc = SQLGetData(stmt_, static_cast<SQLUSMALLINT>(c), cType, buffer, sizeof buffer, &indicator);
        if (rc == SQL_NO_DATA) break;
        if (!SQL_SUCCEEDED(rc)) break;
        if (indicator == SQL_NULL_DATA) {
          isNull = true;
          break;
        }
        // Character data is NUL-terminated in the buffer, which leaves one byte less; binary data
        // can fill it all. For a 9003-byte varchar the indicator reads 9003, then 4908, then 813,
        // giving chunks of 4095, 4095 and 813, the last with SQL_SUCCESS.
        size_t room = binary ? sizeof buffer : sizeof buffer - 1;
        size_t got = indicator == SQL_NO_TOTAL || static_cast<size_t>(indicator) > room ? room
                                                                                        : static_cast<size_t>(indicator);
        value.append(buffer, got);
        if (rc == SQL_SUCCESS) break;
      }
      if (isNull) row.push_back(std::nullopt);
      else row.push_back(value);
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

bool OdbcStatement::moreResults() { return SQL_SUCCEEDED(SQLMoreResults(stmt_)); }

// Stays -1 when SQLRowCount fails.
SQLLEN OdbcStatement::rowCount() {
  SQLLEN n = -1;
  SQLRowCount(stmt_, &n);
  return n;
}

// Closes the cursor but keeps the prepared statement and bindings, so the statement can be
// executed again.
void OdbcStatement::closeCursor() { SQLFreeStmt(stmt_, SQL_CLOSE); }

}  // namespace quill::testing
