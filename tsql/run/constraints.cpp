// CHECK and FOREIGN KEY constraints as triggers (see constraints.h).

#include "tsql/run/constraints.h"

#include <algorithm>
#include <cstdio>
#include <set>

#include "tsql/parse/parser.h"
#include "tsql/run/session_state.h"
#include "tsql/translate/translator.h"

namespace quill::tsql {

namespace {

// What a trigger stops its statement with: the kind of constraint ("CHECK",
// "FOREIGN KEY", "REFERENCE"), its name, the table and the column the 547
// error names, and whether the table is temporary; tab-separated.
constexpr std::string_view kViolation = "tsql constraint\t";

std::string violationText(const char* kind, const std::string& name, const std::string& table,
                          const std::string& column, bool temp) {
  return std::string(kViolation) + kind + "\t" + name + "\t" + table + "\t" + column + "\t" + (temp ? "1" : "0");
}

std::string stopWith(const std::string& text) { return "SELECT RAISE(ABORT, " + quoteString(text) + ");"; }

std::string triggerName(const std::string& constraint, const char* suffix) {
  return quoteName(constraint + "$" + suffix);
}

// The one column a condition reads, or empty when it reads none or several.
std::string soleColumn(const std::string& condition) {
  std::set<std::string> names;
  std::string first;
  ExprPtr e = parseExpression(condition);
  std::vector<const Expr*> pending{e.get()};
  while (!pending.empty()) {
    const Expr* x = pending.back();
    pending.pop_back();
    if (!x) continue;
    if (x->kind == ExprKind::Column && names.insert(lowerAscii(x->name)).second && first.empty()) first = x->name;
    for (const auto& a : x->args) pending.push_back(a.get());
  }
  return names.size() == 1 ? first : std::string();
}

std::vector<std::string> splitList(const std::string& s, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t end = s.find(sep, start);
    out.push_back(s.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return out;
    start = end + 1;
  }
}

std::string joinList(const std::vector<std::string>& items, char sep) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) out += (i ? std::string(1, sep) : std::string()) + items[i];
  return out;
}

// "a.x = b.y AND ..." over the key's column pairs.
std::string matchKeys(const std::string& childAlias, const std::vector<std::string>& childColumns,
                      const std::string& parentAlias, const std::vector<std::string>& parentColumns) {
  std::string out;
  for (size_t i = 0; i < childColumns.size(); ++i)
    out += (i ? " AND " : "") + childAlias + "." + quoteName(childColumns[i]) + " = " + parentAlias + "." +
           quoteName(parentColumns[i]);
  return out;
}

std::string allNotNull(const std::string& alias, const std::vector<std::string>& columns) {
  std::string out;
  for (size_t i = 0; i < columns.size(); ++i) out += (i ? " AND " : "") + alias + "." + quoteName(columns[i]) + " IS NOT NULL";
  return out;
}

std::string soleOf(const std::vector<std::string>& columns) { return columns.size() == 1 ? columns[0] : std::string(); }

bool stepFindsRow(SessionState& s, const std::string& sql) {
  sqlite3_stmt* st = nullptr;
  int rc = sqlite3_prepare_v2(s.conn->db, sql.c_str(), -1, &st, nullptr);
  if (rc != SQLITE_OK) s.throwSqliteError(rc);
  s.pendingError.reset();
  rc = sqlite3_step(st);
  sqlite3_finalize(st);
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) s.throwSqliteError(rc);
  return rc == SQLITE_ROW;
}

SqlException conflict(SessionState& s, const std::string& verb, const char* kind, const std::string& name,
                      const std::string& table, const std::string& column, bool temp) {
  return errors::raise(547, {verb, kind, name, temp ? "tempdb" : s.conn->database->name, "dbo." + table,
                             column.empty() ? "" : ", column '" + column + "'"});
}

}  // namespace

std::string defaultConstraintName(const char* prefix, const std::string& table, const std::string& column, int64_t number) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "%08llX", static_cast<unsigned long long>(number * 2654435761ULL & 0xFFFFFFFFULL));
  return std::string(prefix) + "__" + table + "__" + (column.empty() ? "" : column + "__") + hex;
}

