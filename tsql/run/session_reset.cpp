// A connection reset: a pooled connection handed to its next user starts as
// a fresh login would, except for the spid and, when asked, the transaction.

#include <string>
#include <vector>

#include "core/sql_name.h"
#include "tsql/result.h"
#include "tsql/run/session_impl.h"

namespace quill::tsql {

void Session::resetForReuse(const std::string& database, bool keepTransaction) {
  impl_->resetForReuse(database, keepTransaction);
}

namespace {

// The #tables the current connection holds (none when it never made one).
std::vector<std::string> tempTables(sqlite3* db) {
  std::vector<std::string> names;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db,
                         "SELECT name FROM temp.__tsql_objects WHERE type = 'U' AND EXISTS "
                         "(SELECT 1 FROM temp.sqlite_master WHERE name = '__tsql_objects')",
                         -1, &st, nullptr) != SQLITE_OK) {
    sqlite3_finalize(st);
    return names;  // no temp catalogue yet
  }
  while (sqlite3_step(st) == SQLITE_ROW)
    names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
  sqlite3_finalize(st);
  return names;
}

}  // namespace

void SessionImpl::resetForReuse(const std::string& database, bool keepTransaction) {
  if (!keepTransaction && state_.tranCount > 0) runTransactionRequest(StmtKind::RollbackTran, {});
  CollectingSink ignored;
  if (state_.tranCount == 0 && !database.empty() && state_.databaseName() != database)
    execute("USE " + bracketed(database), ignored, {});
  std::string drops;
  {
    std::lock_guard<std::mutex> running(execMutex_);
    if (state_.conn)
      for (const std::string& name : tempTables(state_.conn->db)) drops += "DROP TABLE " + bracketed(name) + "\n";
  }
  if (!drops.empty()) execute(drops, ignored, {});

  std::lock_guard<std::mutex> running(execMutex_);
  // #tables made while in another database live in that connection.
  if (state_.tranCount == 0) {
    std::lock_guard<std::mutex> lock(state_.connMutex);
    state_.idleConnections.clear();
  }
  interp_.dropSessionCursors();
  state_.nocount = false;
  state_.fmtOnly_ = false;
  state_.rowcountLimit = 0;
  state_.lockTimeoutMs = -1;
  state_.identityInsertTable.clear();
  state_.xactAbort = false;
  state_.implicitTransactions = false;
  state_.noBrowseTable = false;
  state_.lastError = 0;
  state_.rowCount = 0;
  state_.identity.reset();
  state_.tempIdentity.clear();
}

}  // namespace quill::tsql
