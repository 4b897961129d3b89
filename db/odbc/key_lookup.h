#pragma once
// The primary keys of the tables that result columns come from, for the
// key flags of the fields (pfInKey) that the embedded driver gives from its
// catalogue. An ODBC driver reports a result column's base table and base
// column (browse-mode metadata, SET NO_BROWSETABLE ON) but not whether it is
// a key column; SQLPrimaryKeys (sp_pkeys) answers that, on a second
// connection of the same login: a connection whose results are being read
// cannot run another statement. The second connection is opened at the
// first need and lives as long as the lookup.
//
// What it read is kept per database and table for kKeepSeconds: a key
// changes only by DDL, and forget() drops everything when the owner's own
// connection ran some. A table it cannot read (a #table of the other
// connection, a link that failed) has no key columns; a failed link is
// opened again at the next need.
//
// Used by the thread that uses the owning connection.

#include <sql.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace quill::db::odbc {

class KeyLookup {
 public:
  static constexpr int kKeepSeconds = 30;
  // Opens the second connection (throws DatabaseError when it cannot).
  using Opener = std::function<SQLHDBC()>;

  explicit KeyLookup(Opener open);
  ~KeyLookup();
  KeyLookup(const KeyLookup&) = delete;
  KeyLookup& operator=(const KeyLookup&) = delete;

  // The key columns of `table` in `database`, in key order.
  std::vector<std::string> keyColumns(const std::string& database, const std::string& table);
  void forget() { kept_.clear(); }

 private:
  struct Kept {
    std::vector<std::string> columns;
    std::chrono::steady_clock::time_point read;
  };
  bool openLink();
  void closeLink();
  bool read(const std::string& database, const std::string& table, std::vector<std::string>& columns);

  Opener open_;
  SQLHDBC dbc_ = SQL_NULL_HDBC;
  SQLHSTMT stmt_ = SQL_NULL_HSTMT;
  std::string linkDatabase_;
  std::map<std::string, Kept> kept_;  // "database\ntable", lower case
};

// Whether a batch's text may change a table's key (CREATE, ALTER, DROP).
bool mayChangeKeys(std::string_view sql);

}  // namespace quill::db::odbc