std::string freshConstraintName(SessionState& s, const char* prefix, const std::string& table, const std::string& column,
                                int64_t number, const std::vector<std::string>& taken) {
  // Distinct numbers hash to distinct names: the multiplier is odd.
  for (;; ++number) {
    std::string name = defaultConstraintName(prefix, table, column, number);
    bool used = s.conn->catalog->findObject(name).has_value();
    for (const std::string& t : taken) used = used || sameName(t, name);
    if (!used) return name;
  }
}

// ---- CHECK ----

void addCheckTriggers(SessionState& s, Translator& tr, const TableMeta& t, const std::string& name,
                      const std::string& condition) {
  std::string cond = tr.checkCondition(t, condition, "NEW");
  std::string body = " WHEN NOT (" + cond + ") BEGIN " +
                     stopWith(violationText("CHECK", name, t.name, soleColumn(condition), t.temp)) + " END";
  std::string create = t.temp ? "CREATE TEMP TRIGGER " : "CREATE TRIGGER ";
  s.execSql((create + triggerName(name, "i") + " BEFORE INSERT ON " + quoteName(t.name) + body).c_str());
  s.execSql((create + triggerName(name, "u") + " BEFORE UPDATE ON " + quoteName(t.name) + body).c_str());
}

void restoreConstraintTriggers(SessionState& s, Translator& tr, const TableMeta& t) {
  for (const ObjectMeta& c : s.conn->catalog->childObjects(t.id, "C")) {
    dropConstraintTriggers(s, c.name, t.temp);
    if (!constraintState(s, c.name, t.temp).disabled) addCheckTriggers(s, tr, t, c.name, c.definition);
  }
  if (t.temp) return;
  std::vector<ForeignKey> keys = foreignKeysReferencing(s, t.name);
  for (const ObjectMeta& c : s.conn->catalog->childObjects(t.id, "F")) keys.push_back(ForeignKey::parse(c.name, c.definition));
  for (const ForeignKey& fk : keys) {
    dropConstraintTriggers(s, fk.name, false);
    if (!constraintState(s, fk.name, false).disabled) addForeignKeyTriggers(s, fk);
  }
}

void checkExistingRows(SessionState& s, Translator& tr, const TableMeta& t, const std::string& name,
                       const std::string& condition) {
  const std::string alias = quoteName("tsql$row");
  std::string sql = "SELECT 1 FROM " + t.sqlName + " AS " + alias + " WHERE NOT (" +
                    tr.checkCondition(t, condition, alias) + ") LIMIT 1";
  if (stepFindsRow(s, sql)) throw conflict(s, "ALTER TABLE", "CHECK", name, t.name, soleColumn(condition), t.temp);
}

// ---- FOREIGN KEY ----

std::string ForeignKey::definition() const {
  return joinList({child, joinList(childColumns, ','), parent, joinList(parentColumns, ','), onDelete, onUpdate}, '\t');
}

ForeignKey ForeignKey::parse(const std::string& name, const std::string& definition) {
  ForeignKey fk;
  fk.name = name;
  std::vector<std::string> parts = splitList(definition, '\t');
  if (parts.size() != 6) return fk;
  fk.child = parts[0];
  fk.childColumns = splitList(parts[1], ',');
  fk.parent = parts[2];
  fk.parentColumns = splitList(parts[3], ',');
  fk.onDelete = parts[4];
  fk.onUpdate = parts[5];
  return fk;
}

