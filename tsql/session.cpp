// Sessions: their connections, the public calls, and what the SQL functions
// ask of the engine.

#include "tsql/session.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <thread>

#include "core/metrics.h"
#include "tsql/convert.h"
#include "tsql/engine.h"
#include "tsql/error.h"
#include "tsql/parser.h"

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
  catalog.reset();
  if (db) sqlite3_close_v2(db);

}

PreparedSql::~PreparedSql() { sqlite3_finalize(stmt); }

void PlanDeleter::operator()(StatementPlan* plan) const { delete plan; }

namespace {

// Waits for a lock: SET LOCK_TIMEOUT's limit, else the session's lock wait
// (-1 for both: no limit); giving up makes SQLite answer SQLITE_BUSY (1222).
int busyHandler(void* arg, int count) {
  auto* s = static_cast<SessionImpl*>(arg);
  if (count == 0) metrics::Registry::processWide().lockWaits.add();
  if (s->cancelled_.load() || s->killed()) return 0;
  auto now = std::chrono::steady_clock::now();
  if (count == 0) s->waitStart = now;
  int64_t limit = s->lockTimeoutMs >= 0 ? s->lockTimeoutMs : s->lockWaitMs.load();
  if (limit >= 0 && now - s->waitStart >= std::chrono::milliseconds(limit)) return 0;
  std::this_thread::sleep_for(std::chrono::milliseconds(count < 10 ? 1 : 2));
  return 1;
}

SqlError idleRollbackError(int seconds) {
  SqlError e;
  e.number = 40549;
  e.message = "The transaction was rolled back because it stayed idle longer than the idle transaction time-out (" +
              std::to_string(seconds) + " seconds).";
  return e;
}

// "name;1" and "dbo.name" name the procedure "name".
std::string_view procedureBaseName(std::string_view n) {
  size_t semi = n.find(';');
  if (semi != std::string_view::npos) n = n.substr(0, semi);
  size_t dot = n.rfind('.');
  if (dot != std::string_view::npos) n = n.substr(dot + 1);
  if (n.size() > 2 && n.front() == '[' && n.back() == ']') n = n.substr(1, n.size() - 2);
  return n;
}

}  // namespace

// ---- Session ----

Session::Session(std::unique_ptr<SessionImpl> impl) : impl_(std::move(impl)) {}
Session::~Session() = default;

BatchResult Session::execute(std::string_view batch, ResultSink& sink, const std::vector<Parameter>& params) {
  return impl_->execute(batch, sink, params);
}
std::shared_ptr<PreparedBatch> Session::prepare(std::string_view batch, const std::vector<Parameter>& params) {
  return impl_->prepare(batch, params);
}
BatchResult Session::execute(const PreparedBatch& batch, ResultSink& sink, const std::vector<Parameter>& params) {
  return impl_->executePrepared(batch, sink, params);
}
PreparedBatch::~PreparedBatch() = default;
std::vector<ResultColumn> Session::describeResult(const PreparedBatch& batch) {
  std::lock_guard<std::mutex> running(impl_->execMutex);
  if (batch.owner_ != impl_.get()) return {};
  for (const auto& s : batch.module_->statements) {
    if (s->kind == StmtKind::Exec) return {};
    if (s->kind != StmtKind::Select) continue;
    const auto& select = static_cast<const SelectStmt&>(*s);
    // SELECT ... INTO and SELECT @v = ... return no rows.
    if (select.query->kind == Query::Kind::Select && !select.query->into.empty()) continue;
    if (!s->plan || s->plan->parts.empty()) return {};
    const SqlText& text = s->plan->parts[0]->text;
    if (!text.assignSlots.empty()) continue;
    return text.columns;
  }
  return {};
}
CallResult Session::callProcedure(std::string_view name, const std::vector<Parameter>& params, ResultSink& sink) {
  return impl_->callProcedure(name, params, sink);
}
std::vector<ParameterInfo> Session::describeProcedure(std::string_view name) { return impl_->describeProcedure(name); }
void Session::cancel() { impl_->cancel(); }
void Session::beginTransaction(std::string_view name) { impl_->runTransactionRequest(StmtKind::BeginTran, name); }
void Session::commitTransaction() { impl_->runTransactionRequest(StmtKind::CommitTran, {}); }
void Session::rollbackTransaction(std::string_view savepoint) {
  impl_->runTransactionRequest(StmtKind::RollbackTran, savepoint);
}
void Session::saveTransaction(std::string_view name) { impl_->runTransactionRequest(StmtKind::SaveTran, name); }
int Session::transactionCount() const { return impl_->tranCount; }
bool Session::lastTransactionRolledBack() const { return impl_->lastTranRolledBack_; }
void Session::setLockWait(int64_t milliseconds) { impl_->lockWaitMs = milliseconds < 0 ? -1 : milliseconds; }
void Session::setIdleTransactionLimit(int seconds) { impl_->idleLimitSeconds = seconds > 0 ? seconds : 0; }
int Session::spid() const { return impl_->spid; }
std::string Session::currentDatabase() const { return impl_->databaseName(); }
std::string Session::login() const { return impl_->credentials.login; }

