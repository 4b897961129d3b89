// SQLite's failures as SQL Server's errors: constraint violations with the
// catalogue's constraint names, NOT NULL, overflow, lock time-outs, full
// disks, and the errors the engine's SQL functions raised.

#include "tsql/run/constraints.h"
#include "tsql/run/session_state.h"
#include "tsql/error.h"
#include "tsql/common/stack_guard.h"

namespace quill::tsql {

SqlException SessionState::sqliteError(int rc) {
  try {
    throwSqliteError(rc);
  } catch (SqlException& e) {
    return e;
  }
}

void SessionState::throwSqliteError(int rc) {
  if (killed_) throw SqlException(networkError(), true);
  if (pendingError) {
    SqlError e = *pendingError;
    pendingError.reset();
    throw SqlException(e);
  }
  int ext = sqlite3_extended_errcode(conn->db);
  std::string msg = sqlite3_errmsg(conn->db);
  // A failure that ended the whole transaction (disk full, I/O): the
  // transaction count goes with it. A lock time-out ends nothing: the
  // write transaction it failed to begin was never the user's.
  if (tranCount > 0 && tranWrites_ && sqlite3_get_autocommit(conn->db)) {
    tranCount = 0;
    transactionEnded(true);
  }
  if ((rc & 0xFF) == SQLITE_INTERRUPT) {
    if (killed_) throw SqlException(networkError(), true);
    throw SqlException(cancelledError(), true);
  }
  if (ext == SQLITE_CONSTRAINT_TRIGGER) {
    if (auto e = constraintViolation(*this, msg, command.load())) throw *e;
  }
  if (ext == SQLITE_CONSTRAINT_NOTNULL) {
    // "NOT NULL constraint failed: t.col"
    std::string what = msg.substr(msg.find(':') + 2);
    size_t dot = what.rfind('.');
    std::string table = what.substr(0, dot), column = what.substr(dot + 1);
    bool update = std::string_view(command.load()) == "UPDATE";
    throw errors::notNull(column, conn->database->name + ".dbo." + table, update ? "UPDATE" : "INSERT");
  }
  if (ext == SQLITE_CONSTRAINT_UNIQUE && msg.size() > 6 && msg.compare(msg.size() - 6, 6, "$null'") == 0) {
    // "UNIQUE constraint failed: index 'table$key$null'": a second NULL key.
    if (auto e = nullKeyViolation(*this, msg)) throw *e;
  }
  if (ext == SQLITE_CONSTRAINT_PRIMARYKEY || ext == SQLITE_CONSTRAINT_UNIQUE) {
    std::string what = msg.substr(msg.find(':') + 2);
    std::string table = what.substr(0, what.find('.'));
    std::vector<std::string> cols;
    for (size_t pos = 0; pos < what.size();) {
      size_t comma = what.find(", ", pos);
      std::string item = what.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
      cols.push_back(item.substr(item.find('.') + 1));
      if (comma == std::string::npos) break;
      pos = comma + 2;
    }
    // An UPDATE's violation (an INSERT names its duplicate value through
    // tsql_dupkey): the key whose columns SQLite named.
    if (const TableMeta* t = conn->catalog->findTable(table)) {
      for (const KeyMeta& key : t->keys) {
        bool same = key.columns.size() == cols.size();
        for (size_t k = 0; same && k < cols.size(); ++k) same = sameName(key.columns[k], cols[k]);
        if (!same) continue;
        if (key.type == "IX")
          throw errors::raise(2601, {t->name, key.name});
        throw errors::raise(2627, {(key.type == "PK" ? "PRIMARY KEY" : "UNIQUE KEY"), key.name, t->name});
      }
    }
    throw errors::raise(2627, {"PRIMARY KEY", "PK_" + table, table});
  }
  // SQLite's own limits on the statement it was given (the nesting its
  // parser can hold, its expression depth, the members of a compound).
  if (msg == "parser stack overflow" || msg.rfind("Expression tree is too large", 0) == 0 ||
      msg.rfind("too many terms in compound SELECT", 0) == 0)
    throwNestedTooDeeply();
  if (msg.find("integer overflow") != std::string::npos)
    throw errors::raiseAt(8115, 16, 1, {"expression", "int"});
  if ((rc & 0xFF) == SQLITE_BUSY || (rc & 0xFF) == SQLITE_LOCKED)
    throw errors::raise(1222);
  if ((rc & 0xFF) == SQLITE_FULL) throw errors::raise(1105, {conn->database->name});
  if ((rc & 0xFF) == SQLITE_IOERR || (rc & 0xFF) == SQLITE_CORRUPT || (rc & 0xFF) == SQLITE_NOTADB)
    throw errors::raise(823, {conn->database->name, msg});
  throw errors::raise(50000, {msg});
}

}  // namespace quill::tsql