ForeignKey resolveForeignKey(SessionState& s, const TableMeta& child, const std::string& name,
                             const std::vector<std::string>& columns, const ForeignKeyRef& ref) {
  ForeignKey fk;
  fk.name = name;
  fk.child = child.name;
  fk.onDelete = ref.onDelete;
  fk.onUpdate = ref.onUpdate;
  if (fk.onDelete == "set default" || fk.onUpdate == "set default")
    throw errors::raise(40000, {"ON DELETE/UPDATE SET DEFAULT"});
  const std::string& target = ref.table.object();
  const TableMeta* parent = sameName(target, child.name) ? &child : s.conn->catalog->findTable(target);
  if (!parent || parent->type != 'U') throw errors::raise(1767, {name, target});
  fk.parent = parent->name;
  for (const std::string& c : columns) {
    int i = child.findColumn(c);
    if (i < 0) throw errors::raise(1769, {name, c, child.name});
    fk.childColumns.push_back(child.columns[i].name);
  }
  std::vector<std::string> wanted = ref.columns;
  if (wanted.empty())
    for (const ColumnMeta& c : parent->columns)
      if (c.primaryKey) wanted.push_back(c.name);
  for (const std::string& c : wanted) {
    int i = parent->findColumn(c);
    if (i < 0) throw errors::raise(1770, {name, c, parent->name});
    fk.parentColumns.push_back(parent->columns[i].name);
  }
  if (fk.parentColumns.size() != fk.childColumns.size()) throw errors::raise(8139, {child.name});
  // A table's rows changing its own rows by cascade could loop: SQL Server
  // refuses every action but NO ACTION on a key that references its table.
  if (parent == &child && (fk.onDelete != "no action" || fk.onUpdate != "no action"))
    throw errors::raise(1785, {name, child.name});
  return fk;
}

void addForeignKeyTriggers(SessionState& s, const ForeignKey& fk) {
  const std::string child = quoteName(fk.child), parent = quoteName(fk.parent);
  // The referencing row must find its parent unless a column of it is NULL.
  std::string missing = " WHEN " + allNotNull("NEW", fk.childColumns) + " AND NOT EXISTS (SELECT 1 FROM " + parent +
                        " WHERE " + matchKeys(parent, fk.parentColumns, "NEW", fk.childColumns) + ") BEGIN " +
                        stopWith(violationText("FOREIGN KEY", fk.name, fk.parent, soleOf(fk.parentColumns), false)) +
                        " END";
  std::string childCols;
  for (size_t i = 0; i < fk.childColumns.size(); ++i) childCols += (i ? ", " : "") + quoteName(fk.childColumns[i]);
  std::string parentCols;
  for (size_t i = 0; i < fk.parentColumns.size(); ++i) parentCols += (i ? ", " : "") + quoteName(fk.parentColumns[i]);
  s.execSql(("CREATE TRIGGER " + triggerName(fk.name, "i") + " BEFORE INSERT ON " + child + missing).c_str());
  s.execSql(("CREATE TRIGGER " + triggerName(fk.name, "u") + " BEFORE UPDATE OF " + childCols + " ON " + child + missing).c_str());

  std::string referenced = matchKeys(child, fk.childColumns, "OLD", fk.parentColumns);
  std::string refused = stopWith(violationText("REFERENCE", fk.name, fk.child, soleOf(fk.childColumns), false));
  auto setChildren = [&](const char* row) {
    std::string sets;
    for (size_t i = 0; i < fk.childColumns.size(); ++i)
      sets += (i ? ", " : "") + quoteName(fk.childColumns[i]) + " = " +
              (row ? std::string(row) + "." + quoteName(fk.parentColumns[i]) : std::string("NULL"));
    return "UPDATE " + child + " SET " + sets + " WHERE " + referenced + ";";
  };
  std::string deleteSql;
  if (fk.onDelete == "cascade")
    deleteSql = " AFTER DELETE ON " + parent + " BEGIN DELETE FROM " + child + " WHERE " + referenced + "; END";
  else if (fk.onDelete == "set null")
    deleteSql = " AFTER DELETE ON " + parent + " BEGIN " + setChildren(nullptr) + " END";
  else
    deleteSql = " BEFORE DELETE ON " + parent + " WHEN EXISTS (SELECT 1 FROM " + child + " WHERE " + referenced +
                ") BEGIN " + refused + " END";
  s.execSql(("CREATE TRIGGER " + triggerName(fk.name, "pd") + deleteSql).c_str());

  std::string changed;
  for (size_t i = 0; i < fk.parentColumns.size(); ++i)
    changed += (i ? " OR " : "") + std::string("OLD.") + quoteName(fk.parentColumns[i]) + " IS NOT NEW." +
               quoteName(fk.parentColumns[i]);
  std::string on = " UPDATE OF " + parentCols + " ON " + parent + " WHEN (" + changed + ")";
  std::string updateSql;
  if (fk.onUpdate == "cascade")
    updateSql = " AFTER" + on + " BEGIN " + setChildren("NEW") + " END";
  else if (fk.onUpdate == "set null")
    updateSql = " AFTER" + on + " BEGIN " + setChildren(nullptr) + " END";
  else
    updateSql = " BEFORE" + on + " AND EXISTS (SELECT 1 FROM " + child + " WHERE " + referenced + ") BEGIN " + refused +
                " END";
  s.execSql(("CREATE TRIGGER " + triggerName(fk.name, "pu") + updateSql).c_str());
}