// ---- SessionImpl ----

SessionImpl::SessionImpl(InstanceImpl& inst, Credentials c) : credentials(std::move(c)), instance(inst) {
  if (credentials.integrated && credentials.login.empty()) credentials.login = "sa";
  if (credentials.hostName.empty()) {
    char host[256] = {0};
    gethostname(host, sizeof host - 1);
    credentials.hostName = host;
  }
  loginTime = std::chrono::steady_clock::now();
  idleSince = loginTime;
  spid = instance.registerSession(this);
}

SessionImpl::~SessionImpl() {
  instance.unregisterSession(spid);
  clearProcedureCache();
  std::lock_guard<std::mutex> lock(connMutex);
  if (conn && tranCount > 0) sqlite3_exec(conn->db, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_finalize(beginStmt);
  sqlite3_finalize(commitStmt);
  sqlite3_finalize(rollbackStmt);
  conn.reset();
  idleConnections.clear();
}

std::string SessionImpl::databaseName() const { return conn ? conn->database->name : std::string("master"); }

std::string SessionImpl::currentDatabaseName() {
  std::lock_guard<std::mutex> lock(connMutex);
  return currentDbName_;
}

void SessionImpl::useDatabase(const std::string& name) {
  auto db = instance.database(name);
  if (!db) throw errors::generic(911, "Database '" + name + "' does not exist. Make sure that the name is entered correctly.");
  if (conn && conn->database == db) return;
  if (tranCount > 0) throw errors::generic(3902, "USE cannot be run inside a transaction.");
  std::unique_ptr<Connection> next;
  auto idle = idleConnections.find(lowerAscii(db->name));
  if (idle != idleConnections.end() && idle->second->database == db) {
    next = std::move(idle->second);
    idleConnections.erase(idle);
  } else {
    // A home copied with an older master still names the original's files.
    if (instance.inOtherHome(db->path))
      throw errors::generic(5120, "Unable to open the physical file \"" + db->path +
                                      "\". Operating system error 5: \"5(Access is denied.)\".");
    next = std::make_unique<Connection>();
    next->database = db;
    next->db = InstanceImpl::openFile(db->path, false);
    sqlite3_busy_handler(next->db, busyHandler, this);
    registerFunctions(next->db, this);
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
  clearProcedureCache();
  installSystemViews();
  sqlite3_prepare_v3(conn->db, "BEGIN IMMEDIATE", -1, SQLITE_PREPARE_PERSISTENT, &beginStmt, nullptr);
  sqlite3_prepare_v3(conn->db, "COMMIT", -1, SQLITE_PREPARE_PERSISTENT, &commitStmt, nullptr);
  sqlite3_prepare_v3(conn->db, "ROLLBACK", -1, SQLITE_PREPARE_PERSISTENT, &rollbackStmt, nullptr);
}

void SessionImpl::cancel() {
  cancelled_ = true;
  std::lock_guard<std::mutex> lock(connMutex);
  if (conn && busy_.load()) sqlite3_interrupt(conn->db);
}

void SessionImpl::runTransactionRequest(StmtKind kind, std::string_view name) {
  std::lock_guard<std::mutex> running(execMutex);
  if (killed_) {
    releaseAfterKill();
    throw SqlException(networkError(), true);
  }
  TranStmt statement(kind);
  statement.name = std::string(name);
  Frame frame;
  runTransaction(statement, frame);
  idleSince = std::chrono::steady_clock::now();
}

void SessionImpl::kill() {
  killed_ = true;
  cancel();
  // An idle session gives up its transaction and files now; a running one
  // does so when its batch stops.
  std::unique_lock<std::mutex> idle(execMutex, std::try_to_lock);
  if (idle.owns_lock()) releaseAfterKill();
}

std::optional<std::string> SessionImpl::rollBackIfIdle(std::chrono::steady_clock::time_point now) {
  int limit = idleLimitSeconds.load();
  if (limit <= 0 || killed_) return std::nullopt;
  std::unique_lock<std::mutex> idle(execMutex, std::try_to_lock);
  if (!idle.owns_lock() || !conn || now - idleSince < std::chrono::seconds(limit)) return std::nullopt;
  if (tranCount == 0 && sqlite3_get_autocommit(conn->db)) return std::nullopt;
  {
    std::lock_guard<std::mutex> lock(connMutex);
    if (!sqlite3_get_autocommit(conn->db)) sqlite3_exec(conn->db, "ROLLBACK", nullptr, nullptr, nullptr);
    tranCount = 0;
  }
  transactionEnded(true);
  idleRolledBack = true;
  return "Rolled back the transaction of session " + std::to_string(spid) + " (login " + credentials.login +
         ", host " + credentials.hostName + ", database " + databaseName() + "): idle for more than " +
         std::to_string(limit) + " seconds.";
}

void SessionImpl::releaseAfterKill() {
  std::lock_guard<std::mutex> lock(connMutex);
  if (!conn) return;
  if (!sqlite3_get_autocommit(conn->db)) sqlite3_exec(conn->db, "ROLLBACK", nullptr, nullptr, nullptr);
  tranCount = 0;
  savepoints_.clear();
  tranName_.clear();
  clearProcedureCache();
  idleConnections.clear();
}

namespace {
ParseOptions optionsFor(const std::vector<Parameter>& params) {
  ParseOptions options;
  for (const auto& p : params) options.predeclared.push_back({p.name[0] == '@' ? p.name : "@" + p.name, p.type, false});
  return options;
}
}  // namespace

BatchResult SessionImpl::execute(std::string_view batch, ResultSink& sink, const std::vector<Parameter>& params) {
  if (killed_) throw SqlException(networkError(), true);
  std::unique_ptr<Module> module;
  try {
    module = parseBatch(batch, optionsFor(params));
  } catch (SqlException& e) {
    sink.error(e.error());
    BatchResult r;
    r.errors = 1;
    return r;
  }
  return runBatch(*module, sink, params);
}

std::shared_ptr<PreparedBatch> SessionImpl::prepare(std::string_view batch, const std::vector<Parameter>& params) {
  if (killed_) throw SqlException(networkError(), true);
  auto prepared = std::shared_ptr<PreparedBatch>(new PreparedBatch());
  prepared->module_ = parseBatch(batch, optionsFor(params));
  prepared->params_ = params;
  prepared->owner_ = this;
  Frame frame;
  CollectingSink ignored;
  frame.sink = &ignored;
  frame.module = prepared->module_.get();
  frame.vars.resize(frame.module->variables.size());
  translateAhead(prepared->module_->statements, frame);
  return prepared;
}

BatchResult SessionImpl::executePrepared(const PreparedBatch& batch, ResultSink& sink, const std::vector<Parameter>& params) {
  if (batch.owner_ != this) throw errors::generic(8179, "Could not find prepared statement with handle 0.");
  return runBatch(*batch.module_, sink, params.empty() ? batch.params_ : params);
}

BatchResult SessionImpl::runBatch(const Module& module, ResultSink& sink, const std::vector<Parameter>& params) {
  std::lock_guard<std::mutex> running(execMutex);
  if (killed_) {
    releaseAfterKill();
    throw SqlException(networkError(), true);
  }
  if (idleRolledBack) {
    idleRolledBack = false;
    idleSince = std::chrono::steady_clock::now();
    sink.error(idleRollbackError(idleLimitSeconds.load()));
    BatchResult r;
    r.errors = 1;
    return r;
  }
  cancelled_ = false;
  busy_ = true;
  BatchResult result;
  Frame frame;
  frame.sink = &sink;
  try {
    frame.module = &module;
    frame.vars.resize(module.variables.size());
    for (size_t i = 0; i < params.size() && i < frame.vars.size(); ++i)
      frame.vars[i] = convertValue(params[i].value, typeOfValue(params[i].value), params[i].type);
    // A batch that is one procedure call hands back its return status.
    bool singleCall = module.statements.size() == 1 && module.statements[0]->kind == StmtKind::Exec;
    runModule(module, frame);
    if (singleCall) result.returnStatus = frame.returnStatus;
  } catch (SqlException& e) {
    if (killed_) {
      busy_ = false;
      releaseAfterKill();
      throw SqlException(networkError(), true);
    }
    sink.error(e.error());
    ++frame.errors;
  }
  busy_ = false;
  command = "AWAITING COMMAND";
  idleSince = std::chrono::steady_clock::now();
  result.errors = frame.errors;
  size_t given = std::min(params.size(), frame.vars.size());
  result.parameters.assign(frame.vars.begin(), frame.vars.begin() + static_cast<std::ptrdiff_t>(given));
  if (killed_) {
    releaseAfterKill();
    throw SqlException(networkError(), true);
  }
  return result;
}

std::vector<ParameterInfo> SessionImpl::describeProcedure(std::string_view name) {
  std::lock_guard<std::mutex> running(execMutex);
  if (killed_) throw SqlException(networkError(), true);
  CachedProcedure& p = loadProcedure(procedureBaseName(name));
  std::vector<ParameterInfo> out;
  out.push_back({"@RETURN_VALUE", TypeInfo::of(SqlType::Int), ParamDirection::ReturnValue, false});
  for (const auto& param : p.module->params)
    out.push_back({param.name, param.type, param.output ? ParamDirection::InputOutput : ParamDirection::Input, param.hasDefault});
  return out;
}

CallResult SessionImpl::callProcedure(std::string_view name, const std::vector<Parameter>& params, ResultSink& sink) {
  std::lock_guard<std::mutex> running(execMutex);
  if (killed_) {
    releaseAfterKill();
    throw SqlException(networkError(), true);
  }
  if (idleRolledBack) {
    idleRolledBack = false;
    idleSince = std::chrono::steady_clock::now();
    sink.error(idleRollbackError(idleLimitSeconds.load()));
    CallResult r;
    r.errors = 1;
    return r;
  }
  cancelled_ = false;
  busy_ = true;
  CallResult result;
  Frame caller;
  caller.sink = &sink;
  static const Module kNoVariables;
  caller.module = &kNoVariables;
  try {
    std::vector<CallArg> args;
    args.reserve(params.size());
    for (const auto& p : params) {
      if (p.direction == ParamDirection::ReturnValue) continue;
      CallArg& a = args.emplace_back();
      if (p.name.empty() || p.name[0] != '@') a.name = "@";
      a.name += p.name;
      a.value = p.value;
      a.type = p.type.type == SqlType::Unknown ? typeOfValue(p.value) : p.type;
    }
    std::vector<Value> outputValues;
    std::shared_ptr<Module> module = loadProcedure(procedureBaseName(name)).module;
    result.returnStatus = invokeProcedure(module, args, caller, &outputValues, sink);
    for (size_t i = 0; i < module->params.size() && i < outputValues.size(); ++i) {
      const ProcParam& pp = module->params[i];
      if (!pp.output) continue;
      result.outputs.push_back({pp.name, pp.type, outputValues[i], ParamDirection::InputOutput});
    }
  } catch (SqlException& e) {
    busy_ = false;
    if (killed_) {
      releaseAfterKill();
      throw SqlException(networkError(), true);
    }
    sink.error(e.error());
    ++caller.errors;
  }
  busy_ = false;
  command = "AWAITING COMMAND";
  idleSince = std::chrono::steady_clock::now();
  result.errors = caller.errors;
  if (killed_) {
    releaseAfterKill();
    throw SqlException(networkError(), true);
  }
  return result;
}

// ---- FunctionHost ----

void SessionImpl::raise(const SqlError& error) { pendingError = error; }

int64_t SessionImpl::nextIdentity(int64_t tableId, const std::string& sqlTable, const std::string& column,
                                  int64_t start, int64_t step) {
  auto compute = [&]() -> int64_t {
    std::string sql = "SELECT " + std::string(step >= 0 ? "max(" : "min(") + quoteName(column) + ") FROM " + sqlTable;
    sqlite3_stmt* st = nullptr;
    int64_t next = start;
    if (sqlite3_prepare_v2(conn->db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW &&
        sqlite3_column_type(st, 0) != SQLITE_NULL)
      next = sqlite3_column_int64(st, 0) + step;
    sqlite3_finalize(st);
    return next;
  };
  int64_t value;
  if (tableId < 0) {
    auto it = tempIdentity.find(tableId);
    if (it == tempIdentity.end()) it = tempIdentity.emplace(tableId, compute()).first;
    value = it->second;
    it->second += step;
  } else {
    std::lock_guard<std::mutex> lock(conn->database->identityMutex);
    auto& map = conn->database->nextIdentity;
    auto it = map.find(tableId);
    if (it == map.end()) it = map.emplace(tableId, compute()).first;
    value = it->second;
    it->second += step;
  }
  pendingIdentity = value;
  return value;
}

std::optional<int64_t> SessionImpl::currentIdentity(const std::string& table) {
  const TableMeta* t = conn->catalog->findTable(table);
  if (!t) return std::nullopt;
  int col = t->identityColumn();
  if (col < 0) return std::nullopt;
  {
    std::lock_guard<std::mutex> lock(conn->database->identityMutex);
    auto& map = conn->database->nextIdentity;
    auto it = map.find(t->id);
    if (it != map.end()) return it->second - t->columns[col].identityStep;
  }
  std::string sql = "SELECT max(" + quoteName(t->columns[col].name) + ") FROM " + t->sqlName;
  sqlite3_stmt* st = nullptr;
  std::optional<int64_t> out = t->columns[col].identityStart;
  if (sqlite3_prepare_v2(conn->db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW &&
      sqlite3_column_type(st, 0) != SQLITE_NULL)
    out = sqlite3_column_int64(st, 0);
  sqlite3_finalize(st);
  return out;
}

std::optional<int64_t> SessionImpl::objectId(const std::string& fullName, const std::string& type) {
  // "db.dbo.name", "tempdb..#t", "[dbo].[name]"
  std::string name = fullName;
  std::string db;
  std::vector<std::string> parts;
  std::string cur;
  bool bracket = false;
  for (char c : name) {
    if (c == '[') bracket = true;
    else if (c == ']') bracket = false;
    else if (c == '.' && !bracket) {
      parts.push_back(cur);
      cur.clear();
    } else cur.push_back(c);
  }
  parts.push_back(cur);
  std::string object = parts.back();
  if (parts.size() >= 3) db = parts[parts.size() - 3];
  if (!db.empty() && !sameName(db, databaseName()) && !(sameName(db, "tempdb") && !object.empty() && object[0] == '#'))
    return std::nullopt;
  std::string t = type;
  while (!t.empty() && t.back() == ' ') t.pop_back();
  std::transform(t.begin(), t.end(), t.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  if (!object.empty() && object[0] == '#') conn->catalog->ensureTempSchema();
  auto o = conn->catalog->findObject(object, t);
  if (!o) {
    const TableMeta* sys = conn->catalog->findTable(object);
    if (sys && sys->type == 'S' && (t.empty() || t == "V" || t == "S")) return sys->id;
    return std::nullopt;
  }
  return o->id;
}

std::optional<std::string> SessionImpl::objectName(int64_t id) {
  auto o = conn->catalog->findObjectById(id);
  if (!o) return std::nullopt;
  return o->name;
}

Value SessionImpl::info(const std::string& what, const Value& a, const Value& b) {
  if (what == "host_name") return Value::text(credentials.hostName);
  if (what == "app_name") return Value::text(credentials.programName);
  if (what == "suser_sname" || what == "suser_name" || what == "system_user" || what == "original_login")
    return Value::text(credentials.login);
  if (what == "user_name") return Value::text("dbo");
  if (what == "host_id") return Value::text(std::to_string(getpid()));
  if (what == "is_srvrolemember") return roleMembership(a, b);
  if (what == "has_dbaccess") {
    auto d = instance.database(a.kind() == Repr::Text ? a.asString() : std::string());
    if (!d) return {};
    if (sysadmin_ || sameName(d->name, "master") || (conn && conn->database == d)) return Value::integer(1);
    sqlite3* db = InstanceImpl::openFile(d->path, false);
    bool user = isUserOf(db, credentials.login);
    sqlite3_close(db);
    return Value::integer(user ? 1 : 0);
  }
  if (what == "is_member") return Value::integer(1);
  if (what == "db_name") {
    if (a.isNull()) return Value::text(databaseName());
    auto d = instance.databaseById(static_cast<int>(a.asInteger()));
    return d ? Value::text(d->name) : Value();
  }
  if (what == "db_id") {
    if (a.isNull()) return Value::integer(conn->database->id);
    auto d = instance.database(a.kind() == Repr::Text ? a.asString() : a.toDisplay());
    return d ? Value::integer(d->id) : Value();
  }
  if (what == "serverproperty") {
    std::string p = lowerAscii(a.kind() == Repr::Text ? a.asString() : std::string());
    if (p == "instancename") return {};
    if (p == "servername" || p == "machinename" || p == "computernamephysicalnetbios") return Value::text(instance.serverName());
    if (p == "productversion") return Value::text("8.00.2039");
    if (p == "productlevel") return Value::text("SP4");
    if (p == "edition") return Value::text("Embedded Edition");
    if (p == "engineedition") return Value::text("3");
    if (p == "collation") return Value::text("Chinese_PRC_CI_AS");
    if (p == "isintegratedsecurityonly") return Value::text("0");
    return {};
  }
  if (what == "databasepropertyex") {
    std::string p = lowerAscii(b.kind() == Repr::Text ? b.asString() : std::string());
    auto d = instance.database(a.kind() == Repr::Text ? a.asString() : std::string());
    if (!d) return {};
    if (p == "status") return Value::text("ONLINE");
    if (p == "collation") return Value::text("Chinese_PRC_CI_AS");
    if (p == "recovery") return Value::text("SIMPLE");
    if (p == "updateability") return Value::text("READ_WRITE");
    if (p == "useraccess") return Value::text("MULTI_USER");
    return {};
  }
  if (what == "col_length") {
    const TableMeta* t = conn->catalog->findTable(a.kind() == Repr::Text ? a.asString() : std::string());
    if (!t) return {};
    int c = t->findColumn(b.kind() == Repr::Text ? b.asString() : std::string());
    if (c < 0) return {};
    return Value::integer(t->columns[c].type.byteSize());
  }
  if (what.rfind("error_", 0) == 0) {
    // Inside a CATCH block: the error that led there; elsewhere NULL.
    if (caughtErrors_.empty()) return {};
    const SqlError& e = caughtErrors_.back();
    if (what == "error_number") return Value::integer(e.number);
    if (what == "error_message") return Value::text(e.message);
    if (what == "error_severity") return Value::integer(e.severity);
    if (what == "error_state") return Value::integer(e.state);
    if (what == "error_line") return Value::integer(e.line);
    if (what == "error_procedure") return e.procedure.empty() ? Value() : Value::text(e.procedure);
    return {};
  }
  return {};
}

// ---- rows ----

bool RowReader::isNull(size_t i) const {
  if (values_) return (*values_)[i].isNull();
  return sqlite3_column_type(stmt_, static_cast<int>(i)) == SQLITE_NULL;
}

Value RowReader::value(size_t i) const {
  if (values_) return (*values_)[i];
  int c = static_cast<int>(i);
  int st = sqlite3_column_type(stmt_, c);
  if (st == SQLITE_NULL) return {};
  const TypeInfo& t = (*columns_)[i].type;
  switch (t.repr()) {
    case Repr::Integer: return Value::integer(sqlite3_column_int64(stmt_, c));
    case Repr::Decimal:
      if (st == SQLITE_FLOAT) return Value::floating(sqlite3_column_double(stmt_, c) / static_cast<double>(pow10i(t.scale)));
      return Value::decimal(sqlite3_column_int64(stmt_, c), t.scale);
    case Repr::Float: return Value::floating(sqlite3_column_double(stmt_, c));
    case Repr::DateTime: return Value::dateTime(sqlite3_column_double(stmt_, c));
    case Repr::Binary: {
      const void* b = sqlite3_column_blob(stmt_, c);
      return Value::binary(std::string(static_cast<const char*>(b), sqlite3_column_bytes(stmt_, c)));
    }
    case Repr::Guid: return Value::guid(std::string(text(i)));
    default: return Value::text(std::string(text(i)));
  }
}

int64_t RowReader::integer(size_t i) const {
  if (values_) return (*values_)[i].asInteger();
  return sqlite3_column_int64(stmt_, static_cast<int>(i));
}

double RowReader::real(size_t i) const {
  if (values_) return (*values_)[i].toDouble();
  return sqlite3_column_double(stmt_, static_cast<int>(i));
}

std::string_view RowReader::text(size_t i) const {
  if (values_) return (*values_)[i].asString();
  int c = static_cast<int>(i);
  const unsigned char* t = sqlite3_column_text(stmt_, c);
  return t ? std::string_view(reinterpret_cast<const char*>(t), sqlite3_column_bytes(stmt_, c)) : std::string_view();
}

void CollectingSink::rowCount(int64_t count) { events.push_back({Event::Kind::RowCount, count, 0, {}}); }

void CollectingSink::beginResultSet(const std::vector<ResultColumn>& columns) {
  resultSets.push_back({columns, {}});
  events.push_back({Event::Kind::ResultSet, 0, resultSets.size() - 1, {}});
}

void CollectingSink::row(const RowReader& row) {
  std::vector<Value> values;
  values.reserve(row.size());
  for (size_t i = 0; i < row.size(); ++i) values.push_back(row.value(i));
  resultSets.back().rows.push_back(std::move(values));
}

void CollectingSink::message(const SqlError& info) { events.push_back({Event::Kind::Message, 0, 0, info}); }

void CollectingSink::error(const SqlError& error) {
  events.push_back({Event::Kind::Error, 0, 0, error});
  errors.push_back(error);
}

}  // namespace quill::tsql
