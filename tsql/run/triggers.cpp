// Triggers: CREATE/ALTER/DROP TRIGGER, DISABLE/ENABLE TRIGGER, and their
// firing around a statement's write (see triggers.h). A trigger runs in
// the statement's transaction (one of its own when there is none, so that
// @@TRANCOUNT is 1 inside); a run-time error inside ends the batch and
// rolls the transaction back, and a trigger that ends the transaction
// ends the batch (3609), as in SQL Server.

#include "tsql/run/triggers.h"

#include <cctype>
#include <functional>
#include <map>
#include <unordered_map>
#include <utility>

#include "tsql/error.h"
#include "tsql/parse/trigger_ast.h"
#include "tsql/run/error_class.h"
#include "tsql/run/interpreter.h"

namespace quill::tsql {

namespace {

constexpr int kMaxNestLevel = 32;
// A disabled trigger has a child row of this type.
constexpr const char* kDisabledType = "TRD";
// The level a trigger body reads its rows at; the rows a statement writes
// are tagged one deeper.
constexpr const char* kLevel = "tsql_session_info('trigger_level')";

// Trigger bodies share no translation by shape: `inserted` is another
// table in each trigger.
void unshape(Stmt& s) {
  s.shape.clear();
  switch (s.kind) {
    case StmtKind::If: {
      auto& i = static_cast<IfStmt&>(s);
      if (i.thenStmt) unshape(*i.thenStmt);
      if (i.elseStmt) unshape(*i.elseStmt);
      break;
    }
    case StmtKind::While: unshape(*static_cast<WhileStmt&>(s).body); break;
    case StmtKind::Block:
      for (auto& b : static_cast<BlockStmt&>(s).body) unshape(*b);
      break;
    case StmtKind::Try:
      for (auto& b : static_cast<TryStmt&>(s).tryBody) unshape(*b);
      for (auto& b : static_cast<TryStmt&>(s).catchBody) unshape(*b);
      break;
    default: break;
  }
}

std::shared_ptr<Module> triggerModule(const std::string& text, const std::string& name) {
  ParsedTrigger p = parseTrigger(text);
  for (auto& s : p.module->statements) unshape(*s);
  p.module->procedureName = name;
  return std::shared_ptr<Module>(std::move(p.module));
}

// Catalogue writes in one step with the statement's transaction, or a
// savepoint inside the user's.
void atomically(SessionState& s, const std::function<void()>& fn) {
  bool own = s.tranCount == 0 && sqlite3_get_autocommit(s.conn->db);
  if (own) {
    s.beginWrite();
  } else {
    s.writeInTransaction();
    s.execSql("SAVEPOINT \"__trigger\"");
  }
  try {
    fn();
  } catch (...) {
    if (own) s.endWrite(false);
    else sqlite3_exec(s.conn->db, "ROLLBACK TO \"__trigger\"; RELEASE \"__trigger\"", nullptr, nullptr, nullptr);
    s.conn->catalog->invalidate();
    throw;
  }
  if (own) s.endWrite(true);
  else s.execSql("RELEASE \"__trigger\"");
}

void runSql(SessionState& s, const std::string& sql, int64_t value) {
  sqlite3_stmt* st = nullptr;
  int rc = sqlite3_prepare_v2(s.conn->db, sql.c_str(), -1, &st, nullptr);
  if (rc != SQLITE_OK) s.throwSqliteError(rc);
  sqlite3_bind_int64(st, 1, value);
  rc = sqlite3_step(st);
  sqlite3_finalize(st);
  if (rc != SQLITE_DONE && rc != SQLITE_ROW) s.throwSqliteError(rc);
}

std::string triggerObject(int64_t tableId, const char* what) {
  return quoteName("tsql$trg$" + std::to_string(tableId) + "$" + what);
}

const char* eventWord(uint8_t event) {
  return event == kTriggerInsert ? "INSERT" : event == kTriggerUpdate ? "UPDATE" : "DELETE";
}

}  // namespace

std::string captureTable(int64_t tableId, char which) {
  return std::string("tsql$") + (which == 'i' ? "ins$" : "del$") + std::to_string(tableId);
}

struct Interpreter::TriggerCache {
  uint64_t generation = 0;
  uint64_t connection = 0;
  bool loaded = false;
  // Tables with enabled triggers: their triggers, loaded on first use.
  std::unordered_map<int64_t, std::shared_ptr<TableTriggers>> tables;
  // Capture objects made: (connection, table) -> TableTriggers::captureKey.
  std::map<std::pair<uint64_t, int64_t>, std::string> captures;
};

Interpreter::TriggerCache& Interpreter::triggerCache() {
  if (!triggerCache_) triggerCache_ = std::make_shared<TriggerCache>();
  TriggerCache& c = *triggerCache_;
  uint64_t gen = state_.conn->database->generation.load();
  if (c.loaded && c.generation == gen && c.connection == state_.conn->serial) return c;
  c.tables.clear();
  sqlite3_stmt* st = nullptr;
  int rc = sqlite3_prepare_v2(state_.conn->db,
                              "SELECT DISTINCT t.parent_id FROM main.__tsql_objects t WHERE t.type = 'TR' AND NOT EXISTS"
                              " (SELECT 1 FROM main.__tsql_objects d WHERE d.parent_id = t.id AND d.type = 'TRD')",
                              -1, &st, nullptr);
  if (rc != SQLITE_OK) state_.throwSqliteError(rc);
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) c.tables.emplace(sqlite3_column_int64(st, 0), nullptr);
  sqlite3_finalize(st);
  if (rc != SQLITE_DONE) state_.throwSqliteError(rc);
  // Tables whose triggers went: their capture objects go too.
  for (auto it = c.captures.begin(); it != c.captures.end();) {
    if (it->first.first == state_.conn->serial && !c.tables.count(it->first.second)) {
      dropCapture(it->first.second);
      it = c.captures.erase(it);
    } else {
      ++it;
    }
  }
  c.generation = gen;
  c.connection = state_.conn->serial;
  c.loaded = true;
  return c;
}

