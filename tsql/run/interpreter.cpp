// The interpreter: control flow, variables, and the execution of translated
// statements with T-SQL's error behaviour (a failed statement sets @@ERROR
// and the batch goes on).

#include <cctype>
#include <cstdio>
#include <cstring>

#include "tsql/common/convert.h"
#include "tsql/run/admin_runner.h"
#include "tsql/run/constraints.h"
#include "tsql/parse/function_ast.h"
#include "tsql/parse/merge_ast.h"
#include "tsql/parse/trigger_ast.h"
#include "tsql/run/cursors.h"
#include "tsql/run/ddl_runner.h"
#include "tsql/run/error_class.h"
#include "tsql/run/interpreter.h"
#include "tsql/run/statement_cache.h"
#include "tsql/error.h"
#include "tsql/common/stack_guard.h"
#include "tsql/temporal.h"

namespace quill::tsql {

void Interpreter::runModule(const Module& m, Frame& f) {
  Frame* saved = currentFrame_;
  currentFrame_ = &f;
  if (state_.conn->generation != state_.conn->database->generation.load()) {
    state_.conn->generation = state_.conn->database->generation.load();
    state_.conn->catalog->invalidate();
    state_.procedures.clear();
  }
  auto dropTableVariables = [&] {
    for (const std::string& t : f.tableVariables)
      if (const TableMeta* meta = state_.conn->catalog->findTable(t)) ddl_.dropTable(*meta);
    f.tableVariables.clear();
  };
  try {
    runStatements(m.statements, f);
  } catch (...) {
    currentFrame_ = saved;
    try {
      dropTableVariables();
    } catch (...) {
    }
    throw;
  }
  currentFrame_ = saved;
  dropTableVariables();
}

void Interpreter::runStatements(const std::vector<StmtPtr>& body, Frame& f) { runList(body, f); }

Flow Interpreter::runList(const std::vector<StmtPtr>& body, Frame& f) {
  for (size_t i = 0; i < body.size(); ++i) {
    Flow flow = run(*body[i], f);
    if (flow == Flow::Goto) {
      size_t target = body.size();
      for (size_t k = 0; k < body.size() && target == body.size(); ++k)
        if (body[k]->kind == StmtKind::Label && sameName(static_cast<const LabelStmt&>(*body[k]).label, gotoLabel_))
          target = k;
      if (target == body.size()) return flow;  // a label of an enclosing list
      i = target;
      continue;
    }
    if (flow != Flow::Normal) return flow;
  }
  return Flow::Normal;
}

void Interpreter::reportError(SqlError e, const Stmt& s, Frame& f) {
  // An error that already names its procedure (a call's arguments) keeps its line.
  if (e.line == 0 && e.procedure.empty()) e.line = static_cast<int>(s.line);
  if (e.procedure.empty()) e.procedure = std::string(f.procedure);
  state_.lastError = e.number;
  state_.rowCount = 0;
  f.sink->error(e);
  ++f.errors;
  noteStatementTerminated(s, e, *f.sink);
}

Flow Interpreter::run(const Stmt& s, Frame& f) {
  checkStack();
  if (state_.killed_) throw SqlException(networkError(), true);
  if (state_.cancelled_) throw SqlException(cancelledError(), true);
  try {
    return dispatch(s, f);
  } catch (SqlException& e) {
    if (state_.killed_) throw SqlException(networkError(), true);
    bool ends = !e.batchAbort() && endsBatch(state_, e.error());
    if (tryDepth_ > 0 && !state_.cancelled_ && e.error().severity > 10) {
      if (ends && state_.tranCount > 0) state_.doomed_ = true;
      SqlError caught = e.error();
      if (caught.line == 0 && caught.procedure.empty()) caught.line = static_cast<int>(s.line);
      if (caught.procedure.empty()) caught.procedure = std::string(f.procedure);
      throw TryJump{std::move(caught)};
    }
    if (ends) {
      rollBackTransaction(state_);
      state_.abortingBatch_ = true;
    }
    if (e.batchAbort() || ends) {
      if (e.error().line == 0) e.error().line = static_cast<int>(s.line);
      if (e.error().procedure.empty()) e.error().procedure = std::string(f.procedure);
      if (ends) throw SqlException(std::move(e.error()), true);
      throw;
    }
    reportError(e.error(), s, f);
    return Flow::Normal;
  }
}

Flow Interpreter::dispatch(const Stmt& s, Frame& f) {
  if (!state_.sysadmin_) admin_.checkRights(s);
  beforeStatement(state_, s);
  if (state_.fmtOnly_ && (s.kind == StmtKind::Insert || s.kind == StmtKind::Update || s.kind == StmtKind::Delete ||
                   s.kind == StmtKind::Truncate || s.kind == StmtKind::Merge)) {
    // Tools ask for a result's shape this way; nothing changes meanwhile.
    state_.lastError = 0;
    return Flow::Normal;
  }
  switch (s.kind) {
    case StmtKind::Declare: return runDeclare(static_cast<const DeclareStmt&>(s), f);
    case StmtKind::SetVariable: return runSetVariable(static_cast<const SetVariableStmt&>(s), f);
    case StmtKind::SetOption: return runSetOption(static_cast<const SetOptionStmt&>(s), f);
    case StmtKind::Select: return runSelect(static_cast<const SelectStmt&>(s), f);
    case StmtKind::Insert: return runInsert(static_cast<const InsertStmt&>(s), f);
    case StmtKind::Update: return runUpdate(static_cast<const UpdateStmt&>(s), f);
    case StmtKind::Delete: return runDelete(static_cast<const DeleteStmt&>(s), f);
    case StmtKind::Merge: return runMerge(static_cast<const MergeStmt&>(s), f);
    case StmtKind::Truncate: return ddl_.runTruncate(static_cast<const TruncateStmt&>(s), f);
    case StmtKind::If: return runIf(static_cast<const IfStmt&>(s), f);
    case StmtKind::While: return runWhile(static_cast<const WhileStmt&>(s), f);
    case StmtKind::Block: return runList(static_cast<const BlockStmt&>(s).body, f);
    case StmtKind::Goto:
      gotoLabel_ = static_cast<const LabelStmt&>(s).label;
      return Flow::Goto;
    case StmtKind::Label: return Flow::Normal;
    case StmtKind::Try: return runTry(static_cast<const TryStmt&>(s), f);
    case StmtKind::Break: return Flow::Break;
    case StmtKind::Continue: return Flow::Continue;
    case StmtKind::Return: return runReturn(static_cast<const ReturnStmt&>(s), f);
    case StmtKind::Exec: return runExec(static_cast<const ExecStmt&>(s), f);
    case StmtKind::ExecString: return runExecString(static_cast<const ExecStringStmt&>(s), f);
    case StmtKind::RaiseError: return runRaiseError(static_cast<const RaiseErrorStmt&>(s), f);
    case StmtKind::Print: return runPrint(static_cast<const PrintStmt&>(s), f);
    case StmtKind::BeginTran:
    case StmtKind::CommitTran:
    case StmtKind::RollbackTran:
    case StmtKind::SaveTran: return runTransaction(static_cast<const TranStmt&>(s), f);
    case StmtKind::CreateTable: return ddl_.runCreateTable(static_cast<const CreateTableStmt&>(s), f);
    case StmtKind::AlterTable: return ddl_.runAlterTable(static_cast<const AlterTableStmt&>(s), f);
    case StmtKind::DropObjects: return ddl_.runDrop(static_cast<const DropObjectsStmt&>(s), f);
    case StmtKind::CreateProcedure: return ddl_.runCreateProcedure(static_cast<const CreateProcedureStmt&>(s), f);
    case StmtKind::CreateFunction: return ddl_.runCreateFunction(static_cast<const CreateFunctionStmt&>(s), f);
    case StmtKind::CreateTrigger: return runCreateTrigger(static_cast<const CreateTriggerStmt&>(s), f);
    case StmtKind::TriggerState: return runTriggerState(static_cast<const TriggerStateStmt&>(s), f);
    case StmtKind::CreateView: return ddl_.runCreateView(static_cast<const CreateViewStmt&>(s), f);
    case StmtKind::CreateIndex: return ddl_.runCreateIndex(static_cast<const CreateIndexStmt&>(s), f);
    case StmtKind::DropIndex: return ddl_.runDropIndex(static_cast<const DropIndexStmt&>(s), f);
    case StmtKind::Empty: state_.lastError = 0; return Flow::Normal;
    case StmtKind::DeclareCursor: return runDeclareCursor(static_cast<const DeclareCursorStmt&>(s), f);
    case StmtKind::OpenCursor:
    case StmtKind::FetchCursor:
    case StmtKind::CloseCursor:
    case StmtKind::DeallocateCursor: return runCursorStmt(static_cast<const CursorStmt&>(s), f);
    default: return admin_.runAdmin(static_cast<const AdminStmt&>(s), f);
  }
}

// ---- plans and SQLite ----

Translator Interpreter::translator(Frame& f) {
  TranslationContext ctx;
  ctx.catalog = state_.conn->catalog.get();
  ctx.variables = &f.module->variables;
  ctx.databaseName = state_.conn->database->name;
  ctx.identityInsertTable = state_.identityInsertTable;
  translatedTemps_.clear();
  ctx.temps = &translatedTemps_;
  ctx.pseudoTables = f.pseudoTables;
  return Translator(std::move(ctx));
}

bool Interpreter::tempsUnchanged(const StatementPlan& plan) { return tempsUnchanged(plan.temps); }

bool Interpreter::tempsUnchanged(const std::vector<TempDependency>& temps) {
  for (const TempDependency& d : temps) {
    const TableMeta* t = state_.conn->catalog->findTable(d.name);
    if (!t || t->signature != d.signature) return false;
  }
  return true;
}

StatementPlan& Interpreter::planFor(const Stmt& s) {
  uint64_t gen = state_.conn->database->generation.load();
  StatementPlan* p = s.plan.get();
  if (!p || p->generation != gen || p->connection != state_.conn->serial || p->identityInsert != state_.identityInsertTable ||
      (!p->temps.empty() && !tempsUnchanged(*p))) {
    if (state_.conn->generation != gen) {
      state_.conn->generation = gen;
      state_.conn->catalog->invalidate();
      if (state_.conn->statements) state_.conn->statements->clear();
    }
    s.plan.reset(new StatementPlan);
    p = s.plan.get();
    p->generation = gen;
    p->connection = state_.conn->serial;
    p->identityInsert = state_.identityInsertTable;
    if (!s.shape.empty()) shareShape(s, *p);
  }
  return *p;
}

PreparedSql& Interpreter::prepare(StatementPlan& plan, size_t index, SqlText text) {
  // The translation just made read these #tables.
  for (TempDependency& d : translatedTemps_) plan.temps.push_back(std::move(d));
  translatedTemps_.clear();
  if (plan.parts.size() <= index) plan.parts.resize(index + 1);
  auto p = std::make_unique<PreparedSql>();
  p->text = std::move(text);
  int rc = sqlite3_prepare_v3(state_.conn->db, p->text.sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &p->stmt, nullptr);
  if (rc != SQLITE_OK) state_.throwSqliteError(rc);
  std::shared_ptr<PreparedSql> part = std::move(p);
  if (plan.shape && part->text.shareable) keepShared(plan, index, part);
  plan.parts[index] = std::move(part);
  return *plan.parts[index];
}

PreparedSql::~PreparedSql() {
  if (!owner) sqlite3_finalize(stmt);
}

void PlanDeleter::operator()(StatementPlan* plan) const { delete plan; }

void bindValue(sqlite3_stmt* st, int idx, const Value& v, sqlite3_destructor_type keep) {
  switch (v.kind()) {
    case Repr::Null: sqlite3_bind_null(st, idx); break;
    case Repr::Integer:
    case Repr::Decimal: sqlite3_bind_int64(st, idx, v.asInteger()); break;
    case Repr::Float:
    case Repr::DateTime: sqlite3_bind_double(st, idx, v.asDouble()); break;
    case Repr::Text:
    case Repr::Guid: sqlite3_bind_text(st, idx, v.asString().data(), static_cast<int>(v.asString().size()), keep); break;
    case Repr::Binary: sqlite3_bind_blob(st, idx, v.asString().data(), static_cast<int>(v.asString().size()), keep); break;
    case Repr::Temporal:
      if (v.temporalType() == SqlType::DateTimeOffset) {
        std::string stored = encodeOffsetValue(v);
        sqlite3_bind_text(st, idx, stored.data(), static_cast<int>(stored.size()), SQLITE_TRANSIENT);
      } else {
        sqlite3_bind_int64(st, idx, v.asInteger());
      }
      break;
  }
}

void Interpreter::bindParams(PreparedSql& p, const Frame& f) {
  sqlite3_stmt* st = p.stmt;
  // A statement shared by a shape may have been left mid-way by another.
  if (p.owner && sqlite3_stmt_busy(st)) sqlite3_reset(st);
  // A variable's text stays put while the statement runs unless the
  // statement itself assigns variables; SQLite need not copy it then.
  bool varsStay = p.text.assignSlots.empty();
  for (size_t i = 0; i < p.text.params.size(); ++i) {
    const ParamRef& ref = p.text.params[i];
    int idx = static_cast<int>(i + 1);
    Value sys;
    const Value* v;
    sqlite3_destructor_type keep = SQLITE_TRANSIENT;
    if (ref.kind == ParamRef::Kind::Variable) {
      v = &f.vars[ref.slot];
      if (varsStay) keep = SQLITE_STATIC;
    } else if (ref.kind == ParamRef::Kind::Literal) {
      v = &p.text.literals[static_cast<size_t>(ref.slot)].value;
      keep = SQLITE_STATIC;
    } else {
      sys = systemValue(static_cast<SystemValue>(ref.slot));
      v = &sys;
    }
    bindValue(st, idx, *v, keep);
  }
}

Value Interpreter::systemValue(SystemValue v) const {
  switch (v) {
    case SystemValue::Error: return Value::integer(state_.lastError);
    case SystemValue::RowCount: return Value::integer(state_.rowCount);
    case SystemValue::Identity: return state_.identity ? Value::decimal(*state_.identity, 0) : Value();
    case SystemValue::ScopeIdentity:
      return currentFrame_ && currentFrame_->scopeIdentity ? Value::decimal(*currentFrame_->scopeIdentity, 0) : Value();
    case SystemValue::TranCount: return Value::integer(state_.tranCount);
    case SystemValue::Spid: return Value::integer(state_.spid);
    case SystemValue::NestLevel: return Value::integer(state_.nestLevel);
    case SystemValue::FetchStatus: return Value::integer(cursors_ ? cursors_->fetchStatus : -1);
    case SystemValue::CursorRows: return Value::integer(cursors_ ? cursors_->cursorRows() : 0);
    case SystemValue::ServerName: return Value::text(state_.instance.serverName());
    case SystemValue::Version:
      return Value::text("Microsoft SQL Server  2000 - 8.00.2039 (Intel X86) compatible; quillfzs embedded T-SQL engine on SQLite " +
                         std::string(sqlite3_libversion()));
    case SystemValue::ProcId: return Value::integer(0);
    case SystemValue::Language: return Value::text("us_english");
    case SystemValue::DateFirst: return Value::integer(7);
    case SystemValue::MaxConnections: return Value::integer(32767);
    case SystemValue::LockTimeout: return Value::integer(state_.lockTimeoutMs);
    case SystemValue::Options: return Value::integer(5496);
    case SystemValue::ServiceName: return Value::text("MSSQLSERVER");
    case SystemValue::MicrosoftVersion: return Value::integer(134219767);
    default: return {};
  }
}

Value Interpreter::readColumn(sqlite3_stmt* stmt, int i, const TypeInfo& t) {
  int st = sqlite3_column_type(stmt, i);
  if (st == SQLITE_NULL) return {};
  switch (t.repr()) {
    case Repr::Integer: return Value::integer(sqlite3_column_int64(stmt, i));
    case Repr::Decimal:
      if (st == SQLITE_FLOAT) throw errors::raiseAt(8115, 16, 1, {"expression", "numeric"});
      return Value::decimal(sqlite3_column_int64(stmt, i), t.scale);
    case Repr::Float: return Value::floating(sqlite3_column_double(stmt, i));
    case Repr::DateTime: return Value::dateTime(sqlite3_column_double(stmt, i));
    case Repr::Temporal:
      return temporalFromStored(t, sqlite3_column_int64(stmt, i),
                                std::string_view(reinterpret_cast<const char*>(sqlite3_column_text(stmt, i)),
                                                 static_cast<size_t>(sqlite3_column_bytes(stmt, i))),
                                st == SQLITE_TEXT);
    case Repr::Binary:
      return Value::binary(std::string(static_cast<const char*>(sqlite3_column_blob(stmt, i)), sqlite3_column_bytes(stmt, i)));
    case Repr::Guid: return Value::guid(reinterpret_cast<const char*>(sqlite3_column_text(stmt, i)));
    default: {
      const unsigned char* txt = sqlite3_column_text(stmt, i);
      return Value::text(std::string(reinterpret_cast<const char*>(txt), sqlite3_column_bytes(stmt, i)));
    }
  }
}

int Interpreter::stepDml(PreparedSql& p, Frame& f, bool write) {
  bindParams(p, f);
  state_.pendingIdentity.reset();
  state_.pendingError.reset();
  bool wrap = write && state_.tranCount == 0 && sqlite3_get_autocommit(state_.conn->db);
  if (wrap) state_.beginWrite();
  else if (write) state_.writeInTransaction();
  int rc;
  while ((rc = sqlite3_step(p.stmt)) == SQLITE_ROW) {
    for (size_t i = 0; i < p.text.assignSlots.size(); ++i) {
      int slot = p.text.assignSlots[i];
      f.vars[slot] = readColumn(p.stmt, static_cast<int>(i), p.text.columns[i].type);
    }
  }
  sqlite3_reset(p.stmt);
  if (rc != SQLITE_DONE) {
    SqlException e = state_.sqliteError(rc);
    if (wrap) state_.endWrite(false);
    throw e;
  }
  int changes = static_cast<int>(sqlite3_changes64(state_.conn->db));
  if (wrap) state_.endWrite(true);
  if (state_.pendingIdentity) {
    state_.identity = state_.pendingIdentity;
    f.scopeIdentity = state_.pendingIdentity;
  }
  return changes;
}

void Interpreter::streamResult(PreparedSql& p, Frame& f) {
  bindParams(p, f);
  state_.pendingError.reset();
  RowReader reader(p.stmt, &p.text.columns);
  f.sink->beginResultSet(p.text.columns);
  int64_t rows = 0;
  int rc;
  while ((rc = sqlite3_step(p.stmt)) == SQLITE_ROW) {
    ++rows;
    f.sink->row(reader);
    if (rows == state_.rowcountLimit) {
      rc = SQLITE_DONE;
      break;
    }
  }
  sqlite3_reset(p.stmt);
  if (rc != SQLITE_DONE) state_.throwSqliteError(rc);
  f.sink->endResultSet(rows);
  state_.rowCount = rows;
  state_.lastError = 0;
  if (!state_.nocount) f.sink->rowCount(rows);
}

Value Interpreter::evaluate(const Expr& e, const TypeInfo& to, StatementPlan& plan, size_t part, Frame& f) {
  switch (e.kind) {
    case ExprKind::Literal: return convertValue(e.value, e.type, to);
    case ExprKind::Variable: {
      const TypeInfo& vt = f.module->variables[e.slot].type;
      if (vt == to) return f.vars[e.slot];
      return convertValue(f.vars[e.slot], vt, to);
    }
    default: break;
  }
  PreparedSql* p = plan.parts.size() > part ? plan.parts[part].get() : nullptr;
  if (!p) p = &prepare(plan, part, translator(f).scalar(e, to));
  bindParams(*p, f);
  state_.pendingError.reset();
  int rc = sqlite3_step(p->stmt);
  Value v;
  if (rc == SQLITE_ROW) v = readColumn(p->stmt, 0, p->text.columns[0].type);
  sqlite3_reset(p->stmt);
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) state_.throwSqliteError(rc);
  return v;
}

