// The catalogue tables of a database file and their cache.

#include "tsql/catalog/catalog.h"

#include <cctype>

#include "core/ole_date.h"
#include "tsql/error.h"

namespace quill::tsql {

namespace {

// Two catalogue tables: one row per object (tables, views, procedures, keys and so on, with
// parent_id linking children) and one row per column. Both name columns use NOCASE, so lookups by
// name ignore ASCII case. ensureTempSchema rewrites each statement here for the temp schema, so
// every statement must contain "IF NOT EXISTS " and end with ';'.
const char* const kSchemaSql =
    "CREATE TABLE IF NOT EXISTS __tsql_objects("
    " id INTEGER PRIMARY KEY, name TEXT NOT NULL COLLATE NOCASE, type TEXT NOT NULL,"
    " parent_id INTEGER NOT NULL DEFAULT 0, crdate REAL NOT NULL, definition TEXT);"
    "CREATE INDEX IF NOT EXISTS __tsql_objects_name ON __tsql_objects(name);"
    "CREATE INDEX IF NOT EXISTS __tsql_objects_parent ON __tsql_objects(parent_id);"
    "CREATE TABLE IF NOT EXISTS __tsql_columns("
    " object_id INTEGER NOT NULL, colid INTEGER NOT NULL, name TEXT NOT NULL COLLATE NOCASE,"
    " type INTEGER NOT NULL, nullable INTEGER NOT NULL, is_identity INTEGER NOT NULL,"
    " ident_start INTEGER, ident_step INTEGER, default_text TEXT, is_pk INTEGER NOT NULL,"
    " computed_text TEXT, PRIMARY KEY(object_id, colid));";

// The result ends in a dot and is joined straight onto the catalogue table names.
std::string schemaOf(bool temp) { return temp ? "temp." : "main."; }

// FNV-1a over everything a translation reads of a table.
uint64_t signatureOf(const TableMeta& t) {
  // FNV-1a 64-bit offset basis; the prime is applied per byte below.
  uint64_t h = 14695981039346656037ULL;
  auto mix = [&](std::string_view bytes) {
    for (unsigned char c : bytes) h = (h ^ c) * 1099511628211ULL;
    // Without this separator mix("ab") then mix("c") would hash the same as mix("a") then
    // mix("bc").
    h = (h ^ 0xFF) * 1099511628211ULL;  // field separator
  };
  auto mixNumber = [&](int64_t v) { mix(std::to_string(v)); };
  mixNumber(t.id);
  mix(t.name);
  mix(std::string(1, t.type));
  for (const ColumnMeta& c : t.columns) {
    mix(c.name);
    mixNumber(packType(c.type));
    // Flags packed into bits nullable=1, identity=2, primaryKey=4, computed=8, so a nullable
    // identity column mixes "3".
    mixNumber((c.nullable ? 1 : 0) | (c.identity ? 2 : 0) | (c.primaryKey ? 4 : 0) | (c.computed ? 8 : 0));
    mixNumber(c.identityStart);
    mixNumber(c.identityStep);
    mix(c.defaultText);
    mix(c.computedText);
  }
  for (const KeyMeta& k : t.keys) {
    mix(k.name);
    mix(k.type);
    // Key columns are hashed in their stored order, so reordering a key's columns changes the
    // signature.
    for (const std::string& c : k.columns) mix(c);
  }
  return h;
}

}  // namespace

// One of the catalogue's own queries, prepared once per connection: reset
// and unbound when it goes out of scope.
class CatalogStatement {
 public:
  // The statement is owned and cached by the Catalog; this wrapper never finalizes it, only resets
  // it for the next user.
  CatalogStatement(Catalog& catalog, const std::string& sql) : stmt_(catalog.statement(sql)) {}
  // Reset plus cleared bindings leave the cached statement ready for the next CatalogStatement
  // with the same SQL.
  ~CatalogStatement() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
  CatalogStatement(const CatalogStatement&) = delete;
  CatalogStatement& operator=(const CatalogStatement&) = delete;
  sqlite3_stmt* get() { return stmt_; }
  CatalogStatement& bind(int i, int64_t v) {
    sqlite3_bind_int64(stmt_, i, v);
    return *this;
  }
  CatalogStatement& bind(int i, std::string_view v) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so callers may bind views of temporaries such
    // as string literals.
    sqlite3_bind_text(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  CatalogStatement& bindDouble(int i, double v) {
    sqlite3_bind_double(stmt_, i, v);
    return *this;
  }
  // Returns true while rows remain and false once done; any other result code is raised as error
  // 50000 carrying SQLite's message.
  bool step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc != SQLITE_DONE)
      throw errors::raise(50000, {std::string("catalogue: ") + sqlite3_errmsg(sqlite3_db_handle(stmt_))});
    return false;
  }
  std::string text(int i) {
    const unsigned char* t = sqlite3_column_text(stmt_, i);
    // SQL NULL comes back as an empty string, so callers cannot tell NULL from ''.
    return t ? reinterpret_cast<const char*>(t) : "";
  }
  int64_t integer(int i) { return sqlite3_column_int64(stmt_, i); }
  double real(int i) { return sqlite3_column_double(stmt_, i); }

