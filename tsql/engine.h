#pragma once
// Internals of the instance and its sessions: the shared state of each
// database, the per-session connections, and the interpreter that runs
// parsed batches and procedures. Internal to tsql/.

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "tsql/ast.h"
#include "tsql/catalog.h"
#include "tsql/instance.h"
#include "tsql/session.h"
#include "tsql/sqlite_functions.h"
#include "tsql/translator.h"

namespace quill::tsql {

// Shared by every session of a database.
struct DatabaseState {
  std::string name;
  std::string path;
  int id = 0;  // dbid
  double created = 0;
  std::atomic<uint64_t> generation{1};  // bumped by every catalogue change
  std::mutex identityMutex;
  std::map<int64_t, int64_t> nextIdentity;  // table id -> next value
};

class InstanceImpl {
 public:
  InstanceImpl(std::string dataDir, InstanceOptions options);
  ~InstanceImpl();

  std::shared_ptr<DatabaseState> database(const std::string& name);  // null when absent
  std::shared_ptr<DatabaseState> databaseById(int id);
  std::vector<std::shared_ptr<DatabaseState>> databases();
  // A new database file at path; its logical file names default to name and name_log.
  std::shared_ptr<DatabaseState> createDatabase(const std::string& name, const std::string& path,
                                                const std::string& logicalData = {},
                                                const std::string& logicalLog = {});
  void forgetDatabase(const std::string& name);

  // Opens a SQLite connection to a database file with the engine's settings;
  // a shared one may be used by several threads (SQLite serializes it).
  static sqlite3* openFile(const std::string& path, bool create, bool shared = false);
  // Database and backup files hold password digests and the books: readable
  // by this user only. Creates the (empty) file when asked; takes group and
  // others' access away from an existing one and its companions.
  static void makePrivate(const std::string& path, bool create);

  int registerSession(SessionImpl* s);
  void unregisterSession(int spid);
  // Sessions other than `exceptSpid` whose current database is `name` and
  // that were not killed.
  int databaseUsers(const std::string& name, int exceptSpid);
  // KILL: 0 done, 6104 own session, 6106 no such session.
  int killSession(int spid, int bySpid);
  void setDatabaseFile(const std::string& name, const std::string& path, const std::string& logicalData,
                       const std::string& logicalLog);
  std::pair<std::string, std::string> logicalNames(const std::string& name);
  void dropLogin(const std::string& login);
  std::vector<SessionImpl*> sessionsLocked();  // call with sessionsMutex held
  std::mutex sessionsMutex;

  bool checkLogin(const Credentials& c);
  // Server roles (security.cpp): sa is always sysadmin.
  bool isRoleMember(const std::string& login, const std::string& role);
  void setRoleMember(const std::string& login, const std::string& role, bool member);
  void setLogin(const std::string& login, const std::string& password);
  bool hasLogin(const std::string& login);
  std::string defaultDatabase(const std::string& login);

  const std::string& dataDir() const { return dataDir_; }
  // Starts the watcher thread (instance.h) if it does not run yet.
  void startWatcher();
  // The home's BackUp folder (beside Data): relative backup files lie there.
  std::string backupDir() const;
  // Files of BACKUP, RESTORE and CREATE DATABASE (instance.h): inside an
  // allowed folder after symbolic links are resolved.
  bool inAllowedFolder(const std::string& path) const;
  // A database's file (with its -wal/-shm/-journal) or a file of the home's
  // configuration: never overwritten.
  bool isProtectedFile(const std::string& path);
  // A file inside another home's Data folder (one that holds a master.mdf).
  bool inOtherHome(const std::string& path) const;
  const InstanceOptions& options() const { return options_; }
  std::string serverName() const;
  // master's catalogue of databases lives in __tsql_databases.
  void loadDatabases();

 private:
  // master's rows: files inside Data relative to it, others absolute.
  std::string storedPath(const std::string& path) const;
  std::string loadedPath(const std::string& stored) const;
  void migrateAbsolutePaths();