bool Interpreter::condition(const Expr& e, StatementPlan& plan, size_t part, Frame& f) {
  PreparedSql* p = plan.parts.size() > part ? plan.parts[part].get() : nullptr;
  if (!p) p = &prepare(plan, part, translator(f).condition(e));
  bindParams(*p, f);
  state_.pendingError.reset();
  int rc = sqlite3_step(p->stmt);
  bool result = rc == SQLITE_ROW && sqlite3_column_int(p->stmt, 0) != 0;
  sqlite3_reset(p->stmt);
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) state_.throwSqliteError(rc);
  return result;
}

void Interpreter::assign(Frame& f, int slot, const Value& v, const TypeInfo& from) {
  const TypeInfo& to = f.module->variables[slot].type;
  f.vars[slot] = from == to ? v : convertValue(v, from, to);
}

// ---- statements ----

Flow Interpreter::runDeclare(const DeclareStmt& s, Frame& f) {
  StatementPlan* plan = nullptr;
  for (size_t i = 0; i < s.vars.size(); ++i) {
    const VarInit& v = s.vars[i];
    if (v.isTable) {
      // A table variable is a temporary table private to the scope.
      std::string name = "#" + v.name;
      state_.conn->catalog->ensureTempSchema();
      if (const TableMeta* t = state_.conn->catalog->findTable(name)) ddl_.dropTable(*t);
      std::vector<ColumnMeta> cols;
      for (const ColumnDef& c : v.tableColumns) cols.push_back(columnMetaOf(c));
      ddl_.createTable(name, std::move(cols), {}, f);
      if (!f.tempTables.empty() && f.tempTables.back() == name) f.tempTables.pop_back();
      f.tableVariables.push_back(name);
      continue;
    }
    if (v.isCursor) {
      clearCursorVariable(f, v.slot);
      continue;
    }
    f.vars[v.slot] = Value();
    if (v.init) {
      if (!plan) plan = &planFor(s);
      f.vars[v.slot] = evaluate(*v.init, v.type, *plan, i, f);
      state_.lastError = 0;
    }
  }
  return Flow::Normal;
}