void checkExistingReferences(SessionState& s, const ForeignKey& fk) {
  const std::string child = quoteName(fk.child), parent = quoteName(fk.parent);
  std::string sql = "SELECT 1 FROM " + child + " WHERE " + allNotNull(child, fk.childColumns) +
                    " AND NOT EXISTS (SELECT 1 FROM " + parent + " WHERE " +
                    matchKeys(parent, fk.parentColumns, child, fk.childColumns) + ") LIMIT 1";
  if (stepFindsRow(s, sql))
    throw conflict(s, "ALTER TABLE", "FOREIGN KEY", fk.name, fk.parent, soleOf(fk.parentColumns), false);
}

std::vector<ForeignKey> foreignKeysReferencing(SessionState& s, const std::string& table) {
  std::vector<ForeignKey> out;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(s.conn->db, "SELECT name, definition FROM main.__tsql_objects WHERE type = 'F'", -1, &st,
                         nullptr) != SQLITE_OK)
    return out;
  while (sqlite3_step(st) == SQLITE_ROW) {
    const char* name = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    const char* def = reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
    ForeignKey fk = ForeignKey::parse(name ? name : "", def ? def : "");
    if (sameName(fk.parent, table) && !sameName(fk.child, table)) out.push_back(std::move(fk));
  }
  sqlite3_finalize(st);
  return out;
}

// ---- CHECK and FOREIGN KEY switched off and on ----