void Interpreter::dropCapture(int64_t tableId) {
  std::string sql;
  for (const char* what : {"ai", "au", "ad", "ii", "iu", "id"})
    sql += "DROP TRIGGER IF EXISTS temp." + triggerObject(tableId, what) + ";";
  for (char w : {'i', 'd'}) sql += "DROP TABLE IF EXISTS temp." + quoteName(captureTable(tableId, w)) + ";";
  state_.execSql(sql.c_str());
}

const TableTriggers* Interpreter::triggersOf(StatementPlan& plan, const ObjectName& target,
                                             const std::vector<TableRefPtr>* from) {
  if (plan.triggersKnown) return plan.triggers.get();
  TriggerCache& c = triggerCache();
  plan.triggersKnown = true;
  if (c.tables.empty() || target.empty() || target.object().empty() || target.object()[0] == '#') return nullptr;
  const TableMeta* t = state_.conn->catalog->findTable(target.object());
  if (!t && from) {
    // UPDATE alias SET ... FROM table alias
    for (const TableRefPtr& r : *from)
      if (r->kind == TableRef::Kind::Named && !r->isCall && sameName(r->alias, target.object()))
        t = state_.conn->catalog->findTable(r->name.object());
  }
  if (!t) return nullptr;
  auto it = c.tables.find(t->id);
  if (it == c.tables.end()) return nullptr;
  if (!it->second) it->second = loadTriggers(*t);
  plan.triggers = it->second;
  return plan.triggers.get();
}

std::shared_ptr<TableTriggers> Interpreter::loadTriggers(const TableMeta& t) {
  auto tt = std::make_shared<TableTriggers>();
  tt->table = t;
  Catalog& catalog = *state_.conn->catalog;
  for (const ObjectMeta& o : catalog.childObjects(t.id, "TR")) {
    if (!catalog.childObjects(o.id, kDisabledType).empty()) continue;
    TriggerDef d;
    d.id = o.id;
    d.name = o.name;
    d.text = o.definition;
    ParsedTrigger p = parseTrigger(o.definition);
    d.insteadOf = p.insteadOf;
    d.events = p.events;
    d.module = triggerModule(o.definition, o.name);
    (d.insteadOf ? tt->insteadEvents : tt->afterEvents) |= d.events;
    tt->triggers.push_back(std::move(d));
  }
  for (char w : {'i', 'd'}) {
    TableMeta m = t;
    m.name = w == 'i' ? "inserted" : "deleted";
    m.keys.clear();
    m.temp = false;
    std::string cols;
    for (ColumnMeta& c : m.columns) {
      c.identity = false;
      c.computed = false;
      c.primaryKey = false;
      cols += (cols.empty() ? "" : ", ") + quoteName(c.name);
    }
    m.sqlName = "(SELECT " + cols + " FROM temp." + quoteName(captureTable(t.id, w)) + " WHERE \"tsql$lvl\" = " + kLevel + ")";
    tt->pseudoTables.push_back(std::move(m));
  }
  tt->captureKey = std::to_string(t.signature) + ":" + std::to_string(tt->afterEvents) + ":" +
                   std::to_string(tt->insteadEvents);
  return tt;
}