Flow Interpreter::runSetVariable(const SetVariableStmt& s, Frame& f) {
  const TypeInfo& t = f.module->variables[s.slot].type;
  if (f.module->variables[s.slot].isTable) throw errors::mustDeclare(s.name);
  StatementPlan& plan = planFor(s);
  f.vars[s.slot] = evaluate(*s.value, t, plan, 0, f);
  state_.lastError = 0;
  state_.rowCount = 1;
  return Flow::Normal;
}

Flow Interpreter::runSetOption(const SetOptionStmt& s, Frame& f) {
  bool on = s.value == "on";
  // Every option of a list takes the value, XACT_ABORT in
  // "SET NOCOUNT, XACT_ABORT ON" as much as the first.
  for (const std::string& o : s.moreOptions) {
    if (o == "nocount") state_.nocount = on;
    else if (o == "fmtonly") state_.fmtOnly_ = on;
    else if (o == "no_browsetable") state_.noBrowseTable = on;
    else if (o == "xact_abort") state_.xactAbort = on;
    else if (o == "implicit_transactions") state_.implicitTransactions = on;
  }
  const std::string& o = s.option;
  if (o == "nocount") {
    state_.nocount = on;
  } else if (o == "fmtonly") {
    state_.fmtOnly_ = on;
  } else if (o == "no_browsetable") {
    state_.noBrowseTable = on;
  } else if (o == "rowcount") {
    if (s.expr) {
      StatementPlan& plan = planFor(s);
      Value v = evaluate(*s.expr, TypeInfo::of(SqlType::BigInt), plan, 0, f);
      state_.rowcountLimit = v.isNull() || v.asInteger() < 0 ? 0 : v.asInteger();
    }
  } else if (o == "lock_timeout") {
    if (s.expr) {
      StatementPlan& plan = planFor(s);
      state_.lockTimeoutMs = evaluate(*s.expr, TypeInfo::of(SqlType::BigInt), plan, 0, f).asInteger();
    }
  } else if (o == "xact_abort") {
    state_.xactAbort = on;
  } else if (o == "implicit_transactions") {
    state_.implicitTransactions = on;
  } else if (o == "identity_insert") {
    std::string table = s.expr ? s.expr->value.asString() : std::string();
    const TableMeta* t = state_.conn->catalog->findTable(table);
    if (!t) throw errors::invalidObject(table);
    if (t->identityColumn() < 0)
      throw errors::raise(8106, {t->name});
    if (on && !state_.identityInsertTable.empty() && !sameName(state_.identityInsertTable, t->name))
      throw errors::raise(8107, {state_.conn->database->name + ".dbo." + state_.identityInsertTable, t->name});
    if (on) state_.identityInsertTable = t->name;
    else if (sameName(state_.identityInsertTable, t->name)) state_.identityInsertTable.clear();
  }
  // ANSI_NULLS, QUOTED_IDENTIFIER, XACT_ABORT, DATEFORMAT and the others are
  // accepted; the engine behaves as with SQL Server's defaults.
  state_.lastError = 0;
  state_.rowCount = 0;
  return Flow::Normal;
}