  std::string dataDir_;
  std::string dataDirCanonical_;
  InstanceOptions options_;
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<DatabaseState>> databases_;  // lower-case name
  std::map<int, SessionImpl*> sessions_;
  int nextSpid_ = 51;
  sqlite3* master_ = nullptr;  // for the instance's own bookkeeping

  void watch();
  void checkpointLongLogs();
  std::mutex watchMutex_;
  std::condition_variable watchWake_;
  bool watchStop_ = false;
  std::thread watcher_;
};

// One SQLite connection of a session to one database.
struct Connection {
  Connection();
  uint64_t serial;  // unique in the process: plans name their connection by it
  std::shared_ptr<DatabaseState> database;
  sqlite3* db = nullptr;
  std::unique_ptr<Catalog> catalog;
  uint64_t generation = 0;
  bool current = false;  // the session's current database
  ~Connection();
};

// A prepared SQLite statement with what to bind.
struct PreparedSql {
  sqlite3_stmt* stmt = nullptr;
  SqlText text;
  ~PreparedSql();
};

// The translation of one statement, made on first run and kept.
struct StatementPlan {
  uint64_t generation = 0;
  uint64_t connection = 0;  // Connection::serial
  std::string identityInsert;
  std::vector<TempDependency> temps;  // the #tables its parts were translated against
  std::vector<std::unique_ptr<PreparedSql>> parts;
};

// The variables and state of one running batch or procedure.
struct Frame {
  const Module* module = nullptr;
  std::vector<Value> vars;
  std::string_view procedure;  // the module's name; empty for a batch
  int nestLevel = 0;
  int returnStatus = 0;
  bool returned = false;
  std::vector<std::string> tempTables;  // created in this scope: dropped at its end
  std::vector<std::string> tableVariables;  // DECLARE @t TABLE: temporary tables of this scope
  std::optional<int64_t> scopeIdentity;
  ResultSink* sink = nullptr;
  int errors = 0;
};

// Goto: the session's gotoLabel_ names the label; each statement list
// looks for it among its own statements and passes the jump up otherwise.
enum class Flow { Normal, Break, Continue, Return, Goto };

// An argument of a procedure call.
struct CallArg {
  std::string name;  // "@p" for a named argument, else empty
  Value value;
  TypeInfo type;     // the type of the value as given
  bool isDefault = false;
  int outputSlot = -1;  // the caller's variable that receives an OUTPUT value
};

// A procedure parsed from its stored text, cached per session.
struct CachedProcedure {
  std::shared_ptr<Module> module;
  uint64_t generation = 0;
  int64_t objectId = 0;
};

class SessionImpl : public FunctionHost {
 public:
  SessionImpl(InstanceImpl& instance, Credentials credentials);
  ~SessionImpl() override;

  void useDatabase(const std::string& name);
  BatchResult execute(std::string_view batch, ResultSink& sink, const std::vector<Parameter>& params);
  std::shared_ptr<PreparedBatch> prepare(std::string_view batch, const std::vector<Parameter>& params);
  BatchResult executePrepared(const PreparedBatch& batch, ResultSink& sink, const std::vector<Parameter>& params);
  BatchResult runBatch(const Module& module, ResultSink& sink, const std::vector<Parameter>& params);
  void translateAhead(const std::vector<StmtPtr>& body, Frame& f);
  CallResult callProcedure(std::string_view name, const std::vector<Parameter>& params, ResultSink& sink);
  std::vector<ParameterInfo> describeProcedure(std::string_view name);
  void cancel();
  void runTransactionRequest(StmtKind kind, std::string_view name);
  void kill();  // KILL from another session
  // The watcher's turn: rolls back this session's transaction when it has
  // been idle past the limit; the text for the operator when it did.
  std::optional<std::string> rollBackIfIdle(std::chrono::steady_clock::time_point now);
  std::atomic<int64_t> lockWaitMs{-1};
  std::atomic<int> idleLimitSeconds{0};
  std::chrono::steady_clock::time_point idleSince;  // end of the last call; under execMutex
  std::chrono::steady_clock::time_point waitStart;  // of the lock wait under way
  bool idleRolledBack = false;  // under execMutex: the next call fails with 40549
  bool killed() const { return killed_.load(); }
  // After a KILL: the session's transaction is rolled back and its files
  // closed. Called with execMutex held.
  void releaseAfterKill();
  std::string currentDatabaseName();  // any thread

