#pragma once
// The T-SQL catalogue kept inside each SQLite database file: objects
// (tables, views, procedures, constraints, indexes) with their ids and
// definitions, and the declared T-SQL type of every column. Temporary
// tables (#t) live in the connection's temp schema with a catalogue of
// their own. A Catalog belongs to one connection (one session's use of one
// database) and caches what it has read until the schema changes.

#include <sqlite3.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tsql/types.h"

namespace quill::tsql {

struct ColumnMeta {
  std::string name;
  TypeInfo type;
  bool nullable = true;
  bool identity = false;
  int64_t identityStart = 1;
  int64_t identityStep = 1;
  std::string defaultText;  // T-SQL expression text, empty for none
  bool primaryKey = false;
  bool computed = false;
  std::string computedText;
};

// A PRIMARY KEY or UNIQUE constraint, or a unique index, of a table.
struct KeyMeta {
  std::string name;
  std::string type;  // "PK", "UQ" or "IX"
  std::vector<std::string> columns;
};

struct TableMeta {
  int64_t id = 0;
  std::string name;      // as created
  char type = 'U';       // 'U' table, 'V' view, 'S' system view
  bool temp = false;
  std::vector<ColumnMeta> columns;
  std::string sqlName;   // quoted SQLite name, "temp"."#t" for temporary tables
  double created = 0;    // OLE date
  std::vector<KeyMeta> keys;  // tables: what SQLite enforces as unique
  // Equal for two tables that translate alike (same id, columns and keys):
  // a #table made again by the next call of a procedure keeps its plans.
  uint64_t signature = 0;
  // Temporary tables: what CREATE TABLE made it from; a table set aside at
  // its drop is taken again by a CREATE with the same key. Empty once
  // altered or indexed: such a table is dropped for good.
  std::string reuseKey;

  int findColumn(std::string_view name) const;  // -1 when absent
  int identityColumn() const;
};

struct ObjectMeta {
  int64_t id = 0;
  std::string name;
  std::string type;  // "U", "V", "P", "PK", "UQ", "IX", "D"
  int64_t parentId = 0;
  double created = 0;
  std::string definition;
};

// Quotes an identifier for SQLite: "name" with doubled quotes.
std::string quoteName(std::string_view name);
// A string literal for SQLite: 'text' with doubled quotes.
std::string quoteString(std::string_view text);
// Case-insensitive ASCII comparison of names.
bool sameName(std::string_view a, std::string_view b);

// Packs a type into one integer for SQL function arguments, and back.
int64_t packType(const TypeInfo& t);
TypeInfo unpackType(int64_t packed);

class CatalogStatement;

class Catalog {
 public:
  explicit Catalog(sqlite3* db);
  ~Catalog();
  Catalog(const Catalog&) = delete;
  Catalog& operator=(const Catalog&) = delete;

  // Creates the catalogue tables of a database file that has none.
  static void createSchema(sqlite3* db);

  // Drops the cache; the session calls it when the database's catalogue
  // generation moved (a change by any session of this process).
  void invalidate();

  // Drops what the cache holds of temporary tables only.
  void invalidateTemporary();

  const TableMeta* findTable(std::string_view name);
  std::optional<ObjectMeta> findObject(std::string_view name, std::string_view type = {});
  std::optional<ObjectMeta> findObjectById(int64_t id);
  std::vector<ObjectMeta> childObjects(int64_t parentId, std::string_view type);

  // Writes; the caller runs them inside a transaction with the DDL itself.
  int64_t addObject(const std::string& name, const std::string& type, int64_t parentId,
                    const std::string& definition, bool temp);
  void addColumns(int64_t objectId, const std::vector<ColumnMeta>& columns, bool temp, int firstColid = 1);
  void removeObject(int64_t id, bool temp);
  void removeColumn(int64_t objectId, const std::string& name, bool temp);
  void updateColumn(int64_t objectId, const ColumnMeta& column, bool temp);
  void setDefinition(int64_t id, const std::string& definition, bool temp);

  // Temporary tables set aside instead of dropped (type "U~", empty, out of
  // sight of every lookup): SQLite's DROP and CREATE change the schema,
  // which makes every prepared statement of the connection compile again.
  std::optional<ObjectMeta> findSetAside(std::string_view name);
  void setAside(int64_t id, bool aside);
  void ensureTempSchema();

  // Registers a built-in view (sysobjects, ...): its SQLite view exists in
  // the temp schema of the connection; the metadata lives here.
  void addSystemView(TableMeta meta);

  sqlite3* db() const { return db_; }

 private:
  std::optional<TableMeta> loadTable(std::string_view name, bool temp);

  friend class CatalogStatement;
  sqlite3_stmt* statement(const std::string& sql);  // prepared once, kept

  sqlite3* db_;
  std::map<std::string, sqlite3_stmt*> statements_;  // by SQL text
  std::map<std::string, std::unique_ptr<TableMeta>> tables_;  // lower-case name
  std::map<std::string, TableMeta> systemViews_;
  bool tempReady_ = false;
};

}  // namespace quill::tsql