Flow Interpreter::runSelect(const SelectStmt& s, Frame& f) {
  if (s.query->kind == Query::Kind::Select && !s.query->into.empty()) return ddl_.runSelectInto(s, f);
  StatementPlan& plan = planFor(s);
  PreparedSql* p = plan.parts.empty() ? nullptr : plan.parts[0].get();
  if (!p) p = &prepare(plan, 0, translator(f).select(*s.query));
  state_.command = "SELECT";
  if (state_.fmtOnly_ && p->text.assignSlots.empty()) {
    f.sink->beginResultSet(p->text.columns);
    f.sink->endResultSet(0);
    state_.rowCount = 0;
    state_.lastError = 0;
    return Flow::Normal;
  }
  if (!p->text.assignSlots.empty()) {
    // SELECT @v = ...: every row assigns, the last one stays.
    bindParams(*p, f);
    state_.pendingError.reset();
    int64_t rows = 0;
    int rc;
    while ((rc = sqlite3_step(p->stmt)) == SQLITE_ROW) {
      ++rows;
      for (size_t i = 0; i < p->text.assignSlots.size(); ++i)
        f.vars[p->text.assignSlots[i]] = readColumn(p->stmt, static_cast<int>(i), p->text.columns[i].type);
      if (rows == state_.rowcountLimit) {
        rc = SQLITE_DONE;
        break;
      }
    }
    sqlite3_reset(p->stmt);
    if (rc != SQLITE_DONE) state_.throwSqliteError(rc);
    state_.rowCount = rows;
    state_.lastError = 0;
    if (!state_.nocount) f.sink->rowCount(rows);
    return Flow::Normal;
  }
  streamResult(*p, f);
  return Flow::Normal;
}