 private:
  sqlite3_stmt* stmt_;
};

namespace {

// Column order must match the "id, name, type, parent_id, crdate, definition" SELECTs used by the
// object lookups.
ObjectMeta readObject(CatalogStatement& s) {
  ObjectMeta o;
  o.id = s.integer(0);
  o.name = s.text(1);
  o.type = s.text(2);
  o.parentId = s.integer(3);
  o.created = s.real(4);
  o.definition = s.text(5);
  return o;
}

}  // namespace

// Finalizes every cached statement, so no CatalogStatement may outlive its Catalog.
Catalog::~Catalog() {
  for (auto& [sql, stmt] : statements_) sqlite3_finalize(stmt);
}

// Cache keyed by the exact SQL text; since the schema prefix is part of the text, main and temp
// variants are prepared separately. A failed prepare throws and caches nothing.
sqlite3_stmt* Catalog::statement(const std::string& sql) {
  auto it = statements_.find(sql);
  if (it != statements_.end()) return it->second;
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v3(db_, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) != SQLITE_OK)
    throw errors::raise(50000, {std::string("catalogue: ") + sqlite3_errmsg(db_)});
  statements_.emplace(sql, stmt);
  return stmt;
}

// Linear scan using sameName; returns the index of the first match or -1.
int TableMeta::findColumn(std::string_view n) const {
  for (size_t i = 0; i < columns.size(); ++i)
    if (sameName(columns[i].name, n)) return static_cast<int>(i);
  return -1;
}

// Index of the first identity column, or -1 when none is marked.
int TableMeta::identityColumn() const {
  for (size_t i = 0; i < columns.size(); ++i)
    if (columns[i].identity) return static_cast<int>(i);
  return -1;
}

// Embedded double quotes are doubled: a"b becomes "a""b".
std::string quoteName(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

// Embedded single quotes are doubled: O'Brien becomes 'O''Brien'.
std::string quoteString(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out.push_back('\'');
    out.push_back(c);
  }
  out.push_back('\'');
  return out;
}

// Folds only ASCII A–Z, so "Abc" matches "aBC" but other bytes must be equal exactly; differing
// lengths fail at once.
bool sameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x == y) continue;
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

int64_t packType(const TypeInfo& t) {
  // Layout: type in bits 0–7, precision 8–15, scale 16–23, size+1 from bit 24. Size 0 is reserved
  // for kMaxSize, so a size of 10 is stored as 11.
  int64_t size = t.size == kMaxSize ? 0 : static_cast<int64_t>(t.size) + 1;
  return static_cast<int64_t>(t.type) | (static_cast<int64_t>(t.precision) << 8) |
         (static_cast<int64_t>(t.scale) << 16) | (size << 24);
}

TypeInfo unpackType(int64_t p) {
  TypeInfo t;
  t.type = static_cast<SqlType>(p & 0xFF);
  t.precision = static_cast<uint8_t>((p >> 8) & 0xFF);
  t.scale = static_cast<uint8_t>((p >> 16) & 0xFF);
  // Undoes the +1 from packType; a zero field means kMaxSize.
  int64_t size = p >> 24;
  t.size = size == 0 ? kMaxSize : static_cast<int32_t>(size - 1);
  return t;
}

Catalog::Catalog(sqlite3* db) : db_(db) {}

// Runs the main-schema statements; IF NOT EXISTS makes repeated runs harmless. SQLite's error text
// is copied before being freed.
void Catalog::createSchema(sqlite3* db) {
  char* err = nullptr;
  if (sqlite3_exec(db, kSchemaSql, nullptr, nullptr, &err) != SQLITE_OK) {
    std::string msg = err ? err : "unknown";
    sqlite3_free(err);
    throw errors::raise(50000, {"catalogue: " + msg});
  }
}

