// EXEC: stored procedures (parsed from their stored text on first use and
// cached per session), dynamic SQL (EXEC('...'), sp_executesql) and
// INSERT ... EXEC.

#include "tsql/common/convert.h"
#include "tsql/run/admin_runner.h"
#include "tsql/run/catalog_procedures.h"
#include "tsql/run/database_switch.h"
#include "tsql/run/ddl_runner.h"
#include "tsql/run/interpreter.h"
#include "tsql/error.h"
#include "tsql/parse/parser.h"

namespace quill::tsql {

namespace {

constexpr int kMaxNestLevel = 32;

// Keeps the rows of the first result set; passes messages and errors on.
class CapturingSink : public ResultSink {
 public:
  explicit CapturingSink(ResultSink& outer) : outer_(outer) {}
  void beginResultSet(const std::vector<ResultColumn>& columns) override {
    if (types.empty())
      for (const auto& c : columns) types.push_back(c.type);
    widthOk = widthOk && columns.size() == types.size();
  }
  void row(const RowReader& r) override {
    if (r.size() != types.size()) return;
    std::vector<Value> values;
    for (size_t i = 0; i < r.size(); ++i) values.push_back(r.value(i));
    rows.push_back(std::move(values));
  }
  void message(const SqlError& m) override { outer_.message(m); }
  void error(const SqlError& e) override { outer_.error(e); }

  std::vector<TypeInfo> types;
  std::vector<std::vector<Value>> rows;
  bool widthOk = true;

 private:
  ResultSink& outer_;
};

}  // namespace

std::vector<CallArg> Interpreter::evaluateArgs(const ExecStmt& s, Frame& f) {
  std::vector<CallArg> args;
  StatementPlan* plan = nullptr;
  for (size_t i = 0; i < s.args.size(); ++i) {
    const ExecArg& a = s.args[i];
    CallArg c;
    c.name = a.name;
    if (!a.value) {
      c.isDefault = true;
    } else {
      const Expr& e = *a.value;
      if (e.kind == ExprKind::Literal) {
        c.value = e.value;
        c.type = e.type;
      } else if (e.kind == ExprKind::Variable) {
        c.value = f.vars[e.slot];
        c.type = f.module->variables[e.slot].type;
        if (a.output) c.outputSlot = e.slot;
      } else {
        if (!plan) plan = &planFor(s);
        c.value = evaluate(e, TypeInfo::of(SqlType::Unknown), *plan, i, f);
        c.type = typeOfValue(c.value);
      }
    }
    args.push_back(std::move(c));
  }
  return args;
}

int Interpreter::invokeProcedure(std::shared_ptr<Module> module, const std::vector<CallArg>& args, Frame& caller,
                                 std::vector<Value>* outputValues, ResultSink& sink) {
  if (state_.nestLevel >= kMaxNestLevel)
    throw errors::raise(217);
  // `module` keeps it alive while it runs, even if DDL inside it empties the cache.
  const Module& m = *module;
  std::vector<std::pair<size_t, int>> outputs;
  Frame f;
  f.module = &m;
  f.vars.resize(m.variables.size());
  f.procedure = m.procedureName;
  f.sink = &sink;
  f.nestLevel = state_.nestLevel + 1;
  try {
    bindArguments(m, args, f, outputs);
  } catch (SqlException& e) {
    e.error().procedure = m.procedureName;
    e.error().line = 0;
    throw;
  }
  int startCount = state_.tranCount;
  {
    SetOptionsScope options(state_);
    ++state_.nestLevel;
    try {
      runModule(m, f);
    } catch (...) {
      --state_.nestLevel;
      dropTempTables(f);  // an error on its way to a CATCH block or ending the batch
      throw;
    }
    --state_.nestLevel;
  }
  return finishProcedure(m, f, caller, outputs, outputValues, sink, startCount);
}

void Interpreter::bindArguments(const Module& m, const std::vector<CallArg>& args, Frame& f,
                                std::vector<std::pair<size_t, int>>& outputs) {
  // Which parameters got a value: on the stack for the usual few.
  unsigned char givenSmall[32] = {};
  std::vector<unsigned char> givenLarge(m.params.size() > 32 ? m.params.size() : 0, 0);
  auto given = [&](size_t k) -> unsigned char& { return givenLarge.empty() ? givenSmall[k] : givenLarge[k]; };
  bool namedSeen = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const CallArg& a = args[i];
    size_t index;
    if (a.name.empty()) {
      if (namedSeen)
        throw errors::raise(119, {std::to_string(i + 1)});
      index = i;
      if (m.params.empty()) throw errors::raise(8146, {m.procedureName});
      if (index >= m.params.size()) throw errors::tooManyArguments(m.procedureName);
    } else {
      namedSeen = true;
      index = m.params.size();
      // Callers name their arguments in the declared order, as a rule.
      if (i < m.params.size() && sameName(m.params[i].name, a.name)) index = i;
      for (size_t k = 0; k < m.params.size() && index == m.params.size(); ++k)
        if (sameName(m.params[k].name, a.name)) index = k;
      if (index == m.params.size())
        throw errors::raise(8145, {a.name, m.procedureName});
    }
    const ProcParam& p = m.params[index];
    if (a.isDefault) continue;
    if (a.outputSlot >= 0) {
      if (!p.output)
        throw errors::raise(8162, {p.name});
      outputs.emplace_back(index, a.outputSlot);
    }
    try {
      // A value already of the parameter's type needs no conversion; a text
      // no longer in UTF-8 bytes than the declared length fits in any case.
      bool fits = p.type.repr() != Repr::Text ||
                  ((p.type.type == SqlType::VarChar || p.type.type == SqlType::NVarChar) && p.type.size != kMaxSize &&
                   a.value.asString().size() <= static_cast<size_t>(p.type.size));
      if (a.type == p.type && a.value.kind() == p.type.repr() && fits)
        f.vars[p.slot] = a.value;
      else
        f.vars[p.slot] = convertValue(a.value, a.type.type == SqlType::Unknown ? typeOfValue(a.value) : a.type, p.type);
    } catch (SqlException& e) {
      if (e.error().number == 245 || e.error().number == 8114 || e.error().number == 241)
        throw errors::convertNumeric(a.type.name().substr(0, a.type.name().find('(')), p.type.name().substr(0, p.type.name().find('(')));
      throw;
    }
    given(index) = 1;
  }
  for (size_t k = 0; k < m.params.size(); ++k) {
    if (given(k)) continue;
    const ProcParam& p = m.params[k];
    if (!p.hasDefault) throw errors::missingArgument(m.procedureName, p.name);
    if (p.defaultValue && p.defaultValue->kind == ExprKind::Literal)
      f.vars[p.slot] = convertValue(p.defaultValue->value, p.defaultValue->type, p.type);
  }
}