Flow Interpreter::runInsert(const InsertStmt& s, Frame& f) {
  if (s.exec) return runInsertExec(s, f);
  StatementPlan& plan = planFor(s);
  PreparedSql* p = plan.parts.empty() ? nullptr : plan.parts[0].get();
  if (!p) p = &prepare(plan, 0, translator(f).insert(s));
  state_.command = "INSERT";
  auto write = [&] { return s.output ? stepOutput(*p, f, s, *s.output) : stepDml(*p, f, true); };
  const TableTriggers* triggers = triggersOf(plan, s.table);
  int n = 0;
  try {
    n = triggers ? writeWithTriggers(*triggers, kTriggerInsert, nullptr, f, write) : write();
  } catch (SqlException& e) {
    if ((e.error().number == 2627 || e.error().number == 2601) &&
        e.error().message.find("The duplicate key value") == std::string::npos)
      if (auto named = insertDuplicateKey(state_, s, e.error(), [&] { stepDml(*p, f, true); })) throw *named;
    throw;
  }
  if (!state_.identityInsertTable.empty()) {
    if (const TableMeta* t = state_.conn->catalog->findTable(state_.identityInsertTable)) {
      std::lock_guard<std::mutex> lock(state_.conn->database->identityMutex);
      state_.conn->database->nextIdentity.erase(t->id);
      state_.tempIdentity.erase(t->id);
    }
  }
  state_.rowCount = n;
  state_.lastError = 0;
  if (!state_.nocount) f.sink->rowCount(n);
  return Flow::Normal;
}