void Interpreter::ensureCapture(const TableTriggers& tt) {
  TriggerCache& c = triggerCache();
  int64_t id = tt.table.id;
  std::string& made = c.captures[{state_.conn->serial, id}];
  std::string probe = captureTable(id, 'i');
  if (made == tt.captureKey &&
      sqlite3_table_column_metadata(state_.conn->db, "temp", probe.c_str(), "tsql$lvl", nullptr, nullptr, nullptr,
                                    nullptr, nullptr) == SQLITE_OK)
    return;
  dropCapture(id);
  std::string cols, newRow, oldRow;
  for (const ColumnMeta& col : tt.table.columns) {
    cols += ", " + quoteName(col.name);
    newRow += ", NEW." + quoteName(col.name);
    oldRow += ", OLD." + quoteName(col.name);
  }
  // A trigger's statements name their tables without a schema.
  std::string ins = quoteName(captureTable(id, 'i'));
  std::string del = quoteName(captureTable(id, 'd'));
  std::string sql = "CREATE TEMP TABLE " + ins + " (\"tsql$lvl\"" + cols + ");CREATE TEMP TABLE " + del +
                    " (\"tsql$lvl\"" + cols + ");";
  std::string level = std::string(kLevel) + " + 1";
  std::string table = "main." + quoteName(tt.table.name);
  auto body = [&](uint8_t event) {
    std::string b;
    if (event != kTriggerDelete) b += "INSERT INTO " + ins + " VALUES (" + level + newRow + ");";
    if (event != kTriggerInsert) b += "INSERT INTO " + del + " VALUES (" + level + oldRow + ");";
    return b;
  };
  for (uint8_t event : {kTriggerInsert, kTriggerUpdate, kTriggerDelete}) {
    std::string suffix(1, static_cast<char>(std::tolower(eventWord(event)[0])));
    if (tt.afterEvents & event)
      sql += "CREATE TEMP TRIGGER " + triggerObject(id, ("a" + suffix).c_str()) + " AFTER " + eventWord(event) +
             " ON " + table + " BEGIN " + body(event) + " END;";
    if (tt.insteadEvents & event) {
      // The row is kept out of the table unless the INSTEAD OF trigger
      // itself writes it.
      sql += "CREATE TEMP TRIGGER " + triggerObject(id, ("i" + suffix).c_str()) +
             (tt.table.type == 'V' ? " INSTEAD OF " : " BEFORE ") + eventWord(event) + " ON " + table +
             " WHEN tsql_session_info('instead_of', " + std::to_string(id) + ") = 1 BEGIN " + body(event) +
             (tt.table.type == 'V' ? "" : " SELECT RAISE(IGNORE);") + " END;";
    }
  }
  state_.execSql(sql.c_str());
  made = tt.captureKey;
}

bool Interpreter::insteadOfRunning(int64_t tableId) const {
  for (const TriggerScope& s : state_.triggerScopes_)
    if (s.insteadOf && s.tableId == tableId) return true;
  return false;
}