void Interpreter::dropTempTables(Frame& f) noexcept {
  try {
    for (const std::string& t : f.tempTables)
      if (const TableMeta* meta = state_.conn->catalog->findTable(t)) ddl_.dropTable(*meta);
  } catch (...) {
    // A table that cannot go now goes with the connection.
  }
  f.tempTables.clear();
}

int Interpreter::finishProcedure(const Module& m, Frame& f, Frame& caller, const std::vector<std::pair<size_t, int>>& outputs,
                                 std::vector<Value>* outputValues, ResultSink& sink, int startCount) {
  for (const std::string& t : f.tempTables)
    if (const TableMeta* meta = state_.conn->catalog->findTable(t)) ddl_.dropTable(*meta);
  f.tempTables.clear();
  caller.errors += f.errors;
  if (state_.tranCount != startCount) {
    SqlError e;
    e.number = 266;
    e.severity = 16;
    e.state = 2;
    e.procedure = m.procedureName;
    e.message = "Transaction count after EXECUTE indicates a mismatching number of BEGIN and COMMIT statements. Previous count = " +
                std::to_string(startCount) + ", current count = " + std::to_string(state_.tranCount) + ".";
    sink.error(e);
    ++caller.errors;
    state_.lastError = 266;
  }
  for (auto [index, slot] : outputs) {
    const ProcParam& p = m.params[index];
    if (p.isCursor) {
      passCursor(f, p.slot, caller, slot);
      continue;
    }
    caller.vars[slot] = convertValue(f.vars[p.slot], p.type, caller.module->variables[slot].type);
  }
  if (outputValues) {
    outputValues->clear();
    bool any = false;
    for (const ProcParam& p : m.params) any = any || p.output;
    if (any)
      for (const ProcParam& p : m.params) outputValues->push_back(f.vars[p.slot]);
  }
  return f.returnStatus;
}