  // FunctionHost
  void raise(const SqlError& error) override;
  int64_t nextIdentity(int64_t tableId, const std::string& sqlTable, const std::string& column, int64_t start,
                       int64_t step) override;
  std::optional<int64_t> currentIdentity(const std::string& table) override;
  std::optional<int64_t> objectId(const std::string& name, const std::string& type) override;
  std::optional<std::string> objectName(int64_t id) override;
  Value info(const std::string& what, const Value& a, const Value& b) override;

  int spid = 0;
  Credentials credentials;
  const char* currentCommand() const { return command.load(); }
  std::string databaseName() const;
  std::chrono::steady_clock::time_point loginTime;

  // ---- the interpreter (executor.cpp, exec_procedures.cpp, ddl.cpp) ----
  Flow run(const Stmt& s, Frame& f);
  void runStatements(const std::vector<StmtPtr>& body, Frame& f);
  Flow runList(const std::vector<StmtPtr>& body, Frame& f);
  void runModule(const Module& m, Frame& f);
  Flow dispatch(const Stmt& s, Frame& f);
  void reportError(SqlError e, const Stmt& s, Frame& f);

  StatementPlan& planFor(const Stmt& s);
  bool tempsUnchanged(const StatementPlan& plan);
  PreparedSql& prepare(StatementPlan& plan, size_t index, SqlText text);
  void bindParams(PreparedSql& p, const Frame& f);
  Value systemValue(SystemValue v) const;
  Value evaluate(const Expr& e, const TypeInfo& to, StatementPlan& plan, size_t part, Frame& f);
  bool condition(const Expr& e, StatementPlan& plan, size_t part, Frame& f);
  Value readColumn(sqlite3_stmt* stmt, int i, const TypeInfo& t);
  void assign(Frame& f, int slot, const Value& v, const TypeInfo& from);
  int stepDml(PreparedSql& p, Frame& f, bool writes);
  void streamResult(PreparedSql& p, Frame& f);
  [[noreturn]] void throwSqliteError(int rc);  // the T-SQL error for a failed SQLite call
  SqlException sqliteError(int rc);            // the same error, to throw later
  Translator translator(Frame& f);
  void beginWrite();
  void endWrite(bool ok);
  void execSql(const char* sql);

  Flow runDeclare(const DeclareStmt& s, Frame& f);
  Flow runSetVariable(const SetVariableStmt& s, Frame& f);
  Flow runSetOption(const SetOptionStmt& s, Frame& f);
  Flow runSelect(const SelectStmt& s, Frame& f);
  Flow runInsert(const InsertStmt& s, Frame& f);
  Flow runUpdate(const UpdateStmt& s, Frame& f);
  Flow runDelete(const DeleteStmt& s, Frame& f);
  Flow runIf(const IfStmt& s, Frame& f);
  Flow runWhile(const WhileStmt& s, Frame& f);
  Flow runReturn(const ReturnStmt& s, Frame& f);
  Flow runRaiseError(const RaiseErrorStmt& s, Frame& f);
  Flow runPrint(const PrintStmt& s, Frame& f);
  Flow runTransaction(const TranStmt& s, Frame& f);
  Flow runTry(const TryStmt& s, Frame& f);
  Flow runExec(const ExecStmt& s, Frame& f);
  Flow runExecString(const ExecStringStmt& s, Frame& f);
  Flow runSelectInto(const SelectStmt& s, Frame& f);
  Flow runInsertExec(const InsertStmt& s, Frame& f);

