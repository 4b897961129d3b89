#pragma once
// Test helper: a small unixODBC client over FreeTDS's ODBC driver, loaded by
// its path (DRIVER=...), so no driver needs registering anywhere. Values
// are read as UTF-8 text (ClientCharset=UTF-8) or bytes.

#include <sql.h>
#include <sqlext.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quill::testing {

struct OdbcDiag {
  std::string state;
  int native = 0;
  std::string message;
  int line = 0;
  int msgState = 0;
};

using OdbcRow = std::vector<std::optional<std::string>>;

class OdbcConnection {
 public:
  ~OdbcConnection();
  OdbcConnection(const OdbcConnection&) = delete;
  OdbcConnection& operator=(const OdbcConnection&) = delete;

  // Connects with FreeTDS's driver; nullptr on failure, with its diagnostics.
  static std::unique_ptr<OdbcConnection> open(uint16_t port, const std::string& user, const std::string& password,
                                              const std::string& database, std::vector<OdbcDiag>* diags = nullptr,
                                              const std::string& extra = {});
  SQLHDBC handle() const { return dbc_; }
  std::vector<OdbcDiag> diags() const;
  bool setAutocommit(bool on);
  bool endTransaction(bool commit);

 private:
  OdbcConnection() = default;
  SQLHENV env_ = SQL_NULL_HENV;
  SQLHDBC dbc_ = SQL_NULL_HDBC;
};

class OdbcStatement {
 public:
  explicit OdbcStatement(OdbcConnection& c);
  ~OdbcStatement();
  OdbcStatement(const OdbcStatement&) = delete;
  OdbcStatement& operator=(const OdbcStatement&) = delete;

  SQLHSTMT handle() const { return stmt_; }
  SQLRETURN execDirect(const std::string& sql);
  SQLRETURN prepare(const std::string& sql);
  SQLRETURN execute();
  // Input parameter as text (NULL when value is empty) converted by the
  // driver to the SQL type; the buffers live as long as the statement.
  void bindText(int index, SQLSMALLINT sqlType, SQLULEN size, SQLSMALLINT digits, std::optional<std::string> value,
                SQLSMALLINT direction = SQL_PARAM_INPUT, SQLLEN bufferSize = 0);
  void bindBinary(int index, SQLULEN size, std::optional<std::string> bytes);
  void bindInt(int index, int* value, SQLLEN* indicator, SQLSMALLINT direction);
  // The text an output parameter bound with bindText received.
  std::optional<std::string> boundText(int index) const;

  std::vector<OdbcDiag> diags() const;
  int columns();
  std::string columnName(int column);
  SQLLEN columnSize(int column);
  // Every row of the current result set as text (binary columns as bytes).
  std::vector<OdbcRow> fetchAll();
  bool moreResults();
  SQLLEN rowCount();
  void closeCursor();

 private:
  struct Buffer {
    std::string data;
    SQLLEN indicator = 0;
  };
  SQLHSTMT stmt_ = SQL_NULL_HSTMT;
  std::vector<std::unique_ptr<Buffer>> buffers_;
  std::vector<int> bufferOfParam_;
};

std::vector<OdbcDiag> odbcDiags(SQLSMALLINT type, SQLHANDLE handle);
std::string describe(const std::vector<OdbcDiag>& diags);

}  // namespace quill::testing