int Interpreter::writeWithTriggers(const TableTriggers& tt, uint8_t event, const std::vector<std::string>* setColumns,
                                   Frame& f, const std::function<int()>& step) {
  bool instead = (tt.insteadEvents & event) && !insteadOfRunning(tt.table.id);
  if (!instead && !(tt.afterEvents & event)) return step();
  ensureCapture(tt);
  int level = state_.nestLevel + 1;
  auto clearLevel = [&] {
    for (char w : {'i', 'd'})
      runSql(state_, "DELETE FROM temp." + quoteName(captureTable(tt.table.id, w)) + " WHERE \"tsql$lvl\" = ?1", level);
  };
  bool own = state_.tranCount == 0;
  if (own) ++state_.tranCount;
  int n = 0;
  try {
    clearLevel();
    n = step();
    if (instead) {
      sqlite3_stmt* st = nullptr;
      std::string sql = "SELECT count(*) FROM temp." +
                        quoteName(captureTable(tt.table.id, event == kTriggerDelete ? 'd' : 'i')) +
                        " WHERE \"tsql$lvl\" = ?1";
      sqlite3_prepare_v2(state_.conn->db, sql.c_str(), -1, &st, nullptr);
      sqlite3_bind_int64(st, 1, level);
      if (sqlite3_step(st) == SQLITE_ROW) n = sqlite3_column_int(st, 0);
      sqlite3_finalize(st);
    }
    for (const TriggerDef& d : tt.triggers) {
      if (d.insteadOf != instead || !(d.events & event)) continue;
      // A trigger does not fire for its own writes to its table (RECURSIVE_TRIGGERS OFF).
      if (!state_.triggerScopes_.empty() && state_.triggerScopes_.back().triggerId == d.id) continue;
      fireTrigger(tt, d, event, setColumns, n, f);
      if (state_.tranCount == 0) {
        // The trigger ended the transaction: the batch ends here.
        state_.abortingBatch_ = true;
        throw SqlException(errors::raise(3609).error(), true);
      }
    }
    clearLevel();
  } catch (...) {
    if (own && state_.tranCount > 0) rollBackTransaction(state_);
    throw;
  }
  if (own && state_.tranCount == 1) {
    state_.tranCount = 0;
    if (!sqlite3_get_autocommit(state_.conn->db)) state_.endWrite(true);
    state_.transactionEnded(false);
  }
  return n;
}

void Interpreter::fireTrigger(const TableTriggers& tt, const TriggerDef& d, uint8_t event,
                              const std::vector<std::string>* setColumns, int rows, Frame& f) {
  int level = state_.nestLevel + 1;
  if (level > kMaxNestLevel) throw errors::raise(217);
  // A trigger under way (nested through another table) gets a copy of its own.
  std::shared_ptr<Module> module = d.module;
  if (module.use_count() > 2) module = triggerModule(d.text, d.name);
  const Module& m = *module;
  Frame tf;
  tf.module = &m;
  tf.vars.resize(m.variables.size());
  tf.procedure = m.procedureName;
  tf.sink = f.sink;
  tf.nestLevel = level;
  tf.pseudoTables = &tt.pseudoTables;
  TriggerScope scope;
  scope.tableId = tt.table.id;
  scope.triggerId = d.id;
  scope.insteadOf = d.insteadOf;
  for (const ColumnMeta& c : tt.table.columns) {
    scope.columns.push_back(c.name);
    bool set = event == kTriggerInsert;
    if (event == kTriggerUpdate && setColumns)
      for (const std::string& s : *setColumns) set = set || sameName(s, c.name);
    scope.updated.push_back(set);
  }
  SetOptionsScope options(state_);
  // A run-time error inside a trigger ends the batch and the transaction.
  state_.xactAbort = true;
  state_.triggerScopes_.push_back(std::move(scope));
  state_.nestLevel = level;
  state_.rowCount = rows;
  auto restore = [&] {
    state_.nestLevel = level - 1;
    state_.triggerScopes_.pop_back();
  };
  try {
    runModule(m, tf);
  } catch (...) {
    restore();
    dropTempTables(tf);
    throw;
  }
  restore();
  dropTempTables(tf);
}

Value Interpreter::triggerFact(const std::string& what, const Value& a) const {
  if (what == "trigger_level") return Value::integer(state_.nestLevel);
  if (what == "instead_of") return Value::integer(a.isNull() || insteadOfRunning(a.asInteger()) ? 0 : 1);
  if (state_.triggerScopes_.empty()) return {};
  const TriggerScope& s = state_.triggerScopes_.back();
  if (what == "update") {
    std::string column = a.isNull() ? std::string() : a.toDisplay();
    for (size_t i = 0; i < s.columns.size(); ++i)
      if (sameName(s.columns[i], column)) return Value::integer(s.updated[i] ? 1 : 0);
    throw errors::raise(207, {column});
  }
  // COLUMNS_UPDATED(): a bit a column, the first column the low bit of the first byte.
  std::string bits((s.updated.size() + 7) / 8, '\0');
  for (size_t i = 0; i < s.updated.size(); ++i)
    if (s.updated[i]) bits[i / 8] = static_cast<char>(bits[i / 8] | (1 << (i % 8)));
  return Value::binary(bits);
}