Flow Interpreter::runExec(const ExecStmt& s, Frame& f) {
  std::string name, db;
  if (s.procedureSlot >= 0) {
    const Value& v = f.vars[s.procedureSlot];
    name = v.isNull() ? std::string() : v.toDisplay();
    size_t semi = name.find(';');
    if (semi != std::string::npos) name.resize(semi);
    size_t dot = name.rfind('.');
    if (dot != std::string::npos) name = name.substr(dot + 1);
  } else {
    name = s.procedure.object();
    db = s.procedure.database();
    // master's procedures are the system's: they run here.
    if (sameName(db, "master")) db.clear();
  }
  state_.command = "EXECUTE";
  std::vector<CallArg> args = evaluateArgs(s, f);
  DatabaseSwitch other(state_, db);
  int status = 0;
  if (!runSystemProcedure(name, args, f, status)) {
    // @@ERROR stays as the procedure's last statement left it.
    status = invokeProcedure(state_.procedures.load(*state_.conn, name).module, args, f, nullptr, *f.sink);
  } else {
    state_.lastError = 0;
  }
  f.returnStatus = status;
  if (s.returnSlot >= 0) f.vars[s.returnSlot] = Value::integer(status);
  return Flow::Normal;
}

void Interpreter::runDynamic(const std::string& text, const std::vector<ProcParam>& params,
                             const std::vector<CallArg>& args, Frame& caller) {
  if (state_.nestLevel >= kMaxNestLevel)
    throw errors::raise(217);
  ParseOptions options;
  for (const ProcParam& p : params) options.predeclared.push_back({p.name, p.type, false});
  std::unique_ptr<Module> module;
  try {
    module = parseBatch(text, options);
  } catch (SqlException& e) {
    if (state_.killed_) throw;
    caller.sink->error(e.error());
    ++caller.errors;
    state_.lastError = e.error().number;
    return;
  }
  Frame d;
  d.module = module.get();
  d.vars.resize(module->variables.size());
  d.sink = caller.sink;
  d.nestLevel = state_.nestLevel + 1;
  d.scopeIdentity = caller.scopeIdentity;
  std::vector<std::pair<size_t, int>> outputs;
  bool namedSeen = false;
  for (size_t i = 0; i < args.size(); ++i) {
    size_t index = i;
    if (!args[i].name.empty()) {
      namedSeen = true;
      index = params.size();
      for (size_t k = 0; k < params.size(); ++k)
        if (sameName(params[k].name, args[i].name)) index = k;
    } else if (namedSeen) {
      throw errors::raise(119, {std::to_string(i + 3)});
    }
    if (index >= params.size()) throw errors::raise(8145, {args[i].name, "sp_executesql"});
    if (args[i].isDefault) continue;
    d.vars[index] = convertValue(args[i].value, args[i].type, params[index].type);
    if (args[i].outputSlot >= 0 && params[index].output) outputs.emplace_back(index, args[i].outputSlot);
  }
  {
    SetOptionsScope options(state_);
    ++state_.nestLevel;
    try {
      runModule(*module, d);
    } catch (SqlException& e) {
      --state_.nestLevel;
      dropTempTables(d);
      if (!e.batchAbort() || state_.killed_ || state_.cancelled_ || state_.abortingBatch_) throw;
      caller.sink->error(e.error());
      ++caller.errors;
      state_.lastError = e.error().number;
      return;
    } catch (TryJump&) {
      --state_.nestLevel;
      dropTempTables(d);
      throw;
    }
    --state_.nestLevel;
  }
  for (const std::string& t : d.tempTables)
    if (const TableMeta* meta = state_.conn->catalog->findTable(t)) ddl_.dropTable(*meta);
  caller.errors += d.errors;
  for (auto [index, slot] : outputs)
    caller.vars[slot] = convertValue(d.vars[index], params[index].type, caller.module->variables[slot].type);
}

Flow Interpreter::runExecString(const ExecStringStmt& s, Frame& f) {
  StatementPlan& plan = planFor(s);
  std::string text;
  for (size_t i = 0; i < s.parts.size(); ++i) {
    Value v = evaluate(*s.parts[i], TypeInfo::nvarchar(kMaxSize), plan, i, f);
    if (!v.isNull()) text += v.asString();
  }
  state_.command = "EXECUTE";
  runDynamic(text, {}, {}, f);
  return Flow::Normal;
}