Flow Interpreter::runUpdate(const UpdateStmt& s, Frame& f) {
  StatementPlan& plan = planFor(s);
  PreparedSql* p = plan.parts.empty() ? nullptr : plan.parts[0].get();
  if (!p) p = &prepare(plan, 0, translator(f).update(s));
  if (!s.currentOf.empty()) positionCurrentOf(s.currentOf, s.currentOfSlot, s.target, f);
  state_.command = "UPDATE";
  int n = 0;
  try {
    auto write = [&] { return s.output ? stepOutput(*p, f, s, *s.output) : stepDml(*p, f, true); };
    const TableTriggers* triggers = triggersOf(plan, s.target, &s.from);
    if (triggers) {
      std::vector<std::string> columns;
      for (const SetClause& c : s.sets)
        if (!c.column.empty()) columns.push_back(c.column);
      n = writeWithTriggers(*triggers, kTriggerUpdate, &columns, f, write);
    } else {
      n = write();
    }
  } catch (SqlException& e) {
    // SQLite names no duplicate value for an UPDATE; SQL Server does.
    if ((e.error().number == 2627 || e.error().number == 2601) &&
        e.error().message.find("The duplicate key value") == std::string::npos)
      if (auto named = updateDuplicateKey(state_, s, e.error(), [&] { stepDml(*p, f, true); })) throw *named;
    throw;
  }
  state_.rowCount = n;
  state_.lastError = 0;
  if (!state_.nocount) f.sink->rowCount(n);
  return Flow::Normal;
}

Flow Interpreter::runDelete(const DeleteStmt& s, Frame& f) {
  StatementPlan& plan = planFor(s);
  PreparedSql* p = plan.parts.empty() ? nullptr : plan.parts[0].get();
  if (!p) p = &prepare(plan, 0, translator(f).remove(s));
  if (!s.currentOf.empty()) positionCurrentOf(s.currentOf, s.currentOfSlot, s.target, f);
  state_.command = "DELETE";
  auto write = [&] { return s.output ? stepOutput(*p, f, s, *s.output) : stepDml(*p, f, true); };
  const TableTriggers* triggers = triggersOf(plan, s.target, &s.from);
  int n = triggers ? writeWithTriggers(*triggers, kTriggerDelete, nullptr, f, write) : write();
  state_.rowCount = n;
  state_.lastError = 0;
  if (!state_.nocount) f.sink->rowCount(n);
  return Flow::Normal;
}

