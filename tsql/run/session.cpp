// Sessions: the public calls, and what the SQL functions ask of the engine.

#include "tsql/session.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "tsql/common/convert.h"
#include "tsql/run/error_class.h"
#include "tsql/run/schemas.h"
#include "tsql/run/session_impl.h"
#include "tsql/error.h"
#include "tsql/parse/parser.h"

namespace quill::tsql {

namespace {

SqlError idleRollbackError(int seconds) {
  SqlError e;
  e.number = 40549;
  e.message = "The transaction was rolled back because it stayed idle longer than the idle transaction time-out (" +
              std::to_string(seconds) + " seconds).";
  return e;
}

// "name;1" and "dbo.name" name the procedure "name".
// "[s].[p];1" -> "s.p", "db.dbo.p" -> "p": the name the procedure is
// stored under (a schema other than dbo is part of it).
std::string procedureBaseName(std::string_view n) {
  size_t semi = n.find(';');
  if (semi != std::string_view::npos) n = n.substr(0, semi);
  auto unbracket = [](std::string_view part) {
    if (part.size() > 2 && part.front() == '[' && part.back() == ']') part = part.substr(1, part.size() - 2);
    return part;
  };
  size_t dot = n.rfind('.');
  if (dot == std::string_view::npos) return std::string(unbracket(n));
  std::string_view object = unbracket(n.substr(dot + 1));
  std::string_view rest = n.substr(0, dot);
  size_t before = rest.rfind('.');
  std::string_view schema = unbracket(before == std::string_view::npos ? rest : rest.substr(before + 1));
  ObjectName name;
  name.parts = {std::string(object), std::string(schema)};
  name.foldSchema();
  return name.object();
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
std::vector<ResultColumn> Session::describeResult(const PreparedBatch& batch) { return impl_->describeResult(batch); }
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
int Session::transactionCount() const { return impl_->state().tranCount; }
bool Session::browseMode() const { return impl_->state().noBrowseTable; }
bool Session::lastTransactionRolledBack() const { return impl_->state().lastTranRolledBack_; }
void Session::setLockWait(int64_t milliseconds) { impl_->setLockWait(milliseconds); }
void Session::setIdleTransactionLimit(int seconds) { impl_->setIdleTransactionLimit(seconds); }
int Session::spid() const { return impl_->state().spid; }
std::string Session::currentDatabase() const { return impl_->state().databaseName(); }
std::string Session::login() const { return impl_->state().credentials.login; }

// ---- SessionImpl ----

SessionImpl::SessionImpl(InstanceImpl& instance, Credentials c)
    : state_(instance, std::move(c), this), interp_(state_, ddl_, admin_), ddl_(state_, interp_), admin_(state_, interp_) {
  Credentials& credentials = state_.credentials;
  if (credentials.integrated && credentials.login.empty()) credentials.login = "sa";
  if (credentials.hostName.empty()) {
    char host[256] = {0};
    gethostname(host, sizeof host - 1);
    credentials.hostName = host;
  }
  idleSince_ = std::chrono::steady_clock::now();
  state_.spid = instance.registerSession(this);
}

SessionImpl::~SessionImpl() { state_.instance.unregisterSession(state_.spid); }

void SessionImpl::connect(const std::string& database) {
  admin_.loadServerRoles();
  state_.useDatabase(database);
}

void SessionImpl::setLockWait(int64_t milliseconds) { state_.lockWaitMs = milliseconds < 0 ? -1 : milliseconds; }

void SessionImpl::setIdleTransactionLimit(int seconds) { idleLimitSeconds_ = seconds > 0 ? seconds : 0; }

std::vector<ResultColumn> SessionImpl::describeResult(const PreparedBatch& batch) {
  std::lock_guard<std::mutex> running(execMutex_);
  if (batch.owner_ != this) return {};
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

void SessionImpl::cancel() {
  state_.cancelled_ = true;
  std::lock_guard<std::mutex> lock(state_.connMutex);
  if (state_.conn && busy_.load()) sqlite3_interrupt(state_.conn->db);
}

void SessionImpl::runTransactionRequest(StmtKind kind, std::string_view name) {
  std::lock_guard<std::mutex> running(execMutex_);
  if (state_.killed_) {
    releaseAfterKill();
    throw SqlException(networkError(), true);
  }
  TranStmt statement(kind);
  statement.name = std::string(name);
  Frame frame;
  interp_.runTransaction(statement, frame);
  idleSince_ = std::chrono::steady_clock::now();
}

void SessionImpl::kill() {
  state_.killed_ = true;
  cancel();
  // An idle session gives up its transaction and files now; a running one
  // does so when its batch stops.
  std::unique_lock<std::mutex> idle(execMutex_, std::try_to_lock);
  if (idle.owns_lock()) releaseAfterKill();
}

std::optional<std::string> SessionImpl::rollBackIfIdle(std::chrono::steady_clock::time_point now) {
  int limit = idleLimitSeconds_.load();
  if (limit <= 0 || state_.killed_) return std::nullopt;
  std::unique_lock<std::mutex> idle(execMutex_, std::try_to_lock);
  if (!idle.owns_lock() || !state_.conn || now - idleSince_ < std::chrono::seconds(limit)) return std::nullopt;
  if (state_.tranCount == 0 && sqlite3_get_autocommit(state_.conn->db)) return std::nullopt;
  {
    std::lock_guard<std::mutex> lock(state_.connMutex);
    if (!sqlite3_get_autocommit(state_.conn->db)) sqlite3_exec(state_.conn->db, "ROLLBACK", nullptr, nullptr, nullptr);
    state_.tranCount = 0;
  }
  state_.transactionEnded(true);
  idleRolledBack_ = true;
  return "Rolled back the transaction of session " + std::to_string(state_.spid) + " (login " + state_.credentials.login +
         ", host " + state_.credentials.hostName + ", database " + state_.databaseName() + "): idle for more than " +
         std::to_string(limit) + " seconds.";
}

void SessionImpl::releaseAfterKill() {
  std::lock_guard<std::mutex> lock(state_.connMutex);
  if (!state_.conn) return;
  if (!sqlite3_get_autocommit(state_.conn->db)) sqlite3_exec(state_.conn->db, "ROLLBACK", nullptr, nullptr, nullptr);
  state_.tranCount = 0;
  state_.tranWrites_ = false;
  state_.savepoints_.clear();
  state_.tranName_.clear();
  state_.procedures.clear();
  state_.idleConnections.clear();
}

namespace {
ParseOptions optionsFor(const std::vector<Parameter>& params) {
  ParseOptions options;
  for (const auto& p : params) options.predeclared.push_back({p.name[0] == '@' ? p.name : "@" + p.name, p.type, false});
  return options;
}
}  // namespace

BatchResult SessionImpl::execute(std::string_view batch, ResultSink& sink, const std::vector<Parameter>& params) {
  if (state_.killed_) throw SqlException(networkError(), true);
  std::unique_ptr<Module> module;
  try {
    module = parseBatch(batch, optionsFor(params));
  } catch (SqlException& e) {
    sink.error(e.error());
    state_.lastError = e.error().number;  // what @@ERROR of the next batch reads
    BatchResult r;
    r.errors = 1;
    return r;
  }
  return runBatch(*module, sink, params);
}

std::shared_ptr<PreparedBatch> SessionImpl::prepare(std::string_view batch, const std::vector<Parameter>& params) {
  if (state_.killed_) throw SqlException(networkError(), true);
  auto prepared = std::shared_ptr<PreparedBatch>(new PreparedBatch());
  prepared->module_ = parseBatch(batch, optionsFor(params));
  prepared->params_ = params;
  prepared->owner_ = this;
  Frame frame;
  CollectingSink ignored;
  frame.sink = &ignored;
  frame.module = prepared->module_.get();
  frame.vars.resize(frame.module->variables.size());
  interp_.translateAhead(prepared->module_->statements, frame);
  return prepared;
}

BatchResult SessionImpl::executePrepared(const PreparedBatch& batch, ResultSink& sink, const std::vector<Parameter>& params) {
  if (batch.owner_ != this) throw errors::raise(8179, {"0"});
  return runBatch(*batch.module_, sink, params.empty() ? batch.params_ : params);
}

void SessionImpl::failIfKilled() {
  if (!state_.killed_) return;
  busy_ = false;
  releaseAfterKill();
  throw SqlException(networkError(), true);
}

bool SessionImpl::startCall(ResultSink& sink) {
  failIfKilled();
  if (idleRolledBack_) {
    idleRolledBack_ = false;
    idleSince_ = std::chrono::steady_clock::now();
    sink.error(idleRollbackError(idleLimitSeconds_.load()));
    return false;
  }
  state_.cancelled_ = false;
  busy_ = true;
  return true;
}

void SessionImpl::endCall() {
  busy_ = false;
  state_.command = "AWAITING COMMAND";
  idleSince_ = std::chrono::steady_clock::now();
}

BatchResult SessionImpl::runBatch(const Module& module, ResultSink& sink, const std::vector<Parameter>& params) {
  std::lock_guard<std::mutex> running(execMutex_);
  BatchResult result;
  if (!startCall(sink)) {
    result.errors = 1;
    return result;
  }
  Frame frame;
  frame.sink = &sink;
  state_.abortingBatch_ = false;
  try {
    frame.module = &module;
    frame.vars.resize(module.variables.size());
    for (size_t i = 0; i < params.size() && i < frame.vars.size(); ++i)
      frame.vars[i] = convertValue(params[i].value, typeOfValue(params[i].value), params[i].type);
    // A batch that is one procedure call hands back its return status.
    bool singleCall = module.statements.size() == 1 && module.statements[0]->kind == StmtKind::Exec;
    interp_.runModule(module, frame);
    if (singleCall) result.returnStatus = frame.returnStatus;
  } catch (SqlException& e) {
    failIfKilled();
    sink.error(e.error());
    state_.lastError = e.error().number;
    ++frame.errors;
  }
  if (endOfBatch(state_, sink)) ++frame.errors;
  endCall();
  result.errors = frame.errors;
  size_t given = std::min(params.size(), frame.vars.size());
  result.parameters.assign(frame.vars.begin(), frame.vars.begin() + static_cast<std::ptrdiff_t>(given));
  failIfKilled();
  return result;
}

std::vector<ParameterInfo> SessionImpl::describeProcedure(std::string_view name) {
  std::lock_guard<std::mutex> running(execMutex_);
  if (state_.killed_) throw SqlException(networkError(), true);
  CachedProcedure& p = state_.procedures.load(*state_.conn, procedureBaseName(name));
  std::vector<ParameterInfo> out;
  out.push_back({"@RETURN_VALUE", TypeInfo::of(SqlType::Int), ParamDirection::ReturnValue, false});
  for (const auto& param : p.module->params)
    out.push_back({param.name, param.type, param.output ? ParamDirection::InputOutput : ParamDirection::Input, param.hasDefault});
  return out;
}

CallResult SessionImpl::callProcedure(std::string_view name, const std::vector<Parameter>& params, ResultSink& sink) {
  std::lock_guard<std::mutex> running(execMutex_);
  CallResult result;
  if (!startCall(sink)) {
    result.errors = 1;
    return result;
  }
  Frame caller;
  caller.sink = &sink;
  state_.abortingBatch_ = false;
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
    std::shared_ptr<Module> module = state_.procedures.load(*state_.conn, procedureBaseName(name)).module;
    result.returnStatus = interp_.invokeProcedure(module, args, caller, &outputValues, sink);
    for (size_t i = 0; i < module->params.size() && i < outputValues.size(); ++i) {
      const ProcParam& pp = module->params[i];
      if (!pp.output) continue;
      result.outputs.push_back({pp.name, pp.type, outputValues[i], ParamDirection::InputOutput});
    }
  } catch (SqlException& e) {
    failIfKilled();
    sink.error(e.error());
    state_.lastError = e.error().number;
    ++caller.errors;
  }
  if (endOfBatch(state_, sink)) ++caller.errors;
  endCall();
  result.errors = caller.errors;
  failIfKilled();
  return result;
}

// ---- FunctionHost ----

void SessionImpl::raise(const SqlError& error) { state_.pendingError = error; }

int64_t SessionImpl::nextIdentity(int64_t tableId, const std::string& sqlTable, const std::string& column,
                                  int64_t start, int64_t step) {
  auto compute = [&]() -> int64_t {
    std::string sql = "SELECT " + std::string(step >= 0 ? "max(" : "min(") + quoteName(column) + ") FROM " + sqlTable;
    sqlite3_stmt* st = nullptr;
    int64_t next = start;
    if (sqlite3_prepare_v2(state_.conn->db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW &&
        sqlite3_column_type(st, 0) != SQLITE_NULL)
      next = sqlite3_column_int64(st, 0) + step;
    sqlite3_finalize(st);
    return next;
  };
  int64_t value;
  if (tableId < 0) {
    auto it = state_.tempIdentity.find(tableId);
    if (it == state_.tempIdentity.end()) it = state_.tempIdentity.emplace(tableId, compute()).first;
    value = it->second;
    it->second += step;
  } else {
    std::lock_guard<std::mutex> lock(state_.conn->database->identityMutex);
    auto& map = state_.conn->database->nextIdentity;
    auto it = map.find(tableId);
    if (it == map.end()) it = map.emplace(tableId, compute()).first;
    value = it->second;
    it->second += step;
  }
  state_.pendingIdentity = value;
  return value;
}

std::optional<int64_t> SessionImpl::currentIdentity(const std::string& table) {
  const TableMeta* t = state_.conn->catalog->findTable(table);
  if (!t) return std::nullopt;
  int col = t->identityColumn();
  if (col < 0) return std::nullopt;
  {
    std::lock_guard<std::mutex> lock(state_.conn->database->identityMutex);
    auto& map = state_.conn->database->nextIdentity;
    auto it = map.find(t->id);
    if (it != map.end()) return it->second - t->columns[col].identityStep;
  }
  std::string sql = "SELECT max(" + quoteName(t->columns[col].name) + ") FROM " + t->sqlName;
  sqlite3_stmt* st = nullptr;
  std::optional<int64_t> out = t->columns[col].identityStart;
  if (sqlite3_prepare_v2(state_.conn->db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW &&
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
  if (parts.size() >= 2) {
    ObjectName n;
    n.parts = {object, parts[parts.size() - 2]};
    n.foldSchema();
    object = n.object();
  }
  if (!db.empty() && !sameName(db, state_.databaseName()) && !(sameName(db, "tempdb") && !object.empty() && object[0] == '#'))
    return std::nullopt;
  std::string t = type;
  while (!t.empty() && t.back() == ' ') t.pop_back();
  std::transform(t.begin(), t.end(), t.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  if (!object.empty() && object[0] == '#') state_.conn->catalog->ensureTempSchema();
  auto o = state_.conn->catalog->findObject(object, t);
  if (!o) {
    const TableMeta* sys = state_.conn->catalog->findTable(object);
    if (sys && sys->type == 'S' && (t.empty() || t == "V" || t == "S")) return sys->id;
    return std::nullopt;
  }
  return o->id;
}

std::optional<std::string> SessionImpl::objectName(int64_t id) {
  auto o = state_.conn->catalog->findObjectById(id);
  if (!o || o->type == "SC") return std::nullopt;
  size_t dot = o->name.find('.');
  if (dot != std::string::npos && dot > 0 && o->name[0] != '#' && schemaId(state_, o->name.substr(0, dot)))
    return o->name.substr(dot + 1);
  return o->name;
}

Value SessionImpl::info(const std::string& what, const Value& a, const Value& b) {
  if (what == "host_name") return Value::text(state_.credentials.hostName);
  if (what == "app_name") return Value::text(state_.credentials.programName);
  if (what == "suser_sname" || what == "suser_name" || what == "system_user" || what == "original_login")
    return Value::text(state_.credentials.login);
  if (what == "user_name") return Value::text("dbo");
  if (what == "host_id") return Value::text(std::to_string(getpid()));
  if (what == "is_srvrolemember") return admin_.roleMembership(a, b);
  if (what == "has_dbaccess") {
    auto d = state_.instance.database(a.kind() == Repr::Text ? a.asString() : std::string());
    if (!d) return {};
    if (state_.sysadmin_ || sameName(d->name, "master") || (state_.conn && state_.conn->database == d)) return Value::integer(1);
    std::shared_lock<std::shared_mutex> file(d->fileMutex);
    sqlite3* db = InstanceImpl::openFile(d->path, false);
    bool user = isUserOf(db, state_.credentials.login);
    sqlite3_close(db);
    return Value::integer(user ? 1 : 0);
  }
  if (what == "is_member") return Value::integer(1);
  if (what == "schema_id") {
    if (a.isNull()) return Value::integer(1);
    auto id = schemaId(state_, a.kind() == Repr::Text ? a.asString() : a.toDisplay());
    return id ? Value::integer(*id) : Value();
  }
  if (what == "schema_name") {
    if (a.isNull()) return Value::text("dbo");
    int64_t id = 0;
    if (a.kind() == Repr::Text) {
      std::string t = a.asString();
      char* end = nullptr;
      id = std::strtoll(t.c_str(), &end, 10);
      if (end == t.c_str()) return {};
    } else {
      id = a.asInteger();
    }
    auto name = schemaName(state_, id);
    return name ? Value::text(*name) : Value();
  }
  if (what == "xact_state") return Value::integer(xactState(state_));
  if (what == "trigger_level" || what == "instead_of" || what == "update" || what == "columns_updated")
    return interp_.triggerFact(what, a);
  if (what == "objectproperty") return objectProperty(a, b);
  if (what == "db_name") {
    if (a.isNull()) return Value::text(state_.databaseName());
    auto d = state_.instance.databaseById(static_cast<int>(a.asInteger()));
    return d ? Value::text(d->name) : Value();
  }
  if (what == "db_id") {
    if (a.isNull()) return Value::integer(state_.conn->database->id);
    auto d = state_.instance.database(a.kind() == Repr::Text ? a.asString() : a.toDisplay());
    return d ? Value::integer(d->id) : Value();
  }
  if (what == "serverproperty") {
    std::string p = lowerAscii(a.kind() == Repr::Text ? a.asString() : std::string());
    if (p == "instancename") return {};
    if (p == "servername" || p == "machinename" || p == "computernamephysicalnetbios") return Value::text(state_.instance.serverName());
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
    auto d = state_.instance.database(a.kind() == Repr::Text ? a.asString() : std::string());
    if (!d) return {};
    if (p == "status") return Value::text("ONLINE");
    if (p == "collation") return Value::text("Chinese_PRC_CI_AS");
    if (p == "recovery") return Value::text("SIMPLE");
    if (p == "updateability") return Value::text("READ_WRITE");
    if (p == "useraccess") return Value::text("MULTI_USER");
    return {};
  }
  if (what == "col_length") {
    const TableMeta* t = state_.conn->catalog->findTable(a.kind() == Repr::Text ? a.asString() : std::string());
    if (!t) return {};
    int c = t->findColumn(b.kind() == Repr::Text ? b.asString() : std::string());
    if (c < 0) return {};
    return Value::integer(t->columns[c].type.byteSize());
  }
  if (what.rfind("error_", 0) == 0) {
    // Inside a CATCH block: the error that led there; elsewhere NULL.
    if (state_.caughtErrors_.empty()) return {};
    const SqlError& e = state_.caughtErrors_.back();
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

}  // namespace quill::tsql