ConstraintState constraintState(SessionState& s, const std::string& name, bool temp) {
  ConstraintState state;
  sqlite3_stmt* st = nullptr;
  std::string sql = std::string("SELECT definition FROM ") + (temp ? "temp" : "main") +
                    ".__tsql_objects WHERE type = 'NC' AND name = ?1";
  if (sqlite3_prepare_v2(s.conn->db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) return state;
  sqlite3_bind_text(st, 1, name.c_str(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
  if (sqlite3_step(st) == SQLITE_ROW) {
    const char* d = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    state.disabled = d && d[0] == '1';
    state.notTrusted = d && d[0] && d[1] == '1';
  }
  sqlite3_finalize(st);
  return state;
}

void setConstraintState(SessionState& s, const TableMeta& t, const std::string& name, ConstraintState state) {
  sqlite3_stmt* st = nullptr;
  std::string sql = std::string("DELETE FROM ") + (t.temp ? "temp" : "main") +
                    ".__tsql_objects WHERE type = 'NC' AND name = ?1";
  int rc = sqlite3_prepare_v2(s.conn->db, sql.c_str(), -1, &st, nullptr);
  if (rc != SQLITE_OK) s.throwSqliteError(rc);
  sqlite3_bind_text(st, 1, name.c_str(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
  rc = sqlite3_step(st);
  sqlite3_finalize(st);
  if (rc != SQLITE_DONE) s.throwSqliteError(rc);
  if (!state.disabled && !state.notTrusted) return;
  std::string definition = std::string(state.disabled ? "1" : "0") + (state.notTrusted ? "1" : "0");
  s.conn->catalog->addObject(name, "NC", t.id, definition, t.temp);
}

void switchConstraints(SessionState& s, Translator& tr, const TableMeta& t, const AlterTableStmt& stmt) {
  std::vector<ObjectMeta> targets;
  std::vector<ObjectMeta> own = s.conn->catalog->childObjects(t.id, "C");
  for (const ObjectMeta& o : s.conn->catalog->childObjects(t.id, "F")) own.push_back(o);
  if (stmt.switchNames.empty()) targets = own;
  for (const std::string& name : stmt.switchNames) {
    auto found = std::find_if(own.begin(), own.end(), [&](const ObjectMeta& o) { return sameName(o.name, name); });
    if (found == own.end()) throw errors::raise(4917, {name});
    targets.push_back(*found);
  }
  for (const ObjectMeta& c : targets) {
    ConstraintState state = constraintState(s, c.name, t.temp);
    bool check = c.type == "C";
    if (stmt.switchConstraints < 0) {
      if (!state.disabled) dropConstraintTriggers(s, c.name, t.temp);
      setConstraintState(s, t, c.name, {true, true});
      continue;
    }
    if (stmt.withCheck) {
      if (check) checkExistingRows(s, tr, t, c.name, c.definition);
      else checkExistingReferences(s, ForeignKey::parse(c.name, c.definition));
      state.notTrusted = false;
    }
    if (state.disabled) {
      if (check) addCheckTriggers(s, tr, t, c.name, c.definition);
      else addForeignKeyTriggers(s, ForeignKey::parse(c.name, c.definition));
      state.disabled = false;
    }
    setConstraintState(s, t, c.name, state);
  }
}

// ---- UNIQUE over nullable columns ----

std::string nullKeyIndexName(const std::string& table, const std::string& keyName) {
  return table + "$" + keyName + "$null";
}

void addNullKeyIndex(SessionState& s, const std::string& table, bool temp, const std::vector<ColumnMeta>& columns,
                     const std::string& keyName, const std::vector<std::string>& keyColumns) {
  std::string values, anyNull;
  bool nullable = false;
  for (const std::string& k : keyColumns) {
    const ColumnMeta* c = nullptr;
    for (const ColumnMeta& m : columns)
      if (sameName(m.name, k)) c = &m;
    if (!c) return;
    nullable = nullable || c->nullable;
    std::string q = quoteName(c->name);
    bool text = c->type.repr() == Repr::Text;
    // NULL and a value stay apart through the flag beside the value.
    values += (values.empty() ? "" : ", ") + std::string("coalesce(") + q + (text ? ", '') COLLATE \"TSQL\"" : ", 0)") +
              ", " + q + " IS NULL";
    anyNull += (anyNull.empty() ? "" : " OR ") + q + " IS NULL";
  }
  if (!nullable) return;
  s.execSql(("CREATE UNIQUE INDEX " + std::string(temp ? "temp." : "") + quoteName(nullKeyIndexName(table, keyName)) +
             " ON " + quoteName(table) + " (" + values + ") WHERE " + anyNull)
                .c_str());
}

std::optional<SqlException> nullKeyViolation(SessionState& s, const std::string& message) {
  size_t open = message.find("index '");
  if (open == std::string::npos) return std::nullopt;
  std::string index = message.substr(open + 7, message.size() - open - 8);  // table$key$null
  size_t dollar = index.find('$');
  if (dollar == std::string::npos || index.size() < dollar + 6) return std::nullopt;
  std::string table = index.substr(0, dollar);
  std::string key = index.substr(dollar + 1, index.size() - dollar - 6);
  const TableMeta* t = s.conn->catalog->findTable(table);
  if (!t) return std::nullopt;
  for (const KeyMeta& k : t->keys) {
    if (!sameName(k.name, key)) continue;
    SqlException e = k.type == "IX" ? errors::raise(2601, {t->name, k.name})
                                    : errors::raise(2627, {"UNIQUE KEY", k.name, t->name});
    if (k.columns.size() == 1) e.error().message += " The duplicate key value is (<NULL>).";
    return e;
  }
  return std::nullopt;
}

namespace {

// Runs the statement again (`again`) inside a savepoint that undoes it,
// with a probe on `event` that stops it at the first row whose key another
// row holds (NULL matching NULL, as SQL Server's keys have it).
std::optional<SqlException> probeDuplicateKey(SessionState& s, const TableMeta& t, const char* event,
                                              const SqlError& error, const std::function<void()>& again) {
  const KeyMeta* key = nullptr;
  for (const KeyMeta& k : t.keys)
    if (error.message.find("'" + k.name + "'") != std::string::npos) key = &k;
  if (!key) return std::nullopt;
  bool update = std::string_view(event) == "UPDATE";
  std::string match = update ? "x.rowid <> OLD.rowid" : "1", args;
  for (const std::string& column : key->columns) {
    int i = t.findColumn(column);
    if (i < 0) return std::nullopt;
    std::string q = quoteName(t.columns[i].name);
    match += " AND x." + q + " IS NEW." + q;
    args += ", " + std::to_string(packType(t.columns[i].type)) + ", NEW." + q;
  }
  std::string probe = "CREATE TEMP TRIGGER \"tsql$dupprobe\" BEFORE " + std::string(event) + " ON " +
                      quoteName(t.name) + " WHEN EXISTS (SELECT 1 FROM " + quoteName(t.name) + " AS x WHERE " + match +
                      ") BEGIN SELECT tsql_dupkey(" + std::to_string(error.number) + ", " + quoteString(error.message) +
                      args + "); END";
  std::optional<SqlException> found;
  s.execSql("SAVEPOINT \"tsql$probe\"");
  try {
    s.execSql(probe.c_str());
    again();
  } catch (SqlException& e) {
    if (e.error().number == error.number && e.error().message.size() > error.message.size()) found = e;
  }
  // Undoes the statement and the probe alike.
  sqlite3_exec(s.conn->db, "ROLLBACK TO \"tsql$probe\"; RELEASE \"tsql$probe\"", nullptr, nullptr, nullptr);
  return found;
}

}  // namespace

std::optional<SqlException> updateDuplicateKey(SessionState& s, const UpdateStmt& update, const SqlError& error,
                                               const std::function<void()>& again) {
  // The table the statement changes: its name, or the table its alias in FROM stands for.
  std::string name = update.target.object();
  for (const TableRefPtr& r : update.from)
    if (r && r->kind == TableRef::Kind::Named && sameName(r->alias, name)) name = r->name.object();
  const TableMeta* t = s.conn->catalog->findTable(name);
  if (!t) return std::nullopt;
  return probeDuplicateKey(s, *t, "UPDATE", error, again);
}

std::optional<SqlException> insertDuplicateKey(SessionState& s, const InsertStmt& insert, const SqlError& error,
                                               const std::function<void()>& again) {
  const TableMeta* t = s.conn->catalog->findTable(insert.table.object());
  if (!t) return std::nullopt;
  return probeDuplicateKey(s, *t, "INSERT", error, again);
}

void dropNullKeyIndex(SessionState& s, const std::string& table, bool temp, const std::string& keyName) {
  s.execSql(("DROP INDEX IF EXISTS " + std::string(temp ? "temp." : "main.") + quoteName(nullKeyIndexName(table, keyName))).c_str());
}

void dropConstraintTriggers(SessionState& s, const std::string& name, bool temp) {
  std::string master = temp ? "temp.sqlite_temp_master" : "main.sqlite_master";
  std::string prefix = name + "$";
  std::vector<std::string> triggers;
  sqlite3_stmt* st = nullptr;
  std::string sql = "SELECT name FROM " + master + " WHERE type = 'trigger' AND substr(name, 1, ?2) = ?1";
  if (sqlite3_prepare_v2(s.conn->db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) return;
  sqlite3_bind_text(st, 1, prefix.c_str(), static_cast<int>(prefix.size()), SQLITE_TRANSIENT);
  sqlite3_bind_int(st, 2, static_cast<int>(prefix.size()));
  while (sqlite3_step(st) == SQLITE_ROW) triggers.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
  sqlite3_finalize(st);
  for (const std::string& t : triggers) s.execSql(("DROP TRIGGER " + std::string(temp ? "temp." : "main.") + quoteName(t)).c_str());
}

std::optional<SqlException> constraintViolation(SessionState& s, std::string_view message, const std::string& verb) {
  if (message.substr(0, kViolation.size()) != kViolation) return std::nullopt;
  std::vector<std::string> f = splitList(std::string(message.substr(kViolation.size())), '\t');
  if (f.size() != 5) return std::nullopt;
  const char* kind = f[0] == "CHECK" ? "CHECK" : f[0] == "REFERENCE" ? "REFERENCE" : "FOREIGN KEY";
  return conflict(s, verb, kind, f[1], f[2], f[3], f[4] == "1");
}

}  // namespace quill::tsql