Flow Interpreter::runIf(const IfStmt& s, Frame& f) {
  StatementPlan& plan = planFor(s);
  bool c = condition(*s.condition, plan, 0, f);
  state_.lastError = 0;
  state_.rowCount = 0;
  if (c) return run(*s.thenStmt, f);
  if (s.elseStmt) return run(*s.elseStmt, f);
  return Flow::Normal;
}

Flow Interpreter::runWhile(const WhileStmt& s, Frame& f) {
  for (;;) {
    if (state_.cancelled_ || state_.killed_) throw SqlException(state_.killed_ ? networkError() : cancelledError(), true);
    StatementPlan& plan = planFor(s);
    if (!condition(*s.condition, plan, 0, f)) break;
    state_.lastError = 0;
    Flow flow = run(*s.body, f);
    if (flow == Flow::Break) break;
    if (flow == Flow::Return || flow == Flow::Goto) return flow;
  }
  state_.lastError = 0;
  return Flow::Normal;
}

Flow Interpreter::runReturn(const ReturnStmt& s, Frame& f) {
  if (s.value && f.module->functionKind == 'S') {
    f.returnValue = evaluate(*s.value, f.module->returnType, planFor(s), 0, f);
  } else if (s.value) {
    StatementPlan& plan = planFor(s);
    Value v = evaluate(*s.value, TypeInfo::of(SqlType::Int), plan, 0, f);
    f.returnStatus = v.isNull() ? 0 : static_cast<int>(v.asInteger());
  }
  f.returned = true;
  state_.lastError = 0;
  return Flow::Return;
}

namespace {

// RAISERROR's printf-style substitution: %d %i %u %s %x %X %o with flags,
// width and precision; %% is a percent sign.
std::string formatMessage(const std::string& fmt, const std::vector<Value>& args) {
  std::string out;
  size_t next = 0;
  for (size_t i = 0; i < fmt.size(); ++i) {
    if (fmt[i] != '%') {
      out.push_back(fmt[i]);
      continue;
    }
    if (i + 1 < fmt.size() && fmt[i + 1] == '%') {
      out.push_back('%');
      ++i;
      continue;
    }
    size_t j = i + 1;
    std::string directive = "%";
    while (j < fmt.size() && std::strchr("-+ 0#", fmt[j])) directive.push_back(fmt[j++]);
    while (j < fmt.size() && (std::isdigit(static_cast<unsigned char>(fmt[j])) || fmt[j] == '.' || fmt[j] == '*'))
      directive.push_back(fmt[j++]);
    if (j < fmt.size() && (fmt[j] == 'l' || fmt[j] == 'h' || fmt[j] == 'I')) {
      if (fmt[j] == 'I') j += 3;
      else ++j;
    }
    if (j >= fmt.size()) {
      out.append(fmt.substr(i));
      break;
    }
    char conv = fmt[j];
    const Value arg = next < args.size() ? args[next++] : Value();
    char buf[512];
    if (conv == 'd' || conv == 'i' || conv == 'u' || conv == 'x' || conv == 'X' || conv == 'o') {
      if (arg.isNull()) {
        out.append("(null)");
      } else {
        std::string f = directive + "ll" + (conv == 'i' ? 'd' : conv);
        std::snprintf(buf, sizeof buf, f.c_str(), static_cast<long long>(arg.kind() == Repr::Integer ? arg.asInteger() : static_cast<int64_t>(arg.toDouble())));
        out.append(buf);
      }
    } else if (conv == 's') {
      std::string s = arg.isNull() ? "(null)" : arg.kind() == Repr::Text ? arg.asString() : arg.toDisplay();
      std::string f = directive + "s";
      std::snprintf(buf, sizeof buf, f.c_str(), s.c_str());
      out.append(s.size() < 400 ? std::string(buf) : s);
    } else {
      throw errors::raise(2787, {fmt.substr(i, j - i + 1)});
    }
    i = j;
  }
  return out;
}

}  // namespace

