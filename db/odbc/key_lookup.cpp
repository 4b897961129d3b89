#include "db/odbc/key_lookup.h"

#include <sqlext.h>

#include "db/error.h"

namespace quill::db::odbc {
namespace {

// A lookup must not hold the call up for long: a catalogue locked by the
// other connection's open transaction gives no key rather than a wait.
constexpr int kLookupTimeoutSeconds = 10;
constexpr int kLockWaitMilliseconds = 2000;
constexpr size_t kMaxKept = 10000;

std::string lowerAscii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

bool runDirect(SQLHSTMT stmt, const std::string& sql) {
  SQLRETURN rc = SQLExecDirect(stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.data())),
                               static_cast<SQLINTEGER>(sql.size()));
  while (SQL_SUCCEEDED(rc)) rc = SQLMoreResults(stmt);
  SQLFreeStmt(stmt, SQL_CLOSE);
  return rc == SQL_NO_DATA;
}

std::string bracketed(const std::string& name) {
  std::string out = "[";
  for (char c : name) {
    out.push_back(c);
    if (c == ']') out.push_back(']');
  }
  return out + "]";
}

}  // namespace

KeyLookup::KeyLookup(Opener open) : open_(std::move(open)) {}

KeyLookup::~KeyLookup() { closeLink(); }

void KeyLookup::closeLink() {
  if (stmt_ != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
  if (dbc_ != SQL_NULL_HDBC) {
    SQLDisconnect(dbc_);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
  }
  stmt_ = SQL_NULL_HSTMT;
  dbc_ = SQL_NULL_HDBC;
  linkDatabase_.clear();
}

bool KeyLookup::openLink() {
  if (stmt_ != SQL_NULL_HSTMT) return true;
  try {
    dbc_ = open_();
  } catch (const DatabaseError&) {
    dbc_ = SQL_NULL_HDBC;
    return false;
  }
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &stmt_))) {
    stmt_ = SQL_NULL_HSTMT;
    closeLink();
    return false;
  }
  SQLSetStmtAttr(stmt_, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(intptr_t{kLookupTimeoutSeconds}), 0);
  if (!runDirect(stmt_, "SET LOCK_TIMEOUT " + std::to_string(kLockWaitMilliseconds))) {
    closeLink();
    return false;
  }
  return true;
}

bool KeyLookup::read(const std::string& database, const std::string& table, std::vector<std::string>& columns) {
  if (!openLink()) return false;
  // sp_pkeys answers for the current database only.
  if (lowerAscii(linkDatabase_) != lowerAscii(database)) {
    if (!runDirect(stmt_, "USE " + bracketed(database))) {
      linkDatabase_.clear();
      return false;
    }
    linkDatabase_ = database;
  }
  std::string name = table;
  SQLRETURN rc = SQLPrimaryKeys(stmt_, nullptr, 0, nullptr, 0, reinterpret_cast<SQLCHAR*>(name.data()),
                                static_cast<SQLSMALLINT>(name.size()));
  if (!SQL_SUCCEEDED(rc)) {
    SQLFreeStmt(stmt_, SQL_CLOSE);
    closeLink();
    return false;
  }
  // 4 COLUMN_NAME, 5 KEY_SEQ: rows come in key order.
  while (SQL_SUCCEEDED(rc = SQLFetch(stmt_))) {
    char column[512] = {0};
    SQLLEN indicator = 0;
    if (SQL_SUCCEEDED(SQLGetData(stmt_, 4, SQL_C_CHAR, column, sizeof column, &indicator)) &&
        indicator != SQL_NULL_DATA)
      columns.emplace_back(column);
  }
  SQLFreeStmt(stmt_, SQL_CLOSE);
  if (rc != SQL_NO_DATA) {
    closeLink();
    return false;
  }
  return true;
}

std::vector<std::string> KeyLookup::keyColumns(const std::string& database, const std::string& table) {
  std::string key = lowerAscii(database) + "\n" + lowerAscii(table);
  auto now = std::chrono::steady_clock::now();
  auto found = kept_.find(key);
  if (found != kept_.end() && now - found->second.read < std::chrono::seconds(kKeepSeconds))
    return found->second.columns;
  std::vector<std::string> columns;
  if (!read(database, table, columns)) return {};
  if (kept_.size() >= kMaxKept) kept_.clear();
  kept_[key] = {columns, now};
  return columns;
}

bool mayChangeKeys(std::string_view sql) {
  static const char* const kWords[] = {"create", "alter", "drop"};
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (const char* word : kWords) {
    std::string_view w(word);
    for (size_t i = 0; i + w.size() <= sql.size(); ++i) {
      size_t k = 0;
      while (k < w.size() && lower(sql[i + k]) == w[k]) ++k;
      if (k == w.size()) return true;
    }
  }
  return false;
}

}  // namespace quill::db::odbc
