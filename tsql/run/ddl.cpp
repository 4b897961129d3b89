// CREATE/ALTER/DROP of tables, procedures, views and indexes, TRUNCATE and
// SELECT ... INTO. Each runs as one SQLite transaction (or savepoint inside
// a user transaction) together with its catalogue rows.

#include <algorithm>
#include <cstdio>

#include "tsql/common/convert.h"
#include "tsql/run/constraints.h"
#include "tsql/run/ddl_runner.h"
#include "tsql/run/interpreter.h"
#include "tsql/run/schemas.h"
#include "tsql/error.h"
#include "tsql/parse/function_ast.h"
#include "tsql/parse/parser.h"

namespace quill::tsql {

namespace {

// Runs fn inside a transaction of its own, or a savepoint of the user's.
// Work on temporary tables only needs no lock on the database file: a
// savepoint (a deferred transaction when none is open) is enough.
template <typename Fn>
void atomically(SessionState& s, Fn fn, bool temporaryOnly = false) {
  bool own = !temporaryOnly && s.tranCount == 0 && sqlite3_get_autocommit(s.conn->db);
  if (own) s.beginWrite();
  else {
    s.writeInTransaction();
    s.execSql("SAVEPOINT \"__ddl\"");
  }
  try {
    fn();
  } catch (...) {
    if (own) s.endWrite(false);
    else {
      sqlite3_exec(s.conn->db, "ROLLBACK TO \"__ddl\"; RELEASE \"__ddl\"", nullptr, nullptr, nullptr);
    }
    s.conn->catalog->invalidate();
    throw;
  }
  if (own) s.endWrite(true);
  else s.execSql("RELEASE \"__ddl\"");
}

// CREATE or ALTER of a module (procedure, function): the catalogue row
// added, or the existing one's definition replaced, in one step.
void storeModule(SessionState& s, const std::optional<ObjectMeta>& existing, const std::string& name, const char* type,
                 const std::string& text) {
  atomically(s, [&] {
    if (existing) {
      sqlite3_stmt* st = nullptr;
      sqlite3_prepare_v2(s.conn->db, "UPDATE __tsql_objects SET definition = ?1 WHERE id = ?2", -1, &st, nullptr);
      sqlite3_bind_text(st, 1, text.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int64(st, 2, existing->id);
      int rc = sqlite3_step(st);
      sqlite3_finalize(st);
      if (rc != SQLITE_DONE) s.throwSqliteError(rc);
    } else {
      s.conn->catalog->addObject(name, type, 0, text, false);
    }
  });
}

std::string joinNames(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& n : names) out += (out.empty() ? "" : ",") + n;
  return out;
}

// Sets fields of one column's catalogue row: object id ?1, column name ?2,
// and `value` as ?3 when given. The step's result is not checked.
void updateColumnRow(sqlite3* db, const std::string& schema, const char* assignments, int64_t objectId,
                     const std::string& column, const std::string* value = nullptr) {
  std::string sql = "UPDATE " + schema + "__tsql_columns SET " + assignments + " WHERE object_id = ?1 AND name = ?2";
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr);
  sqlite3_bind_int64(st, 1, objectId);
  sqlite3_bind_text(st, 2, column.c_str(), -1, SQLITE_TRANSIENT);
  if (value) sqlite3_bind_text(st, 3, value->c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_step(st);
  sqlite3_finalize(st);
}

// What a temporary table is made from, to know it again: the SQLite
// definition, the T-SQL column facts SQLite does not keep, and the names
// of its keys.
std::string reuseKeyOf(const std::string& sql, const std::vector<ColumnMeta>& columns, const std::string& pkName,
                       const std::vector<std::pair<std::string, std::vector<std::string>>>& uniques) {
  std::string key = sql;
  for (const ColumnMeta& c : columns) {
    key.append("\n").append(std::to_string(packType(c.type))).append(",");
    key.append(c.identity ? "i" : "-").append(std::to_string(c.identityStart)).append(",");
    key.append(std::to_string(c.identityStep)).append(",").append(c.defaultText);
  }
  key.append("\n").append(pkName);
  for (const auto& u : uniques) key.append(",").append(u.first);
  return key;
}

ColumnMeta columnFromDef(const ColumnDef& c) {
  ColumnMeta m = columnMetaOf(c);
  if (c.identity && c.type.repr() != Repr::Integer && !(c.type.repr() == Repr::Decimal && c.type.scale == 0))
    throw errors::raise(2749, {c.name});
  return m;
}

}  // namespace

ColumnMeta columnMetaOf(const ColumnDef& c) {
  ColumnMeta m;
  m.name = c.name;
  m.type = c.type;
  m.nullable = c.nullable;
  m.identity = c.identity;
  m.identityStart = c.identityStart;
  m.identityStep = c.identityStep;
  m.defaultText = c.defaultText;
  m.primaryKey = c.primaryKey;
  m.computed = c.computed != nullptr;
  m.computedText = c.computedText;
  return m;
}

void DdlRunner::createTable(const std::string& name, std::vector<ColumnMeta> columns,
                              const std::vector<TableConstraint>& constraints, Frame& f) {
  bool temp = !name.empty() && name[0] == '#';
  if (temp) state_.conn->catalog->ensureTempSchema();
  if (state_.conn->catalog->findObject(name)) throw errors::objectExists(name);
  if (columns.empty()) throw errors::syntax(")");
  std::vector<std::string> pk;
  std::string pkName;
  for (const auto& c : columns)
    if (c.primaryKey) pk.push_back(c.name);
  std::vector<std::pair<std::string, std::vector<std::string>>> uniques;
  for (const auto& c : constraints) {
    for (const auto& col : c.columns)
      if (c.kind != TableConstraint::Kind::ForeignKey && std::none_of(columns.begin(), columns.end(), [&](const ColumnMeta& m) { return sameName(m.name, col); }))
        throw errors::raise(1911, {col});
    if (c.kind == TableConstraint::Kind::PrimaryKey) {
      // A column's own PRIMARY KEY comes here too when it is named.
      bool sameAsColumnKey = pk.size() == 1 && c.columns.size() == 1 && sameName(pk[0], c.columns[0]) && pkName.empty();
      if (!pk.empty() && !sameAsColumnKey)
        throw errors::raise(8110, {name});
      pk = c.columns;
      pkName = c.name;
      for (auto& m : columns)
        for (const auto& col : c.columns)
          if (sameName(m.name, col)) m.primaryKey = true, m.nullable = false;
    } else if (c.kind == TableConstraint::Kind::Unique) {
      uniques.emplace_back(c.name, c.columns);
    } else if (c.kind == TableConstraint::Kind::Default) {
      for (auto& m : columns)
        if (sameName(m.name, c.column)) m.defaultText = c.exprText;
    }
  }
  // CHECK constraints (name, condition): made with the table, in its transaction.
  std::vector<std::pair<std::string, std::string>> checks;
  TableMeta shape;
  shape.name = name;
  shape.temp = temp;
  shape.columns = columns;
  for (const auto& c : constraints) {
    if (c.kind != TableConstraint::Kind::Check) continue;
    std::vector<std::string> taken;
    for (const auto& other : checks) taken.push_back(other.first);
    std::string cname = c.name.empty() ? freshConstraintName(state_, "CK", name, c.columns.empty() ? "" : c.columns[0], static_cast<int64_t>(checks.size()) + 7, taken) : c.name;
    for (const auto& other : checks)
      if (sameName(other.first, cname)) throw errors::objectExists(cname);
    if (state_.conn->catalog->findObject(cname)) throw errors::objectExists(cname);
    checks.emplace_back(cname, c.exprText);
  }
  // Foreign keys: not enforced on #tables, as in SQL Server.
  std::vector<ForeignKey> foreignKeys;
  for (const auto& c : constraints) {
    if (c.kind != TableConstraint::Kind::ForeignKey || temp) continue;
    std::vector<std::string> taken;
    for (const ForeignKey& other : foreignKeys) taken.push_back(other.name);
    std::string fkName = c.name.empty() ? freshConstraintName(state_, "FK", name, c.columns.empty() ? "" : c.columns[0], static_cast<int64_t>(foreignKeys.size()) + 11, taken) : c.name;
    if (state_.conn->catalog->findObject(fkName)) throw errors::objectExists(fkName);
    foreignKeys.push_back(resolveForeignKey(state_, shape, fkName, c.columns, c.ref));
  }
  int identityCount = 0;
  for (const auto& c : columns) identityCount += c.identity ? 1 : 0;
  if (identityCount > 1)
    throw errors::raise(2744, {name});
  Translator t = interp_.translator(f);
  for (const auto& c : columns)
    if (!c.defaultText.empty()) t.defaultSql(c);  // a default that does not translate fails here
  std::vector<std::string> computed(columns.size());
  for (size_t i = 0; i < columns.size(); ++i)
    if (columns[i].computed) computed[i] = t.computedColumn(columns, columns[i]);
  bool soleKey = pk.size() == 1;
  std::string sql = std::string("CREATE TABLE ") + (temp ? "temp." : "") + quoteName(name) + " (";
  for (size_t i = 0; i < columns.size(); ++i) {
    const ColumnMeta& c = columns[i];
    bool rowidKey = soleKey && c.primaryKey && c.identity && c.type.repr() == Repr::Integer;
    if (i) sql += ", ";
    sql += c.computed ? computed[i] : t.columnDefinition(c, rowidKey);
    if (rowidKey) soleKey = false, pk.clear();
  }
  if (!pk.empty()) {
    sql += ", PRIMARY KEY (";
    for (size_t i = 0; i < pk.size(); ++i) sql += (i ? ", " : "") + quoteName(pk[i]);
    sql += ")";
  }
  for (const auto& [uname, cols] : uniques) {
    sql += ", UNIQUE (";
    for (size_t i = 0; i < cols.size(); ++i) sql += (i ? ", " : "") + quoteName(cols[i]);
    sql += ")";
  }
  sql += ")";
  // The key's columns in key order, as sp_pkeys and a rebuild read them.
  std::vector<std::string> pkCols = pk;
  if (pkCols.empty())
    for (const auto& c : columns)
      if (c.primaryKey) pkCols.push_back(c.name);
  std::string reuseKey = temp ? reuseKeyOf(sql, columns, pkName, uniques) : std::string();
  for (const auto& [cname, condition] : checks) reuseKey.append("\nC").append(cname).append("=").append(condition);
  atomically(
      state_,
      [&] {
        if (temp) {
          // The same table set aside by an earlier drop (the last call of
          // this procedure, as a rule) is taken again; another one goes.
          if (auto aside = state_.conn->catalog->findSetAside(name)) {
            if (aside->definition == reuseKey) {
              state_.conn->catalog->setAside(aside->id, false);
              return;
            }
            state_.execSql(("DROP TABLE temp." + quoteName(aside->name)).c_str());
            state_.conn->catalog->removeObject(aside->id, true);
          }
        }
        state_.execSql(sql.c_str());
        int64_t id = state_.conn->catalog->addObject(name, "U", 0, reuseKey, temp);
        state_.conn->catalog->addColumns(id, columns, temp);
        if (!pkCols.empty())
          state_.conn->catalog->addObject(pkName.empty() ? defaultConstraintName("PK", name, "", id) : pkName, "PK", id, joinNames(pkCols), temp);
        for (const auto& [uname, cols] : uniques) {
          std::string keyName = uname.empty() ? freshConstraintName(state_, "UQ", name, "", id + 1) : uname;
          state_.conn->catalog->addObject(keyName, "UQ", id, joinNames(cols), temp);
          addNullKeyIndex(state_, name, temp, columns, keyName, cols);
        }
        for (const auto& c : constraints)
          if (c.kind == TableConstraint::Kind::Default && !c.name.empty())
            state_.conn->catalog->addObject(c.name, "D", id, c.column, temp);
        for (const auto& [cname, condition] : checks) {
          state_.conn->catalog->addObject(cname, "C", id, condition, temp);
          addCheckTriggers(state_, t, shape, cname, condition);
        }
        for (const ForeignKey& fk : foreignKeys) {
          state_.conn->catalog->addObject(fk.name, "F", id, fk.definition(), false);
          addForeignKeyTriggers(state_, fk);
        }
      },
      temp);
  if (temp && state_.nestLevel > 0) f.tempTables.push_back(name);
  state_.catalogChanged(temp);
}

Flow DdlRunner::runCreateTable(const CreateTableStmt& s, Frame& f) {
  std::string db = s.table.database();
  if (!db.empty() && !sameName(db, state_.databaseName()) && !sameName(db, "tempdb"))
    throw errors::raise(2702, {db});
  requireSchema(state_, s.table);
  std::vector<ColumnMeta> columns;
  for (const auto& c : s.columns) {
    for (const auto& other : columns)
      if (sameName(other.name, c.name))
        throw errors::raise(2705, {c.name, s.table.object()});
    columns.push_back(columnFromDef(c));
  }
  std::vector<TableConstraint> constraints;
  for (const auto& c : s.constraints) {
    TableConstraint copy;
    copy.kind = c.kind;
    copy.name = c.name;
    copy.columns = c.columns;
    copy.column = c.column;
    copy.exprText = c.exprText;
    copy.ref = c.ref;
    constraints.push_back(std::move(copy));
  }
  for (const auto& c : s.columns) {
    if (c.unique) {
      TableConstraint u;
      u.kind = TableConstraint::Kind::Unique;
      u.name = c.uniqueName;
      u.columns = {c.name};
      constraints.push_back(std::move(u));
    }
    if (c.primaryKey && !c.keyName.empty()) {
      TableConstraint k;
      k.kind = TableConstraint::Kind::PrimaryKey;
      k.name = c.keyName;
      k.columns = {c.name};
      constraints.push_back(std::move(k));
    }
    for (const auto& [fkName, ref] : c.references) {
      TableConstraint k;
      k.kind = TableConstraint::Kind::ForeignKey;
      k.name = fkName;
      k.columns = {c.name};
      k.ref = ref;
      constraints.push_back(std::move(k));
    }
    for (const auto& [cname, condition] : c.checks) {
      TableConstraint k;
      k.kind = TableConstraint::Kind::Check;
      k.name = cname;
      k.columns = {c.name};
      k.exprText = condition;
      constraints.push_back(std::move(k));
    }
    if (!c.defaultName.empty()) {
      TableConstraint d;
      d.kind = TableConstraint::Kind::Default;
      d.name = c.defaultName;
      d.column = c.name;
      d.exprText = c.defaultText;
      constraints.push_back(std::move(d));
    }
  }
  state_.command = "CREATE TABLE";
  createTable(s.table.object(), std::move(columns), constraints, f);
  state_.lastError = 0;
  state_.rowCount = 0;
  return Flow::Normal;
}

void DdlRunner::dropTable(const TableMeta& t) {
  int64_t id = t.id;
  bool temp = t.temp;
  if (temp && !t.reuseKey.empty()) {
    // Emptied and set aside for the next CREATE of the same table.
    std::string sql = "DELETE FROM " + t.sqlName;
    atomically(
        state_,
        [&] {
          state_.execSql(sql.c_str());
          state_.conn->catalog->setAside(id, true);
        },
        true);
    state_.tempIdentity.erase(id);
    state_.catalogChanged(true);
    return;
  }
  std::string sql = (t.type == 'V' ? "DROP VIEW " : "DROP TABLE ") + t.sqlName;
  if (t.type == 'U' && !temp && !foreignKeysReferencing(state_, t.name).empty()) throw errors::raise(3726, {t.name});
  std::vector<ObjectMeta> ownKeys = t.type == 'U' && !temp ? state_.conn->catalog->childObjects(id, "F") : std::vector<ObjectMeta>();
  atomically(
      state_,
      [&] {
        for (const ObjectMeta& fk : ownKeys) dropConstraintTriggers(state_, fk.name, false);
        state_.execSql(sql.c_str());
        state_.conn->catalog->removeObject(id, temp);
      },
      temp);
  {
    std::lock_guard<std::mutex> lock(state_.conn->database->identityMutex);
    state_.conn->database->nextIdentity.erase(id);
  }
  state_.tempIdentity.erase(id);
  state_.catalogChanged(temp);
}

Flow DdlRunner::runDrop(const DropObjectsStmt& s, Frame& f) {
  (void)f;
  state_.command = "DROP";
  for (const ObjectName& n : s.names) {
    const std::string& name = n.object();
    if (!name.empty() && name[0] == '#') state_.conn->catalog->ensureTempSchema();
    std::string type = s.objectType == 'U'   ? "U"
                       : s.objectType == 'P' ? "P"
                       : s.objectType == 'V' ? "V"
                       : s.objectType == 'T' ? "TR"
                                             : "FN";
    auto o = state_.conn->catalog->findObject(name, type);
    if (!o && s.objectType == 'F') o = state_.conn->catalog->findObject(name, "IF");
    if (!o) {
      if (s.ifExists) continue;
      const char* what = s.objectType == 'U'   ? "table"
                         : s.objectType == 'P' ? "procedure"
                         : s.objectType == 'V' ? "view"
                         : s.objectType == 'T' ? "trigger"
                                               : "function";
      throw errors::raise(3701, {what, n.display()});
    }
    if (s.objectType == 'U' || s.objectType == 'V') {
      const TableMeta* t = state_.conn->catalog->findTable(name);
      if (t) dropTable(*t);
    } else {
      int64_t id = o->id;
      atomically(state_, [&] { state_.conn->catalog->removeObject(id, false); });
      state_.catalogChanged();
    }
  }
  state_.lastError = 0;
  state_.rowCount = 0;
  return Flow::Normal;
}

Flow DdlRunner::runCreateProcedure(const CreateProcedureStmt& s, Frame& f) {
  (void)f;
  const std::string& name = s.name.object();
  requireSchema(state_, s.name);
  auto existing = state_.conn->catalog->findObject(name);
  if (s.alter) {
    if (!existing || existing->type != "P") throw errors::invalidObject(name);
  } else if (existing) {
    throw errors::objectExists(name);
  }
  state_.command = "CREATE PROCEDURE";
  storeModule(state_, existing, name, "P", s.text);
  state_.catalogChanged();
  state_.lastError = 0;
  state_.rowCount = 0;
  return Flow::Normal;
}

Flow DdlRunner::runCreateFunction(const CreateFunctionStmt& s, Frame& f) {
  (void)f;
  const std::string& name = s.name.object();
  requireSchema(state_, s.name);
  auto existing = state_.conn->catalog->findObject(name);
  const char* type = s.kind == 'I' ? "IF" : "FN";
  if (s.alter) {
    if (!existing || existing->type != type) throw errors::invalidObject(name);
  } else if (existing) {
    throw errors::objectExists(name);
  }
  state_.command = s.alter ? "ALTER FUNCTION" : "CREATE FUNCTION";
  storeModule(state_, existing, name, type, s.text);
  state_.catalogChanged();
  state_.lastError = 0;
  state_.rowCount = 0;
  return Flow::Normal;
}

Flow DdlRunner::runCreateView(const CreateViewStmt& s, Frame& f) {
  const std::string& name = s.name.object();
  requireSchema(state_, s.name);
  auto existing = state_.conn->catalog->findObject(name);
  if (s.alter) {
    if (!existing || existing->type != "V") throw errors::invalidObject(name);
  } else if (existing) {
    throw errors::objectExists(name);
  }
  Translator t = interp_.translator(f);
  SqlText text = t.select(*s.query);
  if (!text.params.empty()) throw errors::raise(1051);
  std::vector<ColumnMeta> columns;
  for (size_t i = 0; i < text.columns.size(); ++i) {
    ColumnMeta c;
    c.name = i < s.columnAliases.size() ? s.columnAliases[i] : text.columns[i].name;
    if (c.name.empty())
      throw errors::raise(4511, {std::to_string(i + 1)});
    c.type = text.columns[i].type;
    c.nullable = text.columns[i].nullable;
    columns.push_back(std::move(c));
  }
  std::string sql = "CREATE VIEW " + quoteName(name) + " (";
  for (size_t i = 0; i < columns.size(); ++i) sql += (i ? ", " : "") + quoteName(columns[i].name);
  sql += ") AS " + text.sql;
  state_.command = "CREATE VIEW";
  atomically(state_, [&] {
    if (existing) {
      state_.execSql(("DROP VIEW IF EXISTS " + quoteName(name)).c_str());
      state_.conn->catalog->removeObject(existing->id, false);
    }
    state_.execSql(sql.c_str());
    int64_t id = state_.conn->catalog->addObject(name, "V", 0, s.text, false);
    state_.conn->catalog->addColumns(id, columns, false);
  });
  state_.catalogChanged();
  state_.lastError = 0;
  state_.rowCount = 0;
  return Flow::Normal;
}

Flow DdlRunner::runCreateIndex(const CreateIndexStmt& s, Frame& f) {
  Translator tr = interp_.translator(f);
  const TableMeta& t = tr.requireTable(s.table);
  if (t.type != 'U') throw errors::raise(1939, {t.name});
  for (const auto& o : state_.conn->catalog->childObjects(t.id, "IX"))
    if (sameName(o.name, s.name))
      throw errors::raise(1913, {s.name, t.name});
  std::string sql = std::string("CREATE ") + (s.unique ? "UNIQUE " : "") + "INDEX " + (t.temp ? "temp." : "") +
                    quoteName(t.name + "$" + s.name) + " ON " + quoteName(t.name) + " (";
  for (size_t i = 0; i < s.columns.size(); ++i) {
    if (t.findColumn(s.columns[i]) < 0)
      throw errors::raise(1911, {s.columns[i]});
    sql += (i ? ", " : "") + quoteName(s.columns[i]) + (s.descending[i] ? " DESC" : "");
  }
  sql += ")";
  int64_t id = t.id;
  bool temp = t.temp;
  std::string tableName = t.name;  // t goes with the catalogue cache on failure
  std::vector<ColumnMeta> tableColumns = t.columns;
  state_.command = "CREATE INDEX";
  try {
    atomically(
        state_,
        [&] {
          state_.execSql(sql.c_str());
          state_.conn->catalog->addObject(s.name, s.unique ? "IX" : "IXN", id, joinNames(s.columns), temp);
          if (s.unique) addNullKeyIndex(state_, tableName, temp, tableColumns, s.name, s.columns);
          if (temp) state_.conn->catalog->setDefinition(id, "", true);  // no longer what CREATE TABLE made
        },
        temp);
  } catch (SqlException& e) {
    if (e.error().number != 2627 && e.error().number != 2601) throw;
    throw errors::raise(1505, {tableName, s.name});
  }
  state_.catalogChanged(temp);
  state_.lastError = 0;
  state_.rowCount = 0;
  return Flow::Normal;
}

Flow DdlRunner::runDropIndex(const DropIndexStmt& s, Frame& f) {
  Translator tr = interp_.translator(f);
  for (const auto& [table, index] : s.indexes) {
    const TableMeta& t = tr.requireTable(table);
    std::optional<ObjectMeta> found;
    for (const char* type : {"IX", "IXN"})
      for (const auto& o : state_.conn->catalog->childObjects(t.id, type))
        if (sameName(o.name, index)) found = o;
    if (!found)
      throw errors::raise(3703, {t.name, index});
    int64_t id = found->id;
    bool temp = t.temp;
    std::string sql = std::string("DROP INDEX ") + (temp ? "temp." : "") + quoteName(t.name + "$" + found->name);
    std::string tableName = t.name;
    std::string indexName = found->name;
    atomically(
        state_,
        [&] {
          dropNullKeyIndex(state_, tableName, temp, indexName);
          state_.execSql(sql.c_str());
          state_.conn->catalog->removeObject(id, temp);
        },
        temp);
    state_.catalogChanged(temp);
  }
  state_.lastError = 0;
  state_.rowCount = 0;
  return Flow::Normal;
}

Flow DdlRunner::runTruncate(const TruncateStmt& s, Frame& f) {
  Translator tr = interp_.translator(f);
  const TableMeta& t = tr.requireTable(s.table);
  if (t.type != 'U') throw errors::raise(4708, {t.name});
  if (!t.temp && !foreignKeysReferencing(state_, t.name).empty()) throw errors::raise(4712, {t.name});
  std::string sql = "DELETE FROM " + t.sqlName;
  int64_t id = t.id;
  atomically(state_, [&] { state_.execSql(sql.c_str()); }, t.temp);
  {
    std::lock_guard<std::mutex> lock(state_.conn->database->identityMutex);
    state_.conn->database->nextIdentity.erase(id);
  }
  state_.tempIdentity.erase(id);
  state_.lastError = 0;
  state_.rowCount = 0;
  return Flow::Normal;
}

void DdlRunner::rebuildWithoutKey(const TableMeta& meta, const std::string& keyName, Translator& tr) {
  // SQLite cannot drop a PRIMARY KEY or UNIQUE of its table definition: a
  // copy without it takes the table's place, its indexes made again.
  std::string schema = meta.temp ? "temp" : "main";
  std::string master = meta.temp ? "temp.sqlite_temp_master" : "main.sqlite_master";
  std::vector<std::string> indexes;
  {
    sqlite3_stmt* st = nullptr;
    std::string q = "SELECT sql FROM " + master + " WHERE type = 'index' AND tbl_name = ?1 AND sql IS NOT NULL AND name <> ?2";
    std::string nullIndex = nullKeyIndexName(meta.name, keyName);
    sqlite3_prepare_v2(state_.conn->db, q.c_str(), -1, &st, nullptr);
    sqlite3_bind_text(st, 1, meta.name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 2, nullIndex.c_str(), -1, SQLITE_TRANSIENT);
    while (sqlite3_step(st) == SQLITE_ROW) indexes.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    sqlite3_finalize(st);
  }
  const KeyMeta* pk = nullptr;
  for (const KeyMeta& k : meta.keys)
    if (k.type == "PK" && !sameName(k.name, keyName)) pk = &k;
  std::string copy = meta.name + "$rebuild";
  std::string sql = "CREATE TABLE " + schema + "." + quoteName(copy) + " (";
  std::string columns;
  for (size_t i = 0; i < meta.columns.size(); ++i) {
    ColumnMeta c = meta.columns[i];
    c.primaryKey = pk && std::any_of(pk->columns.begin(), pk->columns.end(), [&](const std::string& n) { return sameName(n, c.name); });
    bool rowidKey = pk && pk->columns.size() == 1 && c.primaryKey && c.identity && c.type.repr() == Repr::Integer;
    sql += (i ? ", " : "") + tr.columnDefinition(c, rowidKey);
    columns += (i ? ", " : "") + quoteName(c.name);
    if (rowidKey) pk = nullptr;
  }
  for (const KeyMeta& k : meta.keys) {
    if (sameName(k.name, keyName) || k.type == "IX" || (k.type == "PK" && !pk)) continue;
    sql += k.type == "PK" ? ", PRIMARY KEY (" : ", UNIQUE (";
    for (size_t i = 0; i < k.columns.size(); ++i) sql += (i ? ", " : "") + quoteName(k.columns[i]);
    sql += ")";
  }
  sql += ")";
  int legacy = 0;
  sqlite3_db_config(state_.conn->db, SQLITE_DBCONFIG_LEGACY_ALTER_TABLE, -1, &legacy);
  sqlite3_db_config(state_.conn->db, SQLITE_DBCONFIG_LEGACY_ALTER_TABLE, 1, nullptr);  // views naming the table stay as written
  try {
    state_.execSql(sql.c_str());
    state_.execSql(("INSERT INTO " + schema + "." + quoteName(copy) + " (" + columns + ") SELECT " + columns + " FROM " + meta.sqlName).c_str());
    state_.execSql(("DROP TABLE " + meta.sqlName).c_str());
    state_.execSql(("ALTER TABLE " + schema + "." + quoteName(copy) + " RENAME TO " + quoteName(meta.name)).c_str());
    for (const std::string& index : indexes) state_.execSql(index.c_str());
    restoreConstraintTriggers(state_, tr, meta);
  } catch (...) {
    sqlite3_db_config(state_.conn->db, SQLITE_DBCONFIG_LEGACY_ALTER_TABLE, legacy, nullptr);
    throw;
  }
  sqlite3_db_config(state_.conn->db, SQLITE_DBCONFIG_LEGACY_ALTER_TABLE, legacy, nullptr);
}

Flow DdlRunner::runAlterTable(const AlterTableStmt& s, Frame& f) {
  Translator tr = interp_.translator(f);
  const TableMeta& t = tr.requireTable(s.table);
  if (t.type != 'U') throw errors::raise(4929, {t.name});
  TableMeta meta = t;  // the cache entry goes away with the first change
  std::string schema = meta.temp ? "temp." : "main.";
  state_.command = "ALTER TABLE";
  atomically(state_, [&] {
    if (meta.temp) state_.conn->catalog->setDefinition(meta.id, "", true);  // no longer what CREATE TABLE made
    if (s.switchConstraints) switchConstraints(state_, tr, meta, s);
    int colid = static_cast<int>(meta.columns.size()) + 1;
    for (const ColumnDef& def : s.addColumns) {
      if (meta.findColumn(def.name) >= 0)
        throw errors::raise(2705, {def.name, meta.name});
      ColumnMeta c = columnFromDef(def);
      if (c.computed) {
        std::string definition = tr.computedColumn(meta.columns, c);
        state_.execSql(("ALTER TABLE " + meta.sqlName + " ADD COLUMN " + definition).c_str());
        state_.conn->catalog->addColumns(meta.id, {c}, meta.temp, colid++);
        continue;
      }
      if (c.identity) throw errors::raise(50000, {"Adding an identity column to an existing table is not supported by the embedded engine."});
      ColumnMeta plain = c;
      plain.nullable = true;
      state_.execSql(("ALTER TABLE " + meta.sqlName + " ADD COLUMN " + tr.columnDefinition(plain, false)).c_str());
      if (!c.defaultText.empty()) {
        std::string update = "UPDATE " + meta.sqlName + " SET " + quoteName(c.name) + " = " + tr.defaultSql(c);
        state_.execSql(update.c_str());
      }
      if (!c.nullable) {
        sqlite3_stmt* st = nullptr;
        std::string check = "SELECT 1 FROM " + meta.sqlName + " WHERE " + quoteName(c.name) + " IS NULL LIMIT 1";
        sqlite3_prepare_v2(state_.conn->db, check.c_str(), -1, &st, nullptr);
        bool hasNull = sqlite3_step(st) == SQLITE_ROW;
        sqlite3_finalize(st);
        if (hasNull)
          throw errors::raise(4901, {c.name, meta.name});
      }
      state_.conn->catalog->addColumns(meta.id, {c}, meta.temp, colid++);
    }
    for (const TableConstraint& c : s.addConstraints) {
      if (c.kind == TableConstraint::Kind::Default) {
        int col = meta.findColumn(c.column);
        if (col < 0) throw errors::invalidColumn(c.column);
        updateColumnRow(state_.conn->db, schema, "default_text = ?3", meta.id, meta.columns[col].name, &c.exprText);
        if (!c.name.empty()) state_.conn->catalog->addObject(c.name, "D", meta.id, meta.columns[col].name, meta.temp);
        continue;
      }
      if (c.kind == TableConstraint::Kind::Check) {
        std::string cname = c.name.empty() ? freshConstraintName(state_, "CK", meta.name, "", meta.id + colid) : c.name;
        if (state_.conn->catalog->findObject(cname)) throw errors::objectExists(cname);
        if (!s.noCheck) checkExistingRows(state_, tr, meta, cname, c.exprText);
        state_.conn->catalog->addObject(cname, "C", meta.id, c.exprText, meta.temp);
        if (s.noCheck) setConstraintState(state_, meta, cname, {false, true});
        addCheckTriggers(state_, tr, meta, cname, c.exprText);
        continue;
      }
      if (c.kind == TableConstraint::Kind::ForeignKey) {
        if (meta.temp) continue;
        std::string fkName = c.name.empty() ? freshConstraintName(state_, "FK", meta.name, c.columns.empty() ? "" : c.columns[0], meta.id + colid) : c.name;
        if (state_.conn->catalog->findObject(fkName)) throw errors::objectExists(fkName);
        ForeignKey fk = resolveForeignKey(state_, meta, fkName, c.columns, c.ref);
        if (!s.noCheck) checkExistingReferences(state_, fk);
        state_.conn->catalog->addObject(fk.name, "F", meta.id, fk.definition(), false);
        if (s.noCheck) setConstraintState(state_, meta, fk.name, {false, true});
        addForeignKeyTriggers(state_, fk);
        continue;
      }
      if (c.kind != TableConstraint::Kind::PrimaryKey && c.kind != TableConstraint::Kind::Unique) continue;
      std::string cname = c.name.empty() ? freshConstraintName(state_, c.kind == TableConstraint::Kind::PrimaryKey ? "PK" : "UQ", meta.name, "", meta.id + colid) : c.name;
      if (state_.conn->catalog->findObject(cname)) throw errors::objectExists(cname);
      std::string sql = "CREATE UNIQUE INDEX " + std::string(meta.temp ? "temp." : "") + quoteName(meta.name + "$" + cname) +
                        " ON " + quoteName(meta.name) + " (";
      for (size_t i = 0; i < c.columns.size(); ++i) {
        if (meta.findColumn(c.columns[i]) < 0) throw errors::invalidColumn(c.columns[i]);
        sql += (i ? ", " : "") + quoteName(c.columns[i]);
      }
      state_.execSql((sql + ")").c_str());
      state_.conn->catalog->addObject(cname, c.kind == TableConstraint::Kind::PrimaryKey ? "PK" : "UQ", meta.id, joinNames(c.columns), meta.temp);
      if (c.kind == TableConstraint::Kind::Unique) addNullKeyIndex(state_, meta.name, meta.temp, meta.columns, cname, c.columns);
      if (c.kind == TableConstraint::Kind::PrimaryKey) {
        for (const auto& col : c.columns) updateColumnRow(state_.conn->db, schema, "is_pk = 1, nullable = 0", meta.id, col);
      }
    }
    for (const std::string& name : s.dropColumns) {
      int col = meta.findColumn(name);
      if (col < 0)
        throw errors::raise(4924, {name, meta.name});
      state_.execSql(("ALTER TABLE " + meta.sqlName + " DROP COLUMN " + quoteName(meta.columns[col].name)).c_str());
      state_.conn->catalog->removeColumn(meta.id, meta.columns[col].name, meta.temp);
    }
    for (const std::string& name : s.dropConstraints) {
      std::optional<ObjectMeta> found;
      for (const char* type : {"PK", "UQ", "D", "C", "F"})
        for (const auto& o : state_.conn->catalog->childObjects(meta.id, type))
          if (sameName(o.name, name)) found = o;
      if (!found) throw errors::raise(3728, {name});
      if (found->type == "D") {
        updateColumnRow(state_.conn->db, schema, "default_text = ''", meta.id, found->definition);
      } else if (found->type == "C" || found->type == "F") {
        dropConstraintTriggers(state_, found->name, meta.temp);
        setConstraintState(state_, meta, found->name, {});
      } else {
        dropNullKeyIndex(state_, meta.name, meta.temp, found->name);
        char* err = nullptr;
        std::string sql = "DROP INDEX " + std::string(meta.temp ? "temp." : "") + quoteName(meta.name + "$" + found->name);
        if (sqlite3_exec(state_.conn->db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
          sqlite3_free(err);
          // Declared in CREATE TABLE: part of SQLite's table, which is made anew without it.
          rebuildWithoutKey(meta, found->name, tr);
        }
        if (found->type == "PK") {
          for (ColumnMeta& c : meta.columns)
            if (c.primaryKey) {
              c.primaryKey = false;
              updateColumnRow(state_.conn->db, schema, "is_pk = 0", meta.id, c.name);
            }
        }
      }
      state_.conn->catalog->removeObject(found->id, meta.temp);
      meta.keys.erase(std::remove_if(meta.keys.begin(), meta.keys.end(), [&](const KeyMeta& k) { return sameName(k.name, found->name); }),
                      meta.keys.end());
    }
    if (s.hasAlterColumn) {
      const ColumnDef& def = s.alterColumn;
      int col = meta.findColumn(def.name);
      if (col < 0) throw errors::invalidColumn(def.name);
      ColumnMeta c = meta.columns[col];
      TypeInfo from = c.type;
      c.type = def.type;
      c.nullable = def.nullable;
      if (!(from == c.type)) {
        SqlExpr e;
        e.sql = quoteName(c.name);
        e.type = from;
        std::string update = "UPDATE " + meta.sqlName + " SET " + quoteName(c.name) + " = " + tr.convert(e, c.type, -1, true).sql;
        state_.execSql(update.c_str());
      }
      state_.conn->catalog->updateColumn(meta.id, c, meta.temp);
    }
  }, meta.temp);
  state_.catalogChanged(meta.temp);
  state_.lastError = 0;
  state_.rowCount = 0;
  return Flow::Normal;
}

Flow DdlRunner::runSelectInto(const SelectStmt& s, Frame& f) {
  Translator tr = interp_.translator(f);
  SqlText text = tr.select(*s.query);
  std::vector<ColumnMeta> columns;
  for (const auto& rc : text.columns) {
    if (rc.name.empty())
      throw errors::raise(1038);
    ColumnMeta c;
    c.name = rc.name;
    c.type = rc.type;
    c.nullable = true;
    columns.push_back(std::move(c));
  }
  const std::string& name = s.query->into.object();
  requireSchema(state_, s.query->into);
  state_.command = "SELECT INTO";
  createTable(name, columns, {}, f);
  const TableMeta* t = state_.conn->catalog->findTable(name);
  std::string cols;
  for (const auto& c : columns) cols += (cols.empty() ? "" : ", ") + quoteName(c.name);
  PreparedSql p;
  p.text = text;
  p.text.sql = "INSERT INTO " + t->sqlName + " (" + cols + ") " + text.sql;
  p.text.assignSlots.clear();
  int rc = sqlite3_prepare_v2(state_.conn->db, p.text.sql.c_str(), -1, &p.stmt, nullptr);
  if (rc != SQLITE_OK) state_.throwSqliteError(rc);
  int n = interp_.stepDml(p, f, true);
  state_.rowCount = n;
  state_.lastError = 0;
  if (!state_.nocount) f.sink->rowCount(n);
  return Flow::Normal;
}

}  // namespace quill::tsql