  // Procedures (exec_procedures.cpp).
  CachedProcedure& loadProcedure(std::string_view name);
  // Runs a procedure; the module is held for as long as it runs.
  int invokeProcedure(std::shared_ptr<Module> module, const std::vector<CallArg>& args, Frame& caller,
                      std::vector<Value>* outputValues, ResultSink& sink);
  std::vector<CallArg> evaluateArgs(const ExecStmt& s, Frame& f);
  void bindArguments(const Module& m, const std::vector<CallArg>& args, Frame& f,
                     std::vector<std::pair<size_t, int>>& outputs);
  void dropTempTables(Frame& f) noexcept;
  int finishProcedure(const Module& m, Frame& f, Frame& caller, const std::vector<std::pair<size_t, int>>& outputs,
                      std::vector<Value>* outputValues, ResultSink& sink, int startCount);
  bool runSystemProcedure(const std::string& name, const std::vector<CallArg>& args, Frame& f, int& status);
  bool runAdminProcedure(const std::string& name, const std::vector<CallArg>& args, Frame& f, int& status);
  // sp_sproc_columns (sproc_columns.cpp).
  void runSprocColumns(const std::vector<CallArg>& args, Frame& f);
  void runDynamic(const std::string& text, const std::vector<ProcParam>& params, const std::vector<CallArg>& args,
                  Frame& caller);

  // DDL (ddl.cpp).
  Flow runCreateTable(const CreateTableStmt& s, Frame& f);
  void createTable(const std::string& name, std::vector<ColumnMeta> columns, const std::vector<TableConstraint>& constraints, Frame& f);
  Flow runAlterTable(const AlterTableStmt& s, Frame& f);
  void rebuildWithoutKey(const TableMeta& meta, const std::string& keyName, Translator& tr);
  Flow runDrop(const DropObjectsStmt& s, Frame& f);
  Flow runCreateProcedure(const CreateProcedureStmt& s, Frame& f);
  Flow runCreateView(const CreateViewStmt& s, Frame& f);
  Flow runCreateIndex(const CreateIndexStmt& s, Frame& f);
  Flow runDropIndex(const DropIndexStmt& s, Frame& f);
  Flow runTruncate(const TruncateStmt& s, Frame& f);
  void dropTable(const TableMeta& t);
  void catalogChanged(bool temporaryOnly = false);
  // The user transaction ended (or rolled back to a savepoint): DDL it
  // undid leaves no trace in the caches, DDL it committed is news to the
  // other sessions.
  void transactionEnded(bool rolledBack, bool toSavepoint = false);
  void clearProcedureCache();

  // Instance statements (admin.cpp).
  Flow runAdmin(const AdminStmt& s, Frame& f);
  Flow runBackup(const AdminStmt& s, Frame& f);
  Flow runRestore(const AdminStmt& s, Frame& f);
  Flow runCreateDatabase(const AdminStmt& s, Frame& f);
  Flow runDropDatabase(const AdminStmt& s, Frame& f);
  Flow runKill(const AdminStmt& s, Frame& f);
  Flow runLogin(const AdminStmt& s, Frame& f);

  // Rights (security.cpp).
  void loadServerRoles();
  bool sysadmin() const { return sysadmin_; }
  // Throws the refusal of a statement this login may not run.
  void checkRights(const Stmt& s);
  void checkDatabaseAccess(const Connection& c);
  static void createUsersTable(sqlite3* db);
  static bool isUserOf(sqlite3* db, const std::string& login);
  static void addUser(sqlite3* db, const std::string& name, const std::string& login);
  // A dbcreator that made or restored a database becomes its user.
  void grantCreatorAccess(const std::string& database);
  Flow runSecurity(const AdminStmt& s, Frame& f);
  void changeRoleMember(const std::string& login, const std::string& role, bool add);
  void createUser(const std::string& name, const std::string& login);
  void dropUser(const std::string& name);
  bool runSecurityProcedure(const std::string& name, const std::vector<CallArg>& args, int& status);
  Value roleMembership(const Value& role, const Value& login);  // IS_SRVROLEMEMBER
  bool sysadmin_ = false;
  bool dbcreator_ = false;
  void closeConnectionsTo(const std::string& name);
  std::string evaluateText(const Expr& e, StatementPlan& plan, size_t part, Frame& f);
  void installSystemViews();