Flow Interpreter::runRaiseError(const RaiseErrorStmt& s, Frame& f) {
  StatementPlan& plan = planFor(s);
  const TypeInfo text = TypeInfo::nvarchar(kMaxSize);
  SqlError e;
  e.procedure = std::string(f.procedure);
  e.line = static_cast<int>(s.line);
  Value msg = evaluate(*s.message, TypeInfo::of(SqlType::Unknown), plan, 0, f);
  e.severity = static_cast<int>(evaluate(*s.severity, TypeInfo::of(SqlType::Int), plan, 1, f).asInteger());
  e.state = static_cast<int>(evaluate(*s.state, TypeInfo::of(SqlType::Int), plan, 2, f).asInteger());
  if (s.args.size() > 20) throw errors::raise(2747);
  std::vector<Value> args;
  for (size_t i = 0; i < s.args.size(); ++i) args.push_back(evaluate(*s.args[i], TypeInfo::of(SqlType::Unknown), plan, 3 + i, f));
  if (msg.kind() == Repr::Integer) {
    // A message number: from 13000 on, and not 50000; one without a text is 18054.
    int64_t number = msg.asInteger();
    if (number < 13000 || number == 50000) throw errors::raise(2732, {std::to_string(number)});
    const ErrorEntry* known = findError(static_cast<int>(number));
    if (!known)
      throw errors::raise(18054, {std::to_string(number), std::to_string(e.severity), std::to_string(e.state)});
    e.number = known->number;
    std::vector<std::string> texts;
    for (const Value& a : args) texts.push_back(a.isNull() ? "(null)" : a.toDisplay());
    for (size_t k = texts.size(); k < 3; ++k) texts.emplace_back();
    e.message = fillErrorText(known->text, {texts[0], texts[1], texts[2]});
  } else {
    e.number = 50000;
    e.message = formatMessage(convertValue(msg, typeOfValue(msg), text).asString(), args);
  }
  if (e.severity < 0) e.severity = 0;
  if (e.severity > 25) e.severity = 25;
  if (e.state < 0) e.state = 1;
  state_.rowCount = 0;
  if (e.severity <= 10) {
    f.sink->message(e);
    state_.lastError = 0;
    return Flow::Normal;
  }
  if (tryDepth_ > 0) throw TryJump{e};
  f.sink->error(e);
  ++f.errors;
  state_.lastError = e.number;
  return Flow::Normal;
}

Flow Interpreter::runPrint(const PrintStmt& s, Frame& f) {
  StatementPlan& plan = planFor(s);
  Value v = evaluate(*s.value, TypeInfo::nvarchar(kMaxSize), plan, 0, f);
  SqlError m;
  m.number = 0;
  m.severity = 0;
  m.procedure = std::string(f.procedure);
  m.line = static_cast<int>(s.line);
  m.message = v.isNull() ? std::string() : v.asString();
  f.sink->message(m);
  state_.lastError = 0;
  state_.rowCount = 0;
  return Flow::Normal;
}

Flow Interpreter::runTry(const TryStmt& s, Frame& f) {
  SqlError caught;
  ++tryDepth_;
  try {
    Flow flow = runList(s.tryBody, f);
    --tryDepth_;
    return flow;
  } catch (TryJump& jump) {
    caught = std::move(jump.error);
  } catch (...) {
    --tryDepth_;
    throw;
  }
  --tryDepth_;
  // Errors inside CATCH go where errors of the enclosing code go.
  state_.lastError = caught.number;
  state_.caughtErrors_.push_back(caught);
  try {
    Flow flow = runList(s.catchBody, f);
    state_.caughtErrors_.pop_back();
    return flow;
  } catch (...) {
    state_.caughtErrors_.pop_back();
    throw;
  }
}

Flow Interpreter::runTransaction(const TranStmt& s, Frame& f) {
  (void)f;
  state_.rowCount = 0;
  switch (s.kind) {
    case StmtKind::BeginTran:
      if (state_.tranCount == 0) state_.tranName_ = s.name;
      ++state_.tranCount;
      break;
    case StmtKind::CommitTran:
      if (state_.tranCount == 0)
        throw errors::raise(3902);
      if (--state_.tranCount == 0) {
        try {
          if (!sqlite3_get_autocommit(state_.conn->db)) state_.endWrite(true);
        } catch (...) {
          state_.tranCount = 0;
          state_.transactionEnded(true);
          throw;
        }
        state_.transactionEnded(false);
      }
      break;
    case StmtKind::RollbackTran: {
      if (state_.tranCount == 0)
        throw errors::raise(3903);
      auto sp = state_.savepoints_.end();
      if (!s.name.empty())
        for (auto it = state_.savepoints_.begin(); it != state_.savepoints_.end(); ++it)
          if (sameName(*it, s.name)) sp = it;  // the latest of that name
      if (sp != state_.savepoints_.end()) {
        if (!sqlite3_get_autocommit(state_.conn->db))
          state_.execSql(("ROLLBACK TO " + quoteName("sp_" + s.name)).c_str());
        state_.savepoints_.erase(sp + 1, state_.savepoints_.end());
        state_.transactionEnded(true, true);
      } else if (!s.name.empty() && !sameName(s.name, state_.tranName_)) {
        throw errors::raise(6401, {s.name});
      } else {
        if (!sqlite3_get_autocommit(state_.conn->db)) state_.endWrite(false);
        state_.tranCount = 0;
        state_.transactionEnded(true);
      }
      break;
    }
    case StmtKind::SaveTran:
      if (state_.tranCount == 0)
        throw errors::raise(628);
      // Before the first write there is nothing to mark yet: the savepoint
      // is made when the write transaction begins.
      if (!sqlite3_get_autocommit(state_.conn->db))
        state_.execSql(("SAVEPOINT " + quoteName("sp_" + s.name)).c_str());
      state_.savepoints_.push_back(s.name);
      break;
    default: break;
  }
  state_.lastError = 0;
  return Flow::Normal;
}

std::string Interpreter::evaluateText(const Expr& e, StatementPlan& plan, size_t part, Frame& f) {
  Value v = evaluate(e, TypeInfo::nvarchar(kMaxSize), plan, part, f);
  return v.isNull() ? std::string() : v.asString();
}

}  // namespace quill::tsql
