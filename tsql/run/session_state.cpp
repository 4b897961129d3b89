// The session's shared state: its connections and the current database,
// SQLite's failures as T-SQL errors (sqlite_errors.cpp), the caches a
// catalogue change makes stale, and the rights to open a database.

#include "core/metrics.h"
#include "tsql/run/session_state.h"

#include <thread>

#include "tsql/catalog/system_views.h"
#include "tsql/error.h"
#include "tsql/run/admin_runner.h"
#include "tsql/run/statement_cache.h"

namespace quill::tsql {

SqlError networkError() {
  SqlError e;
  e.number = 11;
  e.severity = 16;
  e.state = 0;
  e.message = "[DBNETLIB][ConnectionWrite (send()).]General network error. Check your network documentation.";
  return e;
}

SqlError cancelledError() {
  SqlError e;
  e.number = 3617;
  e.severity = 11;
  e.message = "Operation cancelled by user.";
  return e;
}

Connection::Connection() {
  static std::atomic<uint64_t> next{1};
  serial = next.fetch_add(1);
}

Connection::~Connection() {
  statements.reset();
  catalog.reset();
  if (db && database && fileSerial != database->fileSerial.load()) {
    // Another file is at the path now: closing must leave its -wal and
    // -shm alone (SQLite deletes them by name when it closes the last
    // connection to a file).
    int persist = 1;
    sqlite3_file_control(db, "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
  }
  if (db) sqlite3_close_v2(db);
}

namespace {

// Waits for a lock: SET LOCK_TIMEOUT's limit, else the session's lock wait
// (-1 for both: no limit); giving up makes SQLite answer SQLITE_BUSY (1222).
int busyHandler(void* arg, int count) {
  auto* s = static_cast<SessionState*>(arg);
  if (count == 0) metrics::Registry::processWide().lockWaits.add();
  if (s->cancelled_.load() || s->killed()) return 0;
  auto now = std::chrono::steady_clock::now();
  if (count == 0) s->waitStart = now;
  int64_t limit = s->lockTimeoutMs >= 0 ? s->lockTimeoutMs : s->lockWaitMs.load();
  if (limit >= 0 && now - s->waitStart >= std::chrono::milliseconds(limit)) return 0;
  std::this_thread::sleep_for(std::chrono::milliseconds(count < 10 ? 1 : 2));
  return 1;
}

// After a commit: SQLite's automatic checkpoint (which this hook replaces),
// and once the log is long one that starts it over. Under steady readers
// only the latter catches up: a copying checkpoint stops at the oldest
// reader's snapshot, and the log starts over only once it was copied whole
// and no reader still reads it. This one keeps other writers out for a
// moment and waits (bounded) for the readers of older snapshots; the
// committing writer runs it because it gets the write lock at once.
int walHook(void* arg, sqlite3* db, const char* schema, int frames) {
  constexpr int kAutoCheckpointFrames = 1000;  // SQLite's default
  constexpr int kLongLogFrames = static_cast<int>(InstanceImpl::kLongLog / 4096);
  auto* s = static_cast<SessionState*>(arg);
  if (frames >= kLongLogFrames && s->conn && s->conn->db == db && InstanceImpl::claimLogRestart(*s->conn->database)) {
    std::chrono::steady_clock::time_point deadline;
    sqlite3_busy_handler(db, InstanceImpl::checkpointBusy, &deadline);
    int rc = sqlite3_wal_checkpoint_v2(db, schema, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
    InstanceImpl::logRestartEnded(*s->conn->database, rc == SQLITE_OK);
    sqlite3_busy_handler(db, busyHandler, arg);
  } else if (frames >= kAutoCheckpointFrames) {
    sqlite3_wal_checkpoint_v2(db, schema, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
  }
  return SQLITE_OK;
}

}  // namespace

SessionState::SessionState(InstanceImpl& inst, Credentials c, FunctionHost* functions)
    : instance(inst), credentials(std::move(c)), functions_(functions) {}

SessionState::~SessionState() {
  procedures.clear();
  std::lock_guard<std::mutex> lock(connMutex);
  if (conn && tranCount > 0) sqlite3_exec(conn->db, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_finalize(beginStmt);
  sqlite3_finalize(commitStmt);
  sqlite3_finalize(rollbackStmt);
  conn.reset();
  idleConnections.clear();
}

std::string SessionState::databaseName() const { return conn ? conn->database->name : std::string("master"); }

std::string SessionState::currentDatabaseName() {
  std::lock_guard<std::mutex> lock(connMutex);
  return currentDbName_;
}

std::vector<DatabaseRow> SessionState::databaseRows() {
  std::vector<DatabaseRow> rows;
  for (const auto& d : instance.databases()) rows.push_back({d->name, d->id, d->path, d->created});
  return rows;
}

void SessionState::useDatabase(const std::string& name) {
  auto db = instance.database(name);
  if (!db) throw errors::raise(911, {name});
  if (conn && conn->database == db) return;
  if (tranCount > 0) throw errors::raise(226, {"USE"});
  // Held until the connection is the session's: RESTORE does not swap the
  // file meanwhile, and sees this session in the database once it may.
  std::shared_lock<std::shared_mutex> file(db->fileMutex);
  std::unique_ptr<Connection> next;
  {
    std::lock_guard<std::mutex> lock(connMutex);
    auto idle = idleConnections.find(lowerAscii(db->name));
    if (idle != idleConnections.end()) {
      if (idle->second->database == db && idle->second->fileSerial == db->fileSerial.load())
        next = std::move(idle->second);
      idleConnections.erase(idle);
    }
  }
  if (!next) {
    // A home copied with an older master still names the original's files.
    if (instance.inOtherHome(db->path))
      throw errors::raise(5120, {db->path, "Operating system error 5: \"5(Access is denied.)\"."});
    next = std::make_unique<Connection>();
    next->database = db;
    next->fileSerial = db->fileSerial.load();
    next->db = InstanceImpl::openFile(db->path, false);
    sqlite3_busy_handler(next->db, busyHandler, this);
    sqlite3_wal_hook(next->db, walHook, this);
    registerFunctions(next->db, functions_);
    next->catalog = std::make_unique<Catalog>(next->db);
    Catalog::createSchema(next->db);
    createUsersTable(next->db);
  }
  checkDatabaseAccess(*next);
  std::lock_guard<std::mutex> lock(connMutex);
  sqlite3_finalize(beginStmt);
  sqlite3_finalize(commitStmt);
  sqlite3_finalize(rollbackStmt);
  beginStmt = commitStmt = rollbackStmt = nullptr;
  if (conn) {
    conn->current = false;
    std::string key = lowerAscii(conn->database->name);
    idleConnections[key] = std::move(conn);
  }
  next->current = true;
  currentDbName_ = db->name;
  conn = std::move(next);
  procedures.clear();
  installSystemViews(conn->db, *conn->catalog, this);
  sqlite3_prepare_v3(conn->db, "BEGIN IMMEDIATE", -1, SQLITE_PREPARE_PERSISTENT, &beginStmt, nullptr);
  sqlite3_prepare_v3(conn->db, "COMMIT", -1, SQLITE_PREPARE_PERSISTENT, &commitStmt, nullptr);
  sqlite3_prepare_v3(conn->db, "ROLLBACK", -1, SQLITE_PREPARE_PERSISTENT, &rollbackStmt, nullptr);
}

void SessionState::catalogChanged(bool temporaryOnly) {
  if (tranCount > 0) (temporaryOnly ? tempChangedInTran : schemaChangedInTran) = true;
  if (temporaryOnly) {
    // Plans that read a #table check its signature when they run.
    conn->catalog->invalidateTemporary();
    return;
  }
  conn->catalog->invalidate();
  conn->database->generation.fetch_add(1);
  conn->generation = conn->database->generation.load();
  procedures.clear();
}

void SessionState::transactionEnded(bool rolledBack, bool toSavepoint) {
  if (rolledBack && schemaChangedInTran) {
    catalogChanged();
  } else if (rolledBack && tempChangedInTran) {
    conn->catalog->invalidateTemporary();
  } else if (!rolledBack && schemaChangedInTran) {
    // Other sessions may have read the catalogue before the commit.
    conn->database->generation.fetch_add(1);
    conn->generation = conn->database->generation.load();
  }
  if (!toSavepoint) {
    doomed_ = false;
    tranWrites_ = false;
    lastTranRolledBack_ = rolledBack;
    schemaChangedInTran = tempChangedInTran = false;
    savepoints_.clear();
    tranName_.clear();
  }
}

void SessionState::closeConnectionsTo(const std::string& name) {
  std::lock_guard<std::mutex> lock(connMutex);
  for (auto it = idleConnections.begin(); it != idleConnections.end();) {
    if (sameName(it->second->database->name, name)) it = idleConnections.erase(it);
    else ++it;
  }
}

void SessionState::checkDatabaseAccess(const Connection& c) {
  if (sysadmin_ || sameName(c.database->name, "master") || isUserOf(c.db, credentials.login)) return;
  throw errors::raise(916, {credentials.login, c.database->name});
}

void SessionState::execSql(const char* sql) {
  char* err = nullptr;
  int rc = sqlite3_exec(conn->db, sql, nullptr, nullptr, &err);
  sqlite3_free(err);
  if (rc != SQLITE_OK) throwSqliteError(rc);
}

void SessionState::beginWrite() {
  int rc = sqlite3_step(beginStmt);
  sqlite3_reset(beginStmt);
  if (rc != SQLITE_DONE) throwSqliteError(rc);
}

void SessionState::writeInTransaction() {
  if (tranCount == 0 || !sqlite3_get_autocommit(conn->db)) return;
  beginWrite();
  tranWrites_ = true;
  // Savepoints taken before the first write mark its start.
  for (const std::string& name : savepoints_) execSql(("SAVEPOINT " + quoteName("sp_" + name)).c_str());
}

void SessionState::endWrite(bool ok) {
  sqlite3_stmt* st = ok ? commitStmt : rollbackStmt;
  int rc = sqlite3_step(st);
  sqlite3_reset(st);
  if (rc != SQLITE_DONE) {
    if (ok) {
      sqlite3_step(rollbackStmt);
      sqlite3_reset(rollbackStmt);
      throwSqliteError(rc);
    }
  }
}

}  // namespace quill::tsql