  InstanceImpl& instance;
  std::unique_ptr<Connection> conn;  // the current database
  std::map<std::string, std::unique_ptr<Connection>> idleConnections;
  std::unordered_map<std::string, CachedProcedure> procedures;
  CachedProcedure* lastProcedure_ = nullptr;  // valid while `procedures` is not cleared
  std::string lastProcedureName_;
  std::map<int64_t, int64_t> tempIdentity;
  std::vector<TempDependency> translatedTemps_;  // of the translation under way
  std::string gotoLabel_;  // the target of the GOTO being taken
  int tryDepth_ = 0;       // TRY blocks the running statement is inside
  std::vector<SqlError> caughtErrors_;  // of the CATCH blocks running: ERROR_NUMBER() ...

  // Session state.
  bool nocount = false;
  bool fmtOnly_ = false;  // SET FMTONLY ON: result columns only, no rows and no changes
  int64_t rowcountLimit = 0;  // SET ROWCOUNT: rows a SELECT returns or assigns at most; 0 for all
  int tranCount = 0;
  // Of the open transaction: they outlive the batch that made them.
  std::string tranName_;
  bool lastTranRolledBack_ = false;
  std::vector<std::string> savepoints_;
  int64_t lockTimeoutMs = -1;
  int lastError = 0;
  int64_t rowCount = 0;
  std::optional<int64_t> identity;
  std::optional<int64_t> pendingIdentity;
  std::string identityInsertTable;
  std::optional<SqlError> pendingError;
  int nestLevel = 0;
  Frame* currentFrame = nullptr;
  std::atomic<const char*> command{"AWAITING COMMAND"};
  std::mutex execMutex;  // held while a batch or call runs
  std::string currentDbName_;  // guarded by connMutex
  std::atomic<bool> cancelled_{false};
  std::atomic<bool> killed_{false};
  std::atomic<bool> busy_{false};
  std::mutex connMutex;  // guards conn against cancel()/kill() from other threads
  sqlite3_stmt* beginStmt = nullptr;
  sqlite3_stmt* commitStmt = nullptr;
  sqlite3_stmt* rollbackStmt = nullptr;
  bool schemaChangedInTran = false;  // DDL inside the open user transaction
  bool tempChangedInTran = false;    // DDL of #tables inside it
};

// An error inside BEGIN TRY on its way to the CATCH block: passes every
// frame between (procedures, dynamic SQL) untouched.
struct TryJump {
  SqlError error;
};

// SET options a procedure or dynamic SQL changes last until it returns:
// the scope puts the caller's back however the callee ends.
class SetOptionsScope {
 public:
  explicit SetOptionsScope(SessionImpl& s)
      : s_(s),
        nocount_(s.nocount),
        rowcountLimit_(s.rowcountLimit),
        lockTimeoutMs_(s.lockTimeoutMs),
        identityInsertTable_(s.identityInsertTable) {}
  ~SetOptionsScope() {
    s_.nocount = nocount_;
    s_.rowcountLimit = rowcountLimit_;
    s_.lockTimeoutMs = lockTimeoutMs_;
    s_.identityInsertTable = std::move(identityInsertTable_);
  }
  SetOptionsScope(const SetOptionsScope&) = delete;
  SetOptionsScope& operator=(const SetOptionsScope&) = delete;

 private:
  SessionImpl& s_;
  bool nocount_;
  int64_t rowcountLimit_;
  int64_t lockTimeoutMs_;
  std::string identityInsertTable_;
};

// Binds v to parameter idx of st; `keep` as SQLite's destructor argument
// (SQLITE_STATIC when v's text outlives the statement's run).
void bindValue(sqlite3_stmt* st, int idx, const Value& v, sqlite3_destructor_type keep = SQLITE_TRANSIENT);

// A declared column's catalogue facts as written; CREATE TABLE checks them
// further (ddl.cpp).
ColumnMeta columnMetaOf(const ColumnDef& c);

// The DBNETLIB text of a killed session.
SqlError networkError();
SqlError cancelledError();  // 3617: the batch was cancelled

}  // namespace quill::tsql
