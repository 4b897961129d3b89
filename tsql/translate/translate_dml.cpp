// INSERT, UPDATE and DELETE, and the column definitions of CREATE TABLE.
//
// SQLite never includes the UPDATE target in its FROM clause, so the T-SQL
// form with the target named again in FROM (under an alias) becomes
//   UPDATE t AS __t SET c = __s.v FROM (SELECT a.rowid AS __rid, <v> AS v
//     FROM <the whole T-SQL FROM> WHERE ...) AS __s WHERE __t.rowid = __s.__rid
// and DELETE ... FROM becomes DELETE ... WHERE rowid IN (SELECT ...).

#include <algorithm>

#include "tsql/error.h"
#include "tsql/parse/parser.h"
#include "tsql/translate/translator.h"
#include "tsql/translate/translator_internal.h"

namespace quill::tsql {

std::string Translator::identityCall(const TableMeta& meta, int column) {
  const ColumnMeta& c = meta.columns[column];
  return "tsql_identity(" + std::to_string(meta.id) + ", " + quoteString(meta.sqlName) + ", " + quoteString(c.name) +
         ", " + std::to_string(c.identityStart) + ", " + std::to_string(c.identityStep) + ")";
}

std::string Translator::defaultOrNull(const TableMeta& meta, int column) {
  const ColumnMeta& c = meta.columns[column];
  if (c.identity && !sameName(ctx_.identityInsertTable, meta.name)) return identityCall(meta, column);
  if (c.defaultText.empty()) return "NULL";
  return defaultSql(c);
}

std::string Translator::conflictClause(const TableMeta& meta) {
  // A violated key raises SQL Server's error with the duplicate value: the
  // upsert's DO UPDATE runs only for the row that conflicts.
  std::string out;
  for (const KeyMeta& key : meta.keys) {
    std::string message;
    if (key.type == "IX")
      message = "Cannot insert duplicate key row in object 'dbo." + meta.name + "' with unique index '" + key.name + "'.";
    else
      message = std::string("Violation of ") + (key.type == "PK" ? "PRIMARY KEY" : "UNIQUE KEY") + " constraint '" +
                key.name + "'. Cannot insert duplicate key in object 'dbo." + meta.name + "'.";
    std::string target, args;
    for (const std::string& name : key.columns) {
      int i = meta.findColumn(name);
      if (i < 0) return {};  // a catalogue out of step: SQLite's own error stands
      target += (target.empty() ? "" : ", ") + quoteName(meta.columns[i].name);
      args += ", " + std::to_string(packType(meta.columns[i].type)) + ", excluded." + quoteName(meta.columns[i].name);
    }
    if (target.empty()) continue;
    out += " ON CONFLICT (" + target + ") DO UPDATE SET " + quoteName(key.columns[0]) + " = tsql_dupkey(" +
           std::to_string(key.type == "IX" ? 2601 : 2627) + ", " + quoteString(message) + args + ")";
  }
  return out;
}

std::string Translator::defaultSql(const ColumnMeta& c) {
  ExprPtr e = parseExpression(c.defaultText);
  return convert(expr(*e, nullptr), c.type).sql;
}

std::string Translator::columnDefinition(const ColumnMeta& c, bool soleIntegerKey) {
  std::string type = sqliteColumnType(c.type);
  // A key column declared INTEGER would become SQLite's rowid, which turns
  // an inserted NULL into a new number instead of failing: only identity
  // keys are the rowid.
  if (c.primaryKey && !soleIntegerKey && type == "INTEGER") type = "INT";
  std::string sql = quoteName(c.name) + " " + type;
  if (soleIntegerKey) return sql + " PRIMARY KEY NOT NULL";
  if (!c.nullable) sql += " NOT NULL";
  if (c.type.repr() == Repr::Text) sql += " COLLATE \"TSQL\"";
  return sql;
}

SqlText Translator::insert(const InsertStmt& s) {
  begin();
  const TableMeta& meta = requireTable(s.table);
  if (meta.type != 'U') throw errors::raise(4406, {meta.name});
  bool identityInsert = sameName(ctx_.identityInsertTable, meta.name);
  std::vector<int> cols;
  if (s.columns.empty()) {
    for (size_t i = 0; i < meta.columns.size(); ++i)
      if ((!meta.columns[i].identity || identityInsert) && !meta.columns[i].computed) cols.push_back(static_cast<int>(i));
  } else {
    for (const auto& name : s.columns) {
      int i = meta.findColumn(name);
      if (i < 0) throw errors::invalidColumn(name);
      if (meta.columns[i].identity && !identityInsert)
        throw errors::raise(544, {meta.name});
      if (meta.columns[i].computed)
        throw errors::raise(271, {meta.columns[i].name});
      cols.push_back(i);
    }
  }
  if (identityInsert && s.columns.empty() && meta.identityColumn() >= 0)
    throw errors::raise(8101, {meta.name});
  if (identityInsert && !s.defaultValues && meta.identityColumn() >= 0 &&
      std::find(cols.begin(), cols.end(), meta.identityColumn()) == cols.end())
    throw errors::raise(545, {meta.name});
  // Columns the statement leaves out that have a default or an identity.
  std::vector<int> extra;
  for (size_t i = 0; i < meta.columns.size(); ++i) {
    const ColumnMeta& c = meta.columns[i];
    if (std::find(cols.begin(), cols.end(), static_cast<int>(i)) != cols.end() || c.computed) continue;
    if ((c.identity && !identityInsert) || !c.defaultText.empty()) extra.push_back(static_cast<int>(i));
  }
  std::string columnList;
  for (int i : cols) columnList += (columnList.empty() ? "" : ", ") + quoteName(meta.columns[i].name);
  for (int i : extra) columnList += (columnList.empty() ? "" : ", ") + quoteName(meta.columns[i].name);
  std::string sql = "INSERT INTO " + meta.sqlName;
  if (s.defaultValues) {
    if (extra.empty()) sql += " DEFAULT VALUES";
    else {
      sql += " (" + columnList + ") VALUES (";
      for (size_t k = 0; k < extra.size(); ++k) sql += (k ? ", " : "") + defaultOrNull(meta, extra[k]);
      sql += ")";
    }
  } else if (s.query) {
    std::vector<TypeInfo> targets;
    for (int i : cols) targets.push_back(meta.columns[i].type);
    assignTargets_ = true;
    QueryOut q = query(*s.query, nullptr, &targets);
    assignTargets_ = false;
    sql += " (" + columnList + ") ";
    std::string conflict = conflictClause(meta);
    if (extra.empty() && conflict.empty()) {
      sql += q.sql;
    } else {
      // SQLite reads "ON CONFLICT" after a bare SELECT as a join's ON: the
      // SELECT gets a WHERE of its own.
      sql += "SELECT *";
      for (int i : extra) sql += ", " + defaultOrNull(meta, i);
      sql += " FROM (" + q.sql + ") WHERE true" + conflict;
    }
  } else {
    sql += " (" + columnList + ") VALUES ";
    for (size_t r = 0; r < s.rows.size(); ++r) {
      const auto& row = s.rows[r];
      if (row.size() != cols.size())
        throw errors::raise(row.size() > cols.size() ? 110 : 109);
      sql += r ? ", (" : "(";
      for (size_t k = 0; k < row.size(); ++k) {
        std::string v = row[k] ? convert(expr(*row[k], nullptr), meta.columns[cols[k]].type, -1, true).sql
                               : defaultOrNull(meta, cols[k]);
        sql += (k ? ", " : "") + v;
      }
      for (int i : extra) sql += ", " + defaultOrNull(meta, i);
      sql += ")";
    }
    sql += conflictClause(meta);
  }
  SqlText t;
  t.sql = std::move(sql);
  finish(t);
  if (s.output) outputClause(*s.output, meta, 'I', {}, t);
  return t;
}

SqlText Translator::insertValues(const InsertStmt& s, const std::vector<TypeInfo>& valueTypes) {
  // Rows produced by a procedure: a SELECT of bound values, converted like INSERT ... SELECT.
  begin();
  const TableMeta& meta = requireTable(s.table);
  std::vector<int> cols;
  if (s.columns.empty()) {
    for (size_t i = 0; i < meta.columns.size(); ++i)
      if (!meta.columns[i].identity && !meta.columns[i].computed) cols.push_back(static_cast<int>(i));
  } else {
    for (const auto& name : s.columns) {
      int i = meta.findColumn(name);
      if (i < 0) throw errors::invalidColumn(name);
      cols.push_back(i);
    }
  }
  if (cols.size() != valueTypes.size())
    throw errors::raise(213);
  std::string columnList, values;
  for (size_t k = 0; k < cols.size(); ++k) {
    columnList += (k ? ", " : "") + quoteName(meta.columns[cols[k]].name);
    SqlExpr v;
    v.sql = "?" + std::to_string(k + 1);
    v.type = valueTypes[k];
    values += (k ? ", " : "") + convert(v, meta.columns[cols[k]].type, -1, true).sql;
  }
  for (size_t i = 0; i < meta.columns.size(); ++i) {
    const ColumnMeta& c = meta.columns[i];
    if (std::find(cols.begin(), cols.end(), static_cast<int>(i)) != cols.end() || c.computed) continue;
    if (c.identity || !c.defaultText.empty()) {
      columnList += ", " + quoteName(c.name);
      values += ", " + defaultOrNull(meta, static_cast<int>(i));
    }
  }
  SqlText t;
  t.sql = "INSERT INTO " + meta.sqlName + " (" + columnList + ") VALUES (" + values + ")" + conflictClause(meta);
  return t;
}

std::string Translator::fromWithTarget(const std::vector<TableRefPtr>& from, const TableMeta& meta,
                                       const std::string& targetName, Scope& scope, std::string& targetAlias) {
  // Translate FROM once to find whether it names the target.
  Scope probe;
  std::vector<ParamRef> saved = params_;
  fromClause(from, probe);
  params_ = saved;
  // The target is the FROM source it names: by alias, else the one
  // instance of the same table (SQL Server binds "UPDATE t ... FROM t a" so).
  const Source* match = nullptr;
  int sameTable = 0;
  for (const Source& src : probe.sources) {
    if (!src.table || !sameName(src.table->name, meta.name)) continue;
    if (sameName(src.alias, targetName)) {
      match = &src;
      sameTable = 1;
      break;
    }
    ++sameTable;
    match = &src;
  }
  if (match && sameTable == 1) {
    targetAlias = match->sqlAlias;
    return fromClause(from, scope);
  }
  // The target is not in FROM: it joins as itself.
  Source self;
  self.alias = meta.name;
  self.sqlAlias = quoteName(meta.name);
  self.table = &meta;
  scope.sources.push_back(self);
  targetAlias = self.sqlAlias;
  return meta.sqlName + " AS " + self.sqlAlias + ", " + fromClause(from, scope);
}

namespace {
// The table an UPDATE/DELETE target names: an alias of its FROM or a table.
const TableMeta* targetTable(Translator& t, const ObjectName& target, const std::vector<TableRefPtr>& from) {
  if (target.parts.size() == 1) {
    std::vector<const TableRef*> stack;
    for (const auto& r : from) stack.push_back(r.get());
    while (!stack.empty()) {
      const TableRef* r = stack.back();
      stack.pop_back();
      if (r->kind == TableRef::Kind::Join) {
        stack.push_back(r->left.get());
        stack.push_back(r->right.get());
      } else if (r->kind == TableRef::Kind::Named && sameName(r->alias, target.object())) {
        return &t.requireTable(r->name);
      }
    }
  }
  return &t.requireTable(target);
}
}  // namespace

SqlText Translator::update(const UpdateStmt& s) {
  begin();
  WithList with(*this, s.with);
  if (const CommonTableExpr* cte = targetCte(s.with, s.target)) {
    SqlText t = cteDml(*cte, &s.sets, s.where.get(), s.top.get(), s.output != nullptr);
    t.sql = with.sql + t.sql;
    finish(t);
    return t;
  }
  const TableMeta& meta = *targetTable(*this, s.target, s.from);
  if (meta.type != 'U') throw errors::raise(4406, {meta.name});
  Scope scope;
  std::string targetAlias;
  std::string from;
  bool withFrom = !s.from.empty();
  if (withFrom) {
    from = fromWithTarget(s.from, meta, s.target.unqualified(), scope, targetAlias);
  } else {
    Source self;
    self.alias = s.target.unqualified();
    self.sqlAlias = quoteName(self.alias);
    self.table = &meta;
    scope.sources.push_back(self);
    targetAlias = self.sqlAlias;
  }
  std::vector<std::string> sets, values;
  std::vector<int> slots;
  std::vector<std::string> returning;
  for (const SetClause& c : s.sets) {
    int col = -1;
    if (!c.column.empty()) {
      col = meta.findColumn(c.column);
      if (col < 0) throw errors::invalidColumn(c.column);
      if (meta.columns[col].identity)
        throw errors::raise(8102, {meta.columns[col].name});
      if (meta.columns[col].computed)
        throw errors::raise(271, {meta.columns[col].name});
    }
    std::string value;
    if (c.value) {
      SqlExpr v = expr(*c.value, &scope);
      if (c.op != '=' && col >= 0) {
        SqlExpr cur;
        cur.sql = targetAlias + "." + quoteName(meta.columns[col].name);
        cur.type = meta.columns[col].type;
        v = arithmetic(std::string(1, c.op), cur, v);
      }
      if (col >= 0) value = convert(v, meta.columns[col].type, -1, true).sql;
      else value = convert(v, (*ctx_.variables)[c.slot].type).sql;
    } else {
      value = defaultOrNull(meta, col);
    }
    if (col >= 0) {
      sets.push_back(quoteName(meta.columns[col].name));
      values.push_back(value);
    }
    if (c.slot >= 0) {
      slots.push_back(c.slot);
      if (col >= 0) {
        SqlExpr colExpr;
        colExpr.sql = quoteName(meta.columns[col].name);
        colExpr.type = meta.columns[col].type;
        returning.push_back(convert(colExpr, (*ctx_.variables)[c.slot].type).sql);
      } else {
        returning.push_back(value);
      }
    }
  }
  std::string where = s.where ? predicate(*s.where, &scope) : std::string();
  std::string sql;
  if (!withFrom) {
    sql = "UPDATE " + meta.sqlName + " AS " + targetAlias + " SET ";
    bool first = true;
    for (size_t i = 0; i < sets.size(); ++i, first = false) sql += (first ? "" : ", ") + sets[i] + " = " + values[i];
    if (sets.empty()) sql += quoteName(meta.columns[0].name) + " = " + quoteName(meta.columns[0].name);
    if (s.top) {
      sql += " WHERE rowid IN (SELECT rowid FROM " + meta.sqlName + " AS " + targetAlias +
             (where.empty() ? "" : " WHERE " + where) + limitClause(s.top.get(), &scope) + ")";
    } else if (!where.empty()) {
      sql += " WHERE " + where;
    }
  } else {
    std::string inner = "SELECT " + targetAlias + ".rowid AS \"__rid\"";
    for (size_t i = 0; i < values.size(); ++i) inner += ", " + values[i] + " AS \"__v" + std::to_string(i) + "\"";
    inner += " FROM " + from;
    if (!where.empty()) inner += " WHERE " + where;
    inner += limitClause(s.top.get(), &scope);
    sql = "UPDATE " + meta.sqlName + " AS \"__t\" SET ";
    for (size_t i = 0; i < sets.size(); ++i) sql += (i ? ", " : "") + sets[i] + " = \"__s\".\"__v" + std::to_string(i) + "\"";
    if (sets.empty()) sql += quoteName(meta.columns[0].name) + " = \"__t\"." + quoteName(meta.columns[0].name);
    sql += " FROM (" + inner + ") AS \"__s\" WHERE \"__t\".rowid = \"__s\".\"__rid\"";
  }
  if (!returning.empty()) {
    sql += " RETURNING ";
    for (size_t i = 0; i < returning.size(); ++i) sql += (i ? ", " : "") + returning[i];
  }
  SqlText t;
  t.sql = with.sql + sql;
  finish(t);
  t.assignSlots = slots;
  for (size_t i = 0; i < slots.size(); ++i) {
    ResultColumn c;
    c.type = (*ctx_.variables)[slots[i]].type;
    t.columns.push_back(c);
  }
  if (s.output) {
    std::vector<std::string> setColumns;
    for (const SetClause& c : s.sets)
      if (!c.column.empty()) setColumns.push_back(c.column);
    outputClause(*s.output, meta, 'U', setColumns, t);
  }
  return t;
}

SqlText Translator::remove(const DeleteStmt& s) {
  begin();
  WithList with(*this, s.with);
  if (const CommonTableExpr* cte = targetCte(s.with, s.target)) {
    SqlText t = cteDml(*cte, nullptr, s.where.get(), s.top.get(), s.output != nullptr);
    t.sql = with.sql + t.sql;
    finish(t);
    return t;
  }
  const TableMeta& meta = *targetTable(*this, s.target, s.from);
  if (meta.type != 'U') throw errors::raise(4405, {meta.name});
  Scope scope;
  std::string sql;
  if (s.from.empty()) {
    Source self;
    self.alias = s.target.unqualified();
    self.sqlAlias = quoteName(self.alias);
    self.table = &meta;
    scope.sources.push_back(self);
    std::string where = s.where ? predicate(*s.where, &scope) : std::string();
    sql = "DELETE FROM " + meta.sqlName + " AS " + self.sqlAlias;
    if (s.top) {
      sql += " WHERE rowid IN (SELECT rowid FROM " + meta.sqlName + " AS " + self.sqlAlias +
             (where.empty() ? "" : " WHERE " + where) + limitClause(s.top.get(), &scope) + ")";
    } else if (!where.empty()) {
      sql += " WHERE " + where;
    }
  } else {
    std::string targetAlias;
    std::string from = fromWithTarget(s.from, meta, s.target.unqualified(), scope, targetAlias);
    std::string inner = "SELECT " + targetAlias + ".rowid FROM " + from;
    if (s.where) inner += " WHERE " + predicate(*s.where, &scope);
    inner += limitClause(s.top.get(), &scope);
    sql = "DELETE FROM " + meta.sqlName + " WHERE rowid IN (" + inner + ")";
  }
  SqlText t;
  t.sql = with.sql + sql;
  finish(t);
  if (s.output) outputClause(*s.output, meta, 'D', {}, t);
  return t;
}

}  // namespace quill::tsql
