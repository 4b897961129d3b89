#pragma once
// The state of one session that its parts share: who it is and its rights,
// its connections (the current database and those it used before), its
// transaction, its SET options and the values @@ERROR, @@ROWCOUNT and
// @@IDENTITY read. The interpreter, the DDL and administration runners and
// the procedure cache work over one SessionState; SessionImpl owns it.
//
// Threads: the thread running the session's call, except the fields marked
// "any thread" (cancel, KILL, sp_who and the instance's watcher read them).
// Internal to tsql/.

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tsql/catalog/system_views.h"
#include "tsql/error.h"
#include "tsql/functions/sqlite_functions.h"
#include "tsql/run/connection.h"
#include "tsql/run/instance_impl.h"
#include "tsql/run/procedure_cache.h"
#include "tsql/run/trigger_scope.h"

namespace quill::tsql {

class SessionState : public SystemViewSource {
 public:
  // `functions` answers the SQL functions of every connection it opens.
  SessionState(InstanceImpl& instance, Credentials credentials, FunctionHost* functions);
  ~SessionState() override;
  SessionState(const SessionState&) = delete;
  SessionState& operator=(const SessionState&) = delete;

  // USE: makes `name` the current database (911, 3902 inside a
  // transaction, 916 without access); a connection used before is taken
  // again.
  void useDatabase(const std::string& name);
  std::string databaseName() const;
  std::string currentDatabaseName();  // any thread
  // Closes the idle connections to a database (DROP, RESTORE).
  void closeConnectionsTo(const std::string& name);
  // Throws 916 when this login is no user of c's database.
  void checkDatabaseAccess(const Connection& c);
  bool killed() const { return killed_.load(); }

  // Statements on the current connection; failures as T-SQL errors.
  void execSql(const char* sql);
  void beginWrite();  // BEGIN IMMEDIATE
  // Before a write inside the user transaction: takes the database's write
  // lock when the transaction does not hold it yet. BEGIN TRANSACTION takes
  // no lock (as SQL Server's), and the reads before the first write ran on
  // their own snapshots, so this wait can always succeed once the holder
  // commits; a time-out (1222) fails the statement, not the transaction.
  void writeInTransaction();
  void endWrite(bool ok);  // COMMIT, or ROLLBACK when !ok
  [[noreturn]] void throwSqliteError(int rc);  // the T-SQL error for a failed SQLite call
  SqlException sqliteError(int rc);            // the same error, to throw later

  // The catalogue changed: caches and plans of this session and, unless
  // only #tables changed, of every session of the database are stale.
  void catalogChanged(bool temporaryOnly = false);
  // The user transaction ended (or rolled back to a savepoint): DDL it
  // undid leaves no trace in the caches, DDL it committed is news to the
  // other sessions.
  void transactionEnded(bool rolledBack, bool toSavepoint = false);

  // SystemViewSource
  std::vector<DatabaseRow> databaseRows() override;
  std::string currentDatabase() override { return databaseName(); }

  // Who.
  InstanceImpl& instance;
  Credentials credentials;
  int spid = 0;  // any thread
  bool sysadmin_ = false;
  bool dbcreator_ = false;

  // Connections.
  std::unique_ptr<Connection> conn;  // the current database; guarded by connMutex against other threads
  std::map<std::string, std::unique_ptr<Connection>> idleConnections;
  std::mutex connMutex;
  std::string currentDbName_;  // guarded by connMutex
  sqlite3_stmt* beginStmt = nullptr;
  sqlite3_stmt* commitStmt = nullptr;
  sqlite3_stmt* rollbackStmt = nullptr;
  ProcedureCache procedures;

  // The transaction. Of the open one: they outlive the batch that made them.
  int tranCount = 0;
  bool tranWrites_ = false;  // the user transaction holds a SQLite write transaction
  std::string tranName_;
  bool lastTranRolledBack_ = false;
  std::vector<std::string> savepoints_;
  bool schemaChangedInTran = false;  // DDL inside the open user transaction
  bool tempChangedInTran = false;    // DDL of #tables inside it
  bool doomed_ = false;  // uncommittable: an error that ends transactions was caught (XACT_STATE() -1)
  bool abortingBatch_ = false;  // a run-time error is ending the whole batch, dynamic SQL and callers too

  // SET options.
  bool nocount = false;
  bool fmtOnly_ = false;  // SET FMTONLY ON: result columns only, no rows and no changes
  int64_t rowcountLimit = 0;  // SET ROWCOUNT: rows a SELECT returns or assigns at most; 0 for all
  int64_t lockTimeoutMs = -1;  // SET LOCK_TIMEOUT
  std::string identityInsertTable;  // SET IDENTITY_INSERT
  bool xactAbort = false;  // SET XACT_ABORT: every run-time error ends the batch and the transaction
  bool implicitTransactions = false;  // SET IMPLICIT_TRANSACTIONS
  bool noBrowseTable = false;  // SET NO_BROWSETABLE: result sets name their base tables and keys

  // What @@ERROR, @@ROWCOUNT, @@IDENTITY, @@NESTLEVEL and ERROR_...() read.
  int lastError = 0;
  int64_t rowCount = 0;
  std::optional<int64_t> identity;
  std::optional<int64_t> pendingIdentity;  // set by the statement running
  std::map<int64_t, int64_t> tempIdentity;  // #table id -> next identity value
  std::optional<SqlError> pendingError;     // raised inside an SQL function
  int nestLevel = 0;
  std::vector<SqlError> caughtErrors_;  // of the CATCH blocks running
  std::vector<TriggerScope> triggerScopes_;  // the triggers running, innermost last

  // The call under way; any thread.
  std::atomic<const char*> command{"AWAITING COMMAND"};
  std::atomic<bool> cancelled_{false};
  std::atomic<bool> killed_{false};
  std::atomic<int64_t> lockWaitMs{-1};  // Session::setLockWait
  std::chrono::steady_clock::time_point waitStart;  // of the lock wait under way

 private:
  FunctionHost* functions_;
};

// SET options a procedure or dynamic SQL changes last until it returns:
// the scope puts the caller's back however the callee ends.
class SetOptionsScope {
 public:
  explicit SetOptionsScope(SessionState& s)
      : s_(s),
        nocount_(s.nocount),
        rowcountLimit_(s.rowcountLimit),
        lockTimeoutMs_(s.lockTimeoutMs),
        identityInsertTable_(s.identityInsertTable),
        xactAbort_(s.xactAbort),
        implicitTransactions_(s.implicitTransactions) {}
  ~SetOptionsScope() {
    s_.nocount = nocount_;
    s_.xactAbort = xactAbort_;
    s_.implicitTransactions = implicitTransactions_;
    s_.rowcountLimit = rowcountLimit_;
    s_.lockTimeoutMs = lockTimeoutMs_;
    s_.identityInsertTable = std::move(identityInsertTable_);
  }
  SetOptionsScope(const SetOptionsScope&) = delete;
  SetOptionsScope& operator=(const SetOptionsScope&) = delete;

 private:
  SessionState& s_;
  bool nocount_;
  int64_t rowcountLimit_;
  int64_t lockTimeoutMs_;
  std::string identityInsertTable_;
  bool xactAbort_;
  bool implicitTransactions_;
};

// The DBNETLIB text of a killed session.
SqlError networkError();
SqlError cancelledError();  // 3617: the batch was cancelled

}  // namespace quill::tsql