bool Interpreter::runSystemProcedure(const std::string& name, const std::vector<CallArg>& args, Frame& f, int& status) {
  std::string n = lowerAscii(name);
  if (n == "sp_executesql") {
    if (args.empty()) throw errors::missingArgument("sp_executesql", "@statement");
    if (args[0].value.isNull()) return status = 0, true;
    std::string text = args[0].value.kind() == Repr::Text ? args[0].value.asString() : args[0].value.toDisplay();
    std::vector<ProcParam> params;
    std::vector<CallArg> values;
    if (args.size() > 1 && !args[1].value.isNull()) {
      std::unique_ptr<Module> def = parseProcedure("CREATE PROCEDURE sp_executesql " + args[1].value.asString() + " AS RETURN");
      params = std::move(def->params);
    }
    for (size_t i = 2; i < args.size(); ++i) values.push_back(args[i]);
    runDynamic(text, params, values, f);
    status = 0;
    return true;
  }
  if (n == "sp_helptext") {
    if (args.empty()) throw errors::missingArgument("sp_helptext", "@objname");
    std::string object = args[0].value.toDisplay();
    auto o = state_.conn->catalog->findObject(object);
    if (!o || o->definition.empty())
      throw errors::raise(15197, {object});
    std::vector<ResultColumn> cols(1);
    cols[0].name = "Text";
    cols[0].type = TypeInfo::nvarchar(255);
    f.sink->beginResultSet(cols);
    int64_t rows = 0;
    size_t pos = 0;
    const std::string& def = o->definition;
    while (pos < def.size()) {
      size_t nl = def.find('\n', pos);
      std::vector<Value> values{Value::text(def.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos + 1))};
      f.sink->row(RowReader(&values, &cols));
      ++rows;
      if (nl == std::string::npos) break;
      pos = nl + 1;
    }
    f.sink->endResultSet(rows);
    if (!state_.nocount) f.sink->rowCount(rows);
    status = 0;
    return true;
  }
  if (n == "sp_sproc_columns") {
    runSprocColumns(args, f);
    status = 0;
    return true;
  }
  if (n == "sp_pkeys") {
    runPrimaryKeys(args, f);
    status = 0;
    return true;
  }
  if (runCatalogProcedure(state_, n, args, f)) {
    status = 0;
    return true;
  }
  return admin_.runAdminProcedure(n, args, f, status);
}

Flow Interpreter::runInsertExec(const InsertStmt& s, Frame& f) {
  CapturingSink capture(*f.sink);
  ResultSink* saved = f.sink;
  f.sink = &capture;
  try {
    dispatch(*s.exec, f);
  } catch (...) {
    f.sink = saved;
    throw;
  }
  f.sink = saved;
  if (capture.types.empty()) {
    state_.rowCount = 0;
    if (!state_.nocount) f.sink->rowCount(0);
    return Flow::Normal;
  }
  if (!capture.widthOk)
    throw errors::raise(213);
  StatementPlan& plan = planFor(s);
  PreparedSql* p = plan.parts.size() > 100 ? plan.parts[100].get() : nullptr;
  if (!p) p = &prepare(plan, 100, translator(f).insertValues(s, capture.types));
  state_.command = "INSERT";
  // One statement: all rows or none, also inside a user transaction.
  bool wrap = state_.tranCount == 0 && sqlite3_get_autocommit(state_.conn->db);
  if (wrap) state_.beginWrite();
  else {
    state_.writeInTransaction();
    state_.execSql("SAVEPOINT \"__insert_exec\"");
  }
  int64_t n = 0;
  try {
    for (const auto& row : capture.rows) {
      for (size_t i = 0; i < row.size(); ++i) bindValue(p->stmt, static_cast<int>(i + 1), row[i]);
      state_.pendingError.reset();
      int rc = sqlite3_step(p->stmt);
      sqlite3_reset(p->stmt);
      if (rc != SQLITE_DONE) state_.throwSqliteError(rc);
      ++n;
    }
  } catch (...) {
    if (wrap) state_.endWrite(false);
    else sqlite3_exec(state_.conn->db, "ROLLBACK TO \"__insert_exec\"; RELEASE \"__insert_exec\"", nullptr, nullptr, nullptr);
    throw;
  }
  if (wrap) state_.endWrite(true);
  else state_.execSql("RELEASE \"__insert_exec\"");
  if (state_.pendingIdentity) state_.identity = state_.pendingIdentity, f.scopeIdentity = state_.pendingIdentity;
  state_.rowCount = n;
  state_.lastError = 0;
  if (!state_.nocount) f.sink->rowCount(n);
  return Flow::Normal;
}

}  // namespace quill::tsql
