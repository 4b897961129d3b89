// CREATE SCHEMA, DROP SCHEMA and the schemas of new objects.

#include "tsql/run/schemas.h"

#include <algorithm>

#include "core/ole_date.h"

namespace quill::tsql {

namespace {

struct BuiltinSchema {
  const char* name;
  int64_t id;
};
constexpr BuiltinSchema kBuiltin[] = {{"dbo", 1}, {"guest", 2}, {"INFORMATION_SCHEMA", 3}, {"sys", 4}};
// Schema ids stay below the first object id (1001).
constexpr int64_t kFirstSchemaId = 5, kLastSchemaId = 1000;

// Runs one statement on the current connection with text parameters;
// calls `row` for each row.
template <typename Row>
void query(SessionState& state, const char* sql, std::initializer_list<std::string> params, Row row) {
  sqlite3_stmt* st = nullptr;
  int rc = sqlite3_prepare_v2(state.conn->db, sql, -1, &st, nullptr);
  if (rc != SQLITE_OK) state.throwSqliteError(rc);
  int i = 1;
  for (const std::string& p : params) sqlite3_bind_text(st, i++, p.c_str(), -1, SQLITE_TRANSIENT);
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) row(st);
  sqlite3_finalize(st);
  if (rc != SQLITE_DONE) state.throwSqliteError(rc);
}

// The owner's principal_id: dbo is 1, a user of the database 4 + its row.
int64_t ownerId(SessionState& state, const std::string& owner) {
  if (sameName(owner, "dbo")) return 1;
  int64_t id = 0;
  bool usersTable = false;
  query(state, "SELECT 1 FROM sqlite_master WHERE name = '__tsql_users'", {}, [&](sqlite3_stmt*) { usersTable = true; });
  if (usersTable)
    query(state, "SELECT rowid FROM __tsql_users WHERE name = ?1", {owner},
          [&](sqlite3_stmt* st) { id = sqlite3_column_int64(st, 0) + 4; });
  if (!id) throw errors::raise(15151, {"find", "user", owner});
  return id;
}

// Writes in a transaction of its own, or a savepoint of the user's.
template <typename Fn>
void inWrite(SessionState& state, Fn fn) {
  bool own = state.tranCount == 0 && sqlite3_get_autocommit(state.conn->db);
  if (own) state.beginWrite();
  else {
    state.writeInTransaction();
    state.execSql("SAVEPOINT \"__schema\"");
  }
  try {
    fn();
  } catch (...) {
    if (own) state.endWrite(false);
    else sqlite3_exec(state.conn->db, "ROLLBACK TO \"__schema\"; RELEASE \"__schema\"", nullptr, nullptr, nullptr);
    throw;
  }
  if (own) state.endWrite(true);
  else state.execSql("RELEASE \"__schema\"");
}

void createSchema(SessionState& state, const AdminStmt& s) {
  if (schemaId(state, s.name)) throw errors::objectExists(s.name);
  std::string owner = "dbo";
  for (const auto& [key, value] : s.options)
    if (key == "authorization" && value) owner = value->value.asString();
  int64_t principal = ownerId(state, owner);
  inWrite(state, [&] {
    int64_t id = 0;
    query(state, "SELECT coalesce(max(id), 0) FROM main.__tsql_objects WHERE type = 'SC'", {},
          [&](sqlite3_stmt* st) { id = sqlite3_column_int64(st, 0); });
    id = std::max(id + 1, kFirstSchemaId);
    if (id > kLastSchemaId) throw errors::raise(50000, {"No schema id is left in database '" + state.databaseName() + "'."});
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(state.conn->db,
                       "INSERT INTO main.__tsql_objects(id, name, type, parent_id, crdate, definition)"
                       " VALUES (?1, ?2, 'SC', ?3, ?5, ?4)",
                       -1, &st, nullptr);
    sqlite3_bind_int64(st, 1, id);
    sqlite3_bind_text(st, 2, s.name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(st, 3, principal);
    sqlite3_bind_text(st, 4, owner.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_double(st, 5, nowOle());
    int rc = sqlite3_step(st);
    sqlite3_finalize(st);
    if (rc != SQLITE_DONE) state.throwSqliteError(rc);
  });
}

void dropSchema(SessionState& state, const AdminStmt& s) {
  bool ifExists = false;
  for (const auto& option : s.options) ifExists = ifExists || option.first == "if exists";
  for (const BuiltinSchema& b : kBuiltin)
    if (sameName(b.name, s.name)) throw errors::raise(3708, {"drop", "schema", b.name, "schema"});
  auto id = schemaId(state, s.name);
  if (!id) {
    if (ifExists) return;
    throw errors::raise(15151, {"drop", "schema", s.name});
  }
  std::string member;
  query(state,
        "SELECT substr(name, length(?1) + 2) FROM main.__tsql_objects WHERE type NOT IN ('SC', 'IX', 'IXN')"
        " AND lower(substr(name, 1, length(?1) + 1)) = lower(?1 || '.') ORDER BY id LIMIT 1",
        {s.name}, [&](sqlite3_stmt* st) { member = reinterpret_cast<const char*>(sqlite3_column_text(st, 0)); });
  if (!member.empty()) throw errors::raise(3729, {s.name, member});
  inWrite(state, [&] {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(state.conn->db, "DELETE FROM main.__tsql_objects WHERE id = ?1 AND type = 'SC'", -1, &st, nullptr);
    sqlite3_bind_int64(st, 1, *id);
    int rc = sqlite3_step(st);
    sqlite3_finalize(st);
    if (rc != SQLITE_DONE) state.throwSqliteError(rc);
  });
}

}  // namespace

std::optional<int64_t> schemaId(SessionState& state, const std::string& schema) {
  for (const BuiltinSchema& b : kBuiltin)
    if (sameName(b.name, schema)) return b.id;
  std::optional<int64_t> id;
  query(state, "SELECT id FROM main.__tsql_objects WHERE type = 'SC' AND name = ?1", {schema},
        [&](sqlite3_stmt* st) { id = sqlite3_column_int64(st, 0); });
  return id;
}

std::optional<std::string> schemaName(SessionState& state, int64_t id) {
  for (const BuiltinSchema& b : kBuiltin)
    if (b.id == id) return std::string(b.name);
  std::optional<std::string> name;
  query(state, ("SELECT name FROM main.__tsql_objects WHERE type = 'SC' AND id = " + std::to_string(id)).c_str(), {},
        [&](sqlite3_stmt* st) { name = reinterpret_cast<const char*>(sqlite3_column_text(st, 0)); });
  return name;
}

void requireSchema(SessionState& state, const ObjectName& name) {
  if (!name.schemaInName) return;
  if (!schemaId(state, name.parts[1])) throw errors::raise(2760, {name.parts[1]});
}

Flow runSchemaStatement(SessionState& state, const AdminStmt& s) {
  if (s.kind == StmtKind::CreateSchema) {
    state.command = "CREATE SCHEMA";
    createSchema(state, s);
  } else {
    state.command = "DROP SCHEMA";
    dropSchema(state, s);
  }
  state.catalogChanged();
  state.lastError = 0;
  state.rowCount = 0;
  return Flow::Normal;
}

}  // namespace quill::tsql