// Runs at most once per Catalog; tempReady_ is set only after success, so a failed attempt is
// retried on the next call.
void Catalog::ensureTempSchema() {
  if (tempReady_) return;
  std::string sql = kSchemaSql;
  // The same tables in the temp schema, for #tables.
  std::string tempSql;
  // Splits kSchemaSql at each "CREATE " and inserts "temp." after the 14-character "IF NOT EXISTS
  // ", e.g. "... IF NOT EXISTS __tsql_objects(" becomes "... IF NOT EXISTS temp.__tsql_objects(".
  for (size_t pos = 0;;) {
    size_t next = sql.find("CREATE ", pos);
    if (next == std::string::npos) break;
    size_t end = sql.find(';', next);
    std::string stmt = sql.substr(next, end - next);
    size_t ine = stmt.find("IF NOT EXISTS ");
    stmt.insert(ine + 14, "temp.");
    tempSql += stmt + ";";
    pos = end + 1;
  }
  char* err = nullptr;
  if (sqlite3_exec(db_, tempSql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    std::string msg = err ? err : "unknown";
    sqlite3_free(err);
    throw errors::raise(50000, {"catalogue: " + msg});
  }
  tempReady_ = true;
}

// Drops every cached table, temporary ones included; system views are kept.
void Catalog::invalidate() { tables_.clear(); }

// Drops only cache keys starting with '#', leaving permanent tables cached.
void Catalog::invalidateTemporary() {
  for (auto it = tables_.begin(); it != tables_.end();) {
    if (!it->first.empty() && it->first[0] == '#') it = tables_.erase(it);
    else ++it;
  }
}

// Forces type 'S' and keys by lowercased name; a second view with the same name replaces the
// first.
void Catalog::addSystemView(TableMeta meta) {
  meta.type = 'S';
  systemViews_[lowerAscii(meta.name)] = std::move(meta);
}

// Cache first, then the catalogue, then system views, so a real table or view shadows a system
// view of the same name. Misses are not cached. The returned pointer stays valid until an
// invalidation erases its entry.
const TableMeta* Catalog::findTable(std::string_view name) {
  std::string key = lowerAscii(name);
  auto it = tables_.find(key);
  if (it != tables_.end()) return it->second.get();
  bool temp = !name.empty() && name[0] == '#';
  // Before ensureTempSchema has run the temp catalogue tables do not exist, so preparing a query
  // on them would fail.
  if (temp && !tempReady_) return nullptr;
  auto meta = loadTable(name, temp);
  if (!meta) {
    auto sv = systemViews_.find(key);
    if (sv != systemViews_.end()) return &sv->second;
    return nullptr;
  }
  auto ptr = std::make_unique<TableMeta>(std::move(*meta));
  const TableMeta* raw = ptr.get();
  tables_[key] = std::move(ptr);
  return raw;
}

// Only user tables ('U') and views ('V') load; set-aside 'U~' rows and other object types are not
// matched.
std::optional<TableMeta> Catalog::loadTable(std::string_view name, bool temp) {
  std::string schema = schemaOf(temp);
  CatalogStatement s(*this, "SELECT id, name, type, crdate, definition FROM " + schema +
                  "__tsql_objects WHERE name = ?1 AND type IN ('U','V')");
  s.bind(1, name);
  if (!s.step()) return std::nullopt;
  TableMeta t;
  t.id = s.integer(0);
  t.name = s.text(1);
  // The type column holds "U" or "V" here, so its first character is the whole type.
  t.type = s.text(2)[0];
  t.created = s.real(3);
  t.temp = temp;
  if (temp && t.type == 'U') t.reuseKey = s.text(4);
  t.sqlName = (temp ? "temp." : "") + quoteName(t.name);
  CatalogStatement c(*this, "SELECT name, type, nullable, is_identity, ident_start, ident_step, default_text, is_pk,"
              " computed_text FROM " + schema + "__tsql_columns WHERE object_id = ?1 ORDER BY colid");
  c.bind(1, t.id);
  while (c.step()) {
    ColumnMeta col;
    col.name = c.text(0);
    col.type = unpackType(c.integer(1));
    col.nullable = c.integer(2) != 0;
    col.identity = c.integer(3) != 0;
    col.identityStart = c.integer(4);
    col.identityStep = c.integer(5);
    col.defaultText = c.text(6);
    col.primaryKey = c.integer(7) != 0;
    col.computedText = c.text(8);
    // A column counts as computed exactly when it has non-empty computed text.
    col.computed = !col.computedText.empty();
    t.columns.push_back(std::move(col));
  }
  // Keys are read only for user tables; views get none.
  if (t.type == 'U') {
    CatalogStatement k(*this, "SELECT name, type, definition FROM " + schema +
                    "__tsql_objects WHERE parent_id = ?1 AND type IN ('PK','UQ','IX') ORDER BY id");
    k.bind(1, t.id);
    while (k.step()) {
      KeyMeta key{k.text(0), k.text(1), {}};
      std::string def = k.text(2);
      // The definition holds comma-separated column names, so "a,b" yields columns a and b.
      for (size_t p = 0; p <= def.size();) {
        size_t comma = def.find(',', p);
        key.columns.push_back(def.substr(p, comma == std::string::npos ? std::string::npos : comma - p));
        if (comma == std::string::npos) break;
        p = comma + 1;
      }
      // The primary key first: its violation is the one SQL Server names.
      if (key.type == "PK") t.keys.insert(t.keys.begin(), std::move(key));
      else t.keys.push_back(std::move(key));
    }
  }
  // Computed last so the reordered keys and all columns are covered.
  t.signature = signatureOf(t);
  return t;
}

// Unlike findTable, a temp name creates the temp schema rather than returning nothing. An empty
// type searches the listed kinds, which leaves out set-aside 'U~' rows; only the first matching
// row is returned.
std::optional<ObjectMeta> Catalog::findObject(std::string_view name, std::string_view type) {
  bool temp = !name.empty() && name[0] == '#';
  if (temp) ensureTempSchema();
  std::string sql = "SELECT id, name, type, parent_id, crdate, definition FROM " + schemaOf(temp) +
                    "__tsql_objects WHERE name = ?1";
  if (!type.empty()) sql += " AND type = ?2";
  else sql += " AND type IN ('U','V','P','FN','IF','TF','D','PK','UQ','TR','C','F')";
  CatalogStatement s(*this, sql);
  s.bind(1, name);
  if (!type.empty()) s.bind(2, type);
  if (!s.step()) return std::nullopt;
  return readObject(s);
}

// Negative ids belong to the temp schema, matching how addObject numbers temporary objects.
std::optional<ObjectMeta> Catalog::findObjectById(int64_t id) {
  bool temp = id < 0;
  if (temp && !tempReady_) return std::nullopt;
  CatalogStatement s(*this, "SELECT id, name, type, parent_id, crdate, definition FROM " + schemaOf(temp) +
                  "__tsql_objects WHERE id = ?1");
  s.bind(1, id);
  if (!s.step()) return std::nullopt;
  return readObject(s);
}

// The sign of the parent id picks the schema, as in findObjectById.
std::vector<ObjectMeta> Catalog::childObjects(int64_t parentId, std::string_view type) {
  bool temp = parentId < 0;
  std::vector<ObjectMeta> out;
  CatalogStatement s(*this, "SELECT id, name, type, parent_id, crdate, definition FROM " + schemaOf(temp) +
                  "__tsql_objects WHERE parent_id = ?1 AND type = ?2 ORDER BY id");
  s.bind(1, parentId).bind(2, type);
  while (s.step()) out.push_back(readObject(s));
  return out;
}

// The id is computed inside the INSERT: main ids start at 1001 (empty table gives max(0,1000)+1)
// and rise; temp ids start at -1 and fall.
int64_t Catalog::addObject(const std::string& name, const std::string& type, int64_t parentId,
                           const std::string& definition, bool temp) {
  if (temp) ensureTempSchema();
  // Temporary objects get negative ids so that one id names one object.
  std::string schema = schemaOf(temp);
  std::string idExpr = temp ? "(SELECT min(coalesce(min(id), 0), 0) - 1 FROM temp.__tsql_objects)"
                            : "(SELECT max(coalesce(max(id), 0), 1000) + 1 FROM main.__tsql_objects)";
  CatalogStatement s(*this, "INSERT INTO " + schema + "__tsql_objects(id, name, type, parent_id, crdate, definition) VALUES (" +
                  idExpr + ", ?1, ?2, ?3, ?4, ?5) RETURNING id");
  s.bind(1, name).bind(2, type).bind(3, parentId).bindDouble(4, nowOle()).bind(5, definition);
  // The first step yields the RETURNING row holding the new id.
  s.step();
  int64_t id = s.integer(0);
  // Stepping to completion lets the insert finish before the statement is reset.
  while (s.step()) {}
  if (temp) invalidateTemporary();
  else invalidate();
  return id;
}

// Columns get consecutive colids from firstColid, which fixes their order in loadTable's ORDER BY
// colid.
void Catalog::addColumns(int64_t objectId, const std::vector<ColumnMeta>& columns, bool temp, int firstColid) {
  CatalogStatement s(*this, "INSERT INTO " + schemaOf(temp) +
                  "__tsql_columns(object_id, colid, name, type, nullable, is_identity, ident_start, ident_step,"
                  " default_text, is_pk, computed_text) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)");
  int colid = firstColid;
  for (const auto& c : columns) {
    // The previous iteration's step left the statement finished, so it must be reset before
    // rebinding.
    sqlite3_reset(s.get());
    s.bind(1, objectId).bind(2, colid++).bind(3, c.name).bind(4, packType(c.type)).bind(5, c.nullable ? 1 : 0);
    s.bind(6, c.identity ? 1 : 0).bind(7, c.identityStart).bind(8, c.identityStep).bind(9, c.defaultText);
    s.bind(10, c.primaryKey ? 1 : 0).bind(11, c.computedText);
    s.step();
  }
  if (temp) invalidateTemporary();
  else invalidate();
}

// Removes the object plus its direct children, deleting their column rows first; only one level of
// children is reached.
void Catalog::removeObject(int64_t id, bool temp) {
  std::string schema = schemaOf(temp);
  CatalogStatement a(*this, "DELETE FROM " + schema + "__tsql_columns WHERE object_id = ?1 OR object_id IN (SELECT id FROM " +
                  schema + "__tsql_objects WHERE parent_id = ?1)");
  a.bind(1, id).step();
  CatalogStatement b(*this, "DELETE FROM " + schema + "__tsql_objects WHERE id = ?1 OR parent_id = ?1");
  b.bind(1, id).step();
  if (temp) invalidateTemporary();
  else invalidate();
}

// 'U~' marks a temporary table set aside under its name; loadTable and findObject ignore such
// rows.
std::optional<ObjectMeta> Catalog::findSetAside(std::string_view name) {
  if (!tempReady_) return std::nullopt;
  CatalogStatement s(*this, "SELECT id, name, type, parent_id, crdate, definition FROM temp.__tsql_objects"
                            " WHERE name = ?1 AND type = 'U~'");
  s.bind(1, name);
  if (!s.step()) return std::nullopt;
  return readObject(s);
}

// Switching type between 'U' and 'U~' hides or restores the temp table for findTable without
// touching its columns.
void Catalog::setAside(int64_t id, bool aside) {
  CatalogStatement s(*this, "UPDATE temp.__tsql_objects SET type = ?2 WHERE id = ?1");
  s.bind(1, id).bind(2, aside ? "U~" : "U").step();
  invalidateTemporary();
}

// Replaces the stored definition text; for temporary user tables loadTable reads it back as
// reuseKey.
void Catalog::setDefinition(int64_t id, const std::string& definition, bool temp) {
  CatalogStatement s(*this, "UPDATE " + schemaOf(temp) + "__tsql_objects SET definition = ?2 WHERE id = ?1");
  s.bind(1, id).bind(2, definition).step();
  if (temp) invalidateTemporary();
  else invalidate();
}

// Matched by name using the column's NOCASE collation.
void Catalog::removeColumn(int64_t objectId, const std::string& name, bool temp) {
  CatalogStatement a(*this, "DELETE FROM " + schemaOf(temp) + "__tsql_columns WHERE object_id = ?1 AND name = ?2");
  a.bind(1, objectId).bind(2, name).step();
  if (temp) invalidateTemporary();
  else invalidate();
}

// Only type and nullability change; identity, default, key and computed settings stay as stored.
void Catalog::updateColumn(int64_t objectId, const ColumnMeta& c, bool temp) {
  CatalogStatement s(*this, "UPDATE " + schemaOf(temp) +
                  "__tsql_columns SET type = ?3, nullable = ?4 WHERE object_id = ?1 AND name = ?2");
  s.bind(1, objectId).bind(2, c.name).bind(3, packType(c.type)).bind(4, c.nullable ? 1 : 0).step();
  if (temp) invalidateTemporary();
  else invalidate();
}

}  // namespace quill::tsql