// ---- definitions ----

Flow Interpreter::runCreateTrigger(const CreateTriggerStmt& s, Frame& f) {
  (void)f;
  Catalog& catalog = *state_.conn->catalog;
  const std::string& name = s.name.object();
  ParsedTrigger parsed = parseTrigger(s.text);
  const TableMeta* t = s.table.object().empty() || s.table.object()[0] == '#' ? nullptr
                                                                              : catalog.findTable(s.table.object());
  if (!t || t->type == 'S' || (t->type == 'V' && !parsed.insteadOf)) throw errors::raise(8197, {s.table.display()});
  auto existing = catalog.findObject(name);
  if (s.alter) {
    if (!existing || existing->type != "TR") throw errors::invalidObject(name);
  } else if (existing) {
    throw errors::objectExists(name);
  }
  if (parsed.insteadOf) {
    // One INSTEAD OF trigger an event.
    for (const ObjectMeta& o : catalog.childObjects(t->id, "TR")) {
      if (existing && o.id == existing->id) continue;
      ParsedTrigger other = parseTrigger(o.definition);
      uint8_t both = other.insteadOf ? static_cast<uint8_t>(other.events & parsed.events) : 0;
      if (both)
        throw errors::raise(2111, {s.alter ? "ALTER" : "CREATE", name, t->name, eventWord(both & kTriggerInsert ? kTriggerInsert
                                                                           : both & kTriggerUpdate ? kTriggerUpdate
                                                                                                   : kTriggerDelete)});
    }
  }
  state_.command = s.alter ? "ALTER TRIGGER" : "CREATE TRIGGER";
  atomically(state_, [&] {
    if (existing) {
      sqlite3_stmt* st = nullptr;
      sqlite3_prepare_v2(state_.conn->db, "UPDATE __tsql_objects SET definition = ?1, parent_id = ?2 WHERE id = ?3", -1,
                         &st, nullptr);
      sqlite3_bind_text(st, 1, s.text.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int64(st, 2, t->id);
      sqlite3_bind_int64(st, 3, existing->id);
      int rc = sqlite3_step(st);
      sqlite3_finalize(st);
      if (rc != SQLITE_DONE) state_.throwSqliteError(rc);
    } else {
      catalog.addObject(name, "TR", t->id, s.text, false);
    }
  });
  state_.catalogChanged();
  state_.lastError = 0;
  state_.rowCount = 0;
  return Flow::Normal;
}

Flow Interpreter::runTriggerState(const TriggerStateStmt& s, Frame& f) {
  (void)f;
  Catalog& catalog = *state_.conn->catalog;
  const TableMeta* t = s.table.object().empty() || s.table.object()[0] == '#' ? nullptr
                                                                              : catalog.findTable(s.table.object());
  if (!t || t->type == 'S') throw errors::raise(1088, {s.table.display()});
  std::vector<ObjectMeta> triggers = catalog.childObjects(t->id, "TR");
  std::vector<int64_t> chosen;
  if (s.all) {
    for (const ObjectMeta& o : triggers) chosen.push_back(o.id);
  } else {
    for (const std::string& n : s.names) {
      const ObjectMeta* found = nullptr;
      for (const ObjectMeta& o : triggers)
        if (sameName(o.name, n)) found = &o;
      if (!found) throw errors::raise(1088, {n});
      chosen.push_back(found->id);
    }
  }
  state_.command = s.enable ? "ENABLE TRIGGER" : "DISABLE TRIGGER";
  atomically(state_, [&] {
    for (int64_t id : chosen) {
      runSql(state_, "DELETE FROM __tsql_objects WHERE parent_id = ?1 AND type = 'TRD'", id);
      if (!s.enable) catalog.addObject("tsql$disabled", kDisabledType, id, std::string(), false);
    }
  });
  state_.catalogChanged();
  state_.lastError = 0;
  state_.rowCount = 0;
  return Flow::Normal;
}

}  // namespace quill::tsql
