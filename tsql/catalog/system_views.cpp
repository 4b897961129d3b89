// The system views: SQLite views in each connection's temp schema over the
// catalogue tables; sysdatabases reads the instance's list of databases
// through a virtual table.

#include "tsql/catalog/system_views.h"

#include <cstring>

#include "tsql/error.h"

namespace quill::tsql {

namespace {

// ---- the virtual table tsql_databases(name, dbid, filename, crdate) ----

struct DbVtab {
  sqlite3_vtab base;
  SystemViewSource* source;
};

struct DbCursor {
  sqlite3_vtab_cursor base;
  std::vector<DatabaseRow> rows;
  size_t i = 0;
};

int dbConnect(sqlite3* db, void* aux, int, const char* const*, sqlite3_vtab** out, char**) {
  int rc = sqlite3_declare_vtab(db, "CREATE TABLE x(name TEXT, dbid INTEGER, filename TEXT, crdate REAL)");
  if (rc != SQLITE_OK) return rc;
  auto* v = new DbVtab();
  v->source = static_cast<SystemViewSource*>(aux);
  *out = &v->base;
  return SQLITE_OK;
}
int dbDisconnect(sqlite3_vtab* v) {
  delete reinterpret_cast<DbVtab*>(v);
  return SQLITE_OK;
}
int dbBestIndex(sqlite3_vtab*, sqlite3_index_info* info) {
  info->estimatedCost = 10;
  return SQLITE_OK;
}
int dbOpen(sqlite3_vtab* v, sqlite3_vtab_cursor** out) {
  auto* c = new DbCursor();
  c->rows = reinterpret_cast<DbVtab*>(v)->source->databaseRows();
  *out = &c->base;
  return SQLITE_OK;
}
int dbClose(sqlite3_vtab_cursor* c) {
  delete reinterpret_cast<DbCursor*>(c);
  return SQLITE_OK;
}
int dbFilter(sqlite3_vtab_cursor* c, int, const char*, int, sqlite3_value**) {
  auto* cur = reinterpret_cast<DbCursor*>(c);
  cur->rows = reinterpret_cast<DbVtab*>(c->pVtab)->source->databaseRows();
  cur->i = 0;
  return SQLITE_OK;
}
int dbNext(sqlite3_vtab_cursor* c) {
  ++reinterpret_cast<DbCursor*>(c)->i;
  return SQLITE_OK;
}
int dbEof(sqlite3_vtab_cursor* c) {
  auto* cur = reinterpret_cast<DbCursor*>(c);
  return cur->i >= cur->rows.size();
}
int dbColumn(sqlite3_vtab_cursor* c, sqlite3_context* ctx, int col) {
  auto* cur = reinterpret_cast<DbCursor*>(c);
  const DatabaseRow& d = cur->rows[cur->i];
  switch (col) {
    case 0: sqlite3_result_text(ctx, d.name.c_str(), -1, SQLITE_TRANSIENT); break;
    case 1: sqlite3_result_int(ctx, d.id); break;
    case 2: sqlite3_result_text(ctx, d.path.c_str(), -1, SQLITE_TRANSIENT); break;
    default: sqlite3_result_double(ctx, d.created); break;
  }
  return SQLITE_OK;
}
int dbRowid(sqlite3_vtab_cursor* c, sqlite3_int64* out) {
  *out = static_cast<sqlite3_int64>(reinterpret_cast<DbCursor*>(c)->i);
  return SQLITE_OK;
}

sqlite3_module databasesModule() {
  sqlite3_module m;
  std::memset(&m, 0, sizeof m);
  m.xConnect = dbConnect;
  m.xBestIndex = dbBestIndex;
  m.xDisconnect = dbDisconnect;
  m.xOpen = dbOpen;
  m.xClose = dbClose;
  m.xFilter = dbFilter;
  m.xNext = dbNext;
  m.xEof = dbEof;
  m.xColumn = dbColumn;
  m.xRowid = dbRowid;
  return m;
}

// SQL Server's xtype codes, by SqlType.
const char* const kXtypeCase =
    "CASE (c.type & 255) WHEN 1 THEN 104 WHEN 2 THEN 48 WHEN 3 THEN 52 WHEN 4 THEN 56 WHEN 5 THEN 127"
    " WHEN 6 THEN 106 WHEN 7 THEN 108 WHEN 8 THEN 60 WHEN 9 THEN 122 WHEN 10 THEN 62 WHEN 11 THEN 59"
    " WHEN 12 THEN 175 WHEN 13 THEN 167 WHEN 14 THEN 239 WHEN 15 THEN 231 WHEN 16 THEN 35 WHEN 17 THEN 99"
    " WHEN 18 THEN 61 WHEN 19 THEN 58 WHEN 20 THEN 173 WHEN 21 THEN 165 WHEN 22 THEN 34 WHEN 23 THEN 36"
    " WHEN 24 THEN 40 WHEN 25 THEN 41 WHEN 26 THEN 42 WHEN 27 THEN 43 END";

struct ViewDef {
  const char* name;
  const char* sql;
  std::vector<std::pair<const char*, TypeInfo>> columns;
};

TypeInfo sysname() { return TypeInfo::nvarchar(128); }
TypeInfo int4() { return TypeInfo::of(SqlType::Int); }
TypeInfo int2() { return TypeInfo::of(SqlType::SmallInt); }
TypeInfo char2() { return {SqlType::Char, 2, 0, 0}; }

// An object of a schema other than dbo is stored as "schema.name"; these
// take the row `o` apart. A constraint is in the schema of its table.
std::string schemaRow(const std::string& name, const char* what) {
  return std::string("(SELECT ") + what + " FROM main.__tsql_objects s WHERE s.type = 'SC' AND instr(" + name +
         ", '.') > 0 AND lower(substr(" + name + ", 1, length(s.name) + 1)) = lower(s.name || '.'))";
}
std::string ownerName(const char* o) {
  return std::string("coalesce((SELECT p.name FROM main.__tsql_objects p WHERE p.id = ") + o + ".parent_id), " + o +
         ".name)";
}
std::string schemaIdOf(const char* o) { return "coalesce(" + schemaRow(ownerName(o), "s.id") + ", 1)"; }
std::string schemaNameOf(const char* o) { return "coalesce(" + schemaRow(ownerName(o), "s.name") + ", 'dbo')"; }
std::string bareNameOf(const char* o) {
  return std::string("substr(") + o + ".name, 1 + coalesce(" + schemaRow(std::string(o) + ".name", "length(s.name) + 1") +
         ", 0))";
}

std::vector<ViewDef> viewDefs() {
  std::string typeName =
      "CASE (c.type & 255) WHEN 1 THEN 'bit' WHEN 2 THEN 'tinyint' WHEN 3 THEN 'smallint' WHEN 4 THEN 'int'"
      " WHEN 5 THEN 'bigint' WHEN 6 THEN 'decimal' WHEN 7 THEN 'numeric' WHEN 8 THEN 'money' WHEN 9 THEN 'smallmoney'"
      " WHEN 10 THEN 'float' WHEN 11 THEN 'real' WHEN 12 THEN 'char' WHEN 13 THEN 'varchar' WHEN 14 THEN 'nchar'"
      " WHEN 15 THEN 'nvarchar' WHEN 16 THEN 'text' WHEN 17 THEN 'ntext' WHEN 18 THEN 'datetime'"
      " WHEN 19 THEN 'smalldatetime' WHEN 20 THEN 'binary' WHEN 21 THEN 'varbinary' WHEN 22 THEN 'image'"
      " WHEN 23 THEN 'uniqueidentifier' END";
  static std::string sysobjects =
      "SELECT " + bareNameOf("o") + " AS name, id, CASE type WHEN 'IX' THEN 'UQ' ELSE type END AS xtype, " +
      schemaIdOf("o") + " AS uid, parent_id AS parent_obj,"
      " crdate, CASE type WHEN 'PK' THEN 'K' WHEN 'UQ' THEN 'K' ELSE type END AS type, 0 AS userstat, 0 AS status,"
      " crdate AS refdate FROM main.__tsql_objects o WHERE type IN ('U','V','P','FN','PK','UQ','D','TR','C','F')";
  static std::string syscolumns =
      "SELECT c.name AS name, c.object_id AS id, c.colid AS colid, " + std::string(kXtypeCase) +
      " AS xtype, tsql_typeinfo(c.type, 'length') AS length, tsql_typeinfo(c.type, 'prec') AS prec,"
      " tsql_typeinfo(c.type, 'scale') AS scale, c.nullable AS isnullable, CASE c.is_identity WHEN 1 THEN 128 ELSE 0 END AS colstat,"
      " " + kXtypeCase + " AS type, c.colid AS colorder FROM main.__tsql_columns c";
  static std::string systypes =
      "SELECT column1 AS name, column2 AS xtype, column3 AS length, column2 AS xusertype FROM (VALUES"
      " ('bit',104,1),('tinyint',48,1),('smallint',52,2),('int',56,4),('bigint',127,8),('decimal',106,17),"
      "('numeric',108,17),('money',60,8),('smallmoney',122,4),('float',62,8),('real',59,4),('char',175,8000),"
      "('varchar',167,8000),('nchar',239,8000),('nvarchar',231,8000),('text',35,16),('ntext',99,16),"
      "('datetime',61,8),('smalldatetime',58,4),('binary',173,8000),('varbinary',165,8000),('image',34,16),"
      "('uniqueidentifier',36,16),('sysname',231,256),('date',40,3),('time',41,5),('datetime2',42,8),"
      "('datetimeoffset',43,10))";
  static std::string sysdatabases =
      "SELECT name, dbid, filename, crdate, 0 AS status, 80 AS cmptlevel, 0 AS mode FROM tsql_databases";
  static std::string tables =
      "SELECT db_name_current() AS TABLE_CATALOG, " + schemaNameOf("o") + " AS TABLE_SCHEMA, " + bareNameOf("o") +
      " AS TABLE_NAME, CASE type WHEN 'U' THEN 'BASE TABLE' ELSE 'VIEW' END AS TABLE_TYPE FROM main.__tsql_objects o"
      " WHERE type IN ('U','V')";
  static std::string columns =
      "SELECT db_name_current() AS TABLE_CATALOG, " + schemaNameOf("o") + " AS TABLE_SCHEMA, " + bareNameOf("o") +
      " AS TABLE_NAME, c.name AS COLUMN_NAME,"
      " c.colid AS ORDINAL_POSITION, c.default_text AS COLUMN_DEFAULT, CASE c.nullable WHEN 1 THEN 'YES' ELSE 'NO' END AS IS_NULLABLE,"
      " " + typeName + " AS DATA_TYPE, tsql_typeinfo(c.type, 'chars') AS CHARACTER_MAXIMUM_LENGTH,"
      " tsql_typeinfo(c.type, 'numprec') AS NUMERIC_PRECISION, tsql_typeinfo(c.type, 'numscale') AS NUMERIC_SCALE"
      " FROM main.__tsql_columns c JOIN main.__tsql_objects o ON o.id = c.object_id";
  static std::string routines =
      "SELECT db_name_current() AS ROUTINE_CATALOG, " + schemaNameOf("o") + " AS ROUTINE_SCHEMA, " + bareNameOf("o") +
      " AS ROUTINE_NAME, 'PROCEDURE' AS ROUTINE_TYPE, definition AS ROUTINE_DEFINITION, crdate AS CREATED,"
      " crdate AS LAST_ALTERED FROM main.__tsql_objects o WHERE type = 'P'";
  // The catalogue views of SQL Server 2005 and later, in schema sys.
  static std::string objectType =
      "CASE type WHEN 'U' THEN 'U ' WHEN 'V' THEN 'V ' WHEN 'P' THEN 'P ' WHEN 'D' THEN 'D ' ELSE type END";
  static std::string objectTypeDesc =
      "CASE type WHEN 'U' THEN 'USER_TABLE' WHEN 'V' THEN 'VIEW' WHEN 'P' THEN 'SQL_STORED_PROCEDURE'"
      " WHEN 'D' THEN 'DEFAULT_CONSTRAINT' WHEN 'PK' THEN 'PRIMARY_KEY_CONSTRAINT' WHEN 'UQ' THEN 'UNIQUE_CONSTRAINT'"
      " WHEN 'TR' THEN 'SQL_TRIGGER' WHEN 'FN' THEN 'SQL_SCALAR_FUNCTION' WHEN 'IF' THEN 'SQL_INLINE_TABLE_VALUED_FUNCTION'"
      " WHEN 'TF' THEN 'SQL_TABLE_VALUED_FUNCTION' WHEN 'C' THEN 'CHECK_CONSTRAINT' WHEN 'F' THEN 'FOREIGN_KEY_CONSTRAINT'"
      " ELSE type END";
  auto objectsOf = [](const std::string& where) {
    return "SELECT " + bareNameOf("o") + " AS name, id AS object_id, NULL AS principal_id, " + schemaIdOf("o") +
           " AS schema_id, parent_id AS parent_object_id, " +
           objectType + " AS type, " + objectTypeDesc +
           " AS type_desc, crdate AS create_date, crdate AS modify_date, 0 AS is_ms_shipped, 0 AS is_published,"
           " 0 AS is_schema_published FROM main.__tsql_objects o WHERE " + where;
  };
  static std::string sysObjects = objectsOf("type NOT IN ('IX', 'IXN', 'NC', 'TRD', 'SC')");
  // A CHECK or FOREIGN KEY switched off or not trusted has a row "NC" of that
  // name whose definition holds the two flags.
  auto constraintFlag = [](int at, const char* as) {
    return ", coalesce((SELECT CAST(substr(n.definition, " + std::to_string(at) +
           ", 1) AS INTEGER) FROM main.__tsql_objects n WHERE n.type = 'NC' AND n.name = o.name), 0) AS " + as;
  };
  auto constraintsOf = [&](const char* type) {
    return "SELECT o.name AS name, o.id AS object_id, NULL AS principal_id, 1 AS schema_id, o.parent_id AS"
           " parent_object_id, '" + std::string(type) + " ' AS type, '" +
           (type[0] == 'C' ? "CHECK_CONSTRAINT" : "FOREIGN_KEY_CONSTRAINT") +
           "' AS type_desc, o.crdate AS create_date, o.crdate AS modify_date, 0 AS is_ms_shipped" +
           constraintFlag(1, "is_disabled") + constraintFlag(2, "is_not_trusted") +
           (type[0] == 'C' ? ", '(' || o.definition || ')' AS definition" : "") +
           " FROM main.__tsql_objects o WHERE o.type = '" + type + "'";
  };
  static std::string sysCheckConstraints = constraintsOf("C");
  static std::string sysForeignKeys = constraintsOf("F");
  static std::string sysTables = objectsOf("type = 'U'");
  static std::string sysProcedures = objectsOf("type = 'P'");
  static std::string sysViews = objectsOf("type = 'V'");
  // A disabled trigger has a child row of type TRD.
  static std::string sysTriggers =
      "SELECT t.name AS name, t.id AS object_id, 1 AS parent_class, 'OBJECT_OR_COLUMN' AS parent_class_desc,"
      " t.parent_id AS parent_id, 'TR' AS type, 'SQL_TRIGGER' AS type_desc, t.crdate AS create_date,"
      " t.crdate AS modify_date, 0 AS is_ms_shipped, EXISTS (SELECT 1 FROM main.__tsql_objects d WHERE d.parent_id = t.id"
      " AND d.type = 'TRD') AS is_disabled, 0 AS is_not_for_replication,"
      " CASE WHEN lower(t.definition) LIKE '%instead of%' THEN 1 ELSE 0 END AS is_instead_of_trigger"
      " FROM main.__tsql_objects t WHERE t.type = 'TR'";
  static std::string sysColumns =
      "SELECT c.object_id AS object_id, c.name AS name, c.colid AS column_id, " + std::string(kXtypeCase) +
      " AS system_type_id, " + kXtypeCase + " AS user_type_id, tsql_typeinfo(c.type, 'maxlen') AS max_length,"
      " tsql_typeinfo(c.type, 'sysprec') AS precision, tsql_typeinfo(c.type, 'sysscale') AS scale,"
      " c.nullable AS is_nullable, c.is_identity AS is_identity,"
      " CASE WHEN coalesce(c.computed_text, '') = '' THEN 0 ELSE 1 END AS is_computed FROM main.__tsql_columns c";
  // A table without a primary key is a heap (index 0); the key is the
  // clustered index 1; unique constraints and indexes follow in the order
  // they were made.
  static std::string sysIndexes =
      "SELECT t.id AS object_id, NULL AS name, 0 AS index_id, 0 AS type, 'HEAP' AS type_desc, 0 AS is_unique,"
      " 0 AS is_primary_key, 0 AS is_unique_constraint FROM main.__tsql_objects t WHERE t.type = 'U' AND NOT EXISTS"
      " (SELECT 1 FROM main.__tsql_objects k WHERE k.parent_id = t.id AND k.type = 'PK')"
      " UNION ALL SELECT k.parent_id, k.name, CASE k.type WHEN 'PK' THEN 1 ELSE 1 + (SELECT count(*) FROM"
      " main.__tsql_objects j WHERE j.parent_id = k.parent_id AND j.type IN ('UQ', 'IX', 'IXN') AND j.id <= k.id) END,"
      " CASE k.type WHEN 'PK' THEN 1 ELSE 2 END, CASE k.type WHEN 'PK' THEN 'CLUSTERED' ELSE 'NONCLUSTERED' END,"
      " CASE k.type WHEN 'IXN' THEN 0 ELSE 1 END, CASE k.type WHEN 'PK' THEN 1 ELSE 0 END,"
      " CASE k.type WHEN 'UQ' THEN 1 ELSE 0 END FROM main.__tsql_objects k WHERE k.type IN ('PK', 'UQ', 'IX', 'IXN')";
  static std::string sysSchemas =
      "SELECT column1 AS name, column2 AS schema_id, column3 AS principal_id FROM (VALUES ('dbo', 1, 1), ('guest', 2, 2),"
      " ('INFORMATION_SCHEMA', 3, 3), ('sys', 4, 4)) UNION ALL SELECT name, id, parent_id FROM main.__tsql_objects"
      " WHERE type = 'SC'";
  TypeInfo dt = TypeInfo::of(SqlType::DateTime);
  TypeInfo bit = TypeInfo::of(SqlType::Bit);
  std::vector<std::pair<const char*, TypeInfo>> objectColumns = {
      {"name", sysname()}, {"object_id", int4()}, {"principal_id", int4()}, {"schema_id", int4()},
      {"parent_object_id", int4()}, {"type", char2()}, {"type_desc", TypeInfo::nvarchar(60)}, {"create_date", dt},
      {"modify_date", dt}, {"is_ms_shipped", bit}, {"is_published", bit}, {"is_schema_published", bit}};
  std::vector<ViewDef> sysViewDefs = {
      {"sys.objects", sysObjects.c_str(), objectColumns},
      {"sys.tables", sysTables.c_str(), objectColumns},
      {"sys.procedures", sysProcedures.c_str(), objectColumns},
      {"sys.views", sysViews.c_str(), objectColumns},
      {"sys.columns", sysColumns.c_str(),
       {{"object_id", int4()}, {"name", sysname()}, {"column_id", int4()}, {"system_type_id", TypeInfo::of(SqlType::TinyInt)},
        {"user_type_id", int4()}, {"max_length", int2()}, {"precision", TypeInfo::of(SqlType::TinyInt)},
        {"scale", TypeInfo::of(SqlType::TinyInt)}, {"is_nullable", bit}, {"is_identity", bit}, {"is_computed", bit}}},
      {"sys.indexes", sysIndexes.c_str(),
       {{"object_id", int4()}, {"name", sysname()}, {"index_id", int4()}, {"type", TypeInfo::of(SqlType::TinyInt)},
        {"type_desc", TypeInfo::nvarchar(60)}, {"is_unique", bit}, {"is_primary_key", bit}, {"is_unique_constraint", bit}}},
      {"sys.schemas", sysSchemas.c_str(), {{"name", sysname()}, {"schema_id", int4()}, {"principal_id", int4()}}},
      {"sys.check_constraints", sysCheckConstraints.c_str(),
       {{"name", sysname()}, {"object_id", int4()}, {"principal_id", int4()}, {"schema_id", int4()},
        {"parent_object_id", int4()}, {"type", char2()}, {"type_desc", TypeInfo::nvarchar(60)}, {"create_date", dt},
        {"modify_date", dt}, {"is_ms_shipped", bit}, {"is_disabled", bit}, {"is_not_trusted", bit},
        {"definition", TypeInfo::nvarchar(4000)}}},
      {"sys.foreign_keys", sysForeignKeys.c_str(),
       {{"name", sysname()}, {"object_id", int4()}, {"principal_id", int4()}, {"schema_id", int4()},
        {"parent_object_id", int4()}, {"type", char2()}, {"type_desc", TypeInfo::nvarchar(60)}, {"create_date", dt},
        {"modify_date", dt}, {"is_ms_shipped", bit}, {"is_disabled", bit}, {"is_not_trusted", bit}}},
      {"sys.triggers", sysTriggers.c_str(),
       {{"name", sysname()}, {"object_id", int4()}, {"parent_class", TypeInfo::of(SqlType::TinyInt)},
        {"parent_class_desc", TypeInfo::nvarchar(60)}, {"parent_id", int4()}, {"type", char2()},
        {"type_desc", TypeInfo::nvarchar(60)}, {"create_date", dt}, {"modify_date", dt}, {"is_ms_shipped", bit},
        {"is_disabled", bit}, {"is_not_for_replication", bit}, {"is_instead_of_trigger", bit}}},
  };
  std::vector<ViewDef> defs = {
      {"sysobjects", sysobjects.c_str(),
       {{"name", sysname()}, {"id", int4()}, {"xtype", char2()}, {"uid", int2()}, {"parent_obj", int4()},
        {"crdate", dt}, {"type", char2()}, {"userstat", int2()}, {"status", int4()}, {"refdate", dt}}},
      {"syscolumns", syscolumns.c_str(),
       {{"name", sysname()}, {"id", int4()}, {"colid", int2()}, {"xtype", TypeInfo::of(SqlType::TinyInt)},
        {"length", int2()}, {"prec", int2()}, {"scale", int4()}, {"isnullable", int4()}, {"colstat", int2()},
        {"type", TypeInfo::of(SqlType::TinyInt)}, {"colorder", int2()}}},
      {"systypes", systypes.c_str(),
       {{"name", sysname()}, {"xtype", TypeInfo::of(SqlType::TinyInt)}, {"length", int2()}, {"xusertype", int2()}}},
      {"sysdatabases", sysdatabases.c_str(),
       {{"name", sysname()}, {"dbid", int2()}, {"filename", TypeInfo::nvarchar(260)}, {"crdate", dt}, {"status", int4()},
        {"cmptlevel", TypeInfo::of(SqlType::TinyInt)}, {"mode", int2()}}},
      {"INFORMATION_SCHEMA.TABLES", tables.c_str(),
       {{"TABLE_CATALOG", sysname()}, {"TABLE_SCHEMA", sysname()}, {"TABLE_NAME", sysname()}, {"TABLE_TYPE", TypeInfo::varchar(10)}}},
      {"INFORMATION_SCHEMA.COLUMNS", columns.c_str(),
       {{"TABLE_CATALOG", sysname()}, {"TABLE_SCHEMA", sysname()}, {"TABLE_NAME", sysname()}, {"COLUMN_NAME", sysname()},
        {"ORDINAL_POSITION", int4()}, {"COLUMN_DEFAULT", TypeInfo::nvarchar(4000)}, {"IS_NULLABLE", TypeInfo::varchar(3)},
        {"DATA_TYPE", sysname()}, {"CHARACTER_MAXIMUM_LENGTH", int4()}, {"NUMERIC_PRECISION", TypeInfo::of(SqlType::TinyInt)},
        {"NUMERIC_SCALE", int4()}}},
      {"INFORMATION_SCHEMA.ROUTINES", routines.c_str(),
       {{"ROUTINE_CATALOG", sysname()}, {"ROUTINE_SCHEMA", sysname()}, {"ROUTINE_NAME", sysname()},
        {"ROUTINE_TYPE", TypeInfo::nvarchar(20)}, {"ROUTINE_DEFINITION", TypeInfo::nvarchar(4000)}, {"CREATED", dt},
        {"LAST_ALTERED", dt}}},
  };
  for (ViewDef& v : sysViewDefs) defs.push_back(std::move(v));
  return defs;
}

void typeInfoFn(sqlite3_context* c, int, sqlite3_value** v) {
  TypeInfo t = unpackType(sqlite3_value_int64(v[0]));
  std::string what = reinterpret_cast<const char*>(sqlite3_value_text(v[1]));
  if (what == "length") sqlite3_result_int(c, t.byteSize() > 8000 ? 16 : t.byteSize());
  else if (what == "prec") sqlite3_result_int(c, t.repr() == Repr::Text ? t.size : t.precision);
  else if (what == "scale") {
    if (t.repr() == Repr::Decimal) sqlite3_result_int(c, t.scale);
  } else if (what == "chars") {
    if (t.repr() == Repr::Text || t.repr() == Repr::Binary) sqlite3_result_int(c, t.size == kMaxSize ? -1 : t.size);
  } else if (what == "numprec") {
    if (t.isNumeric()) sqlite3_result_int(c, t.precision);
  } else if (what == "numscale") {
    if (t.repr() == Repr::Decimal || t.repr() == Repr::Integer) sqlite3_result_int(c, t.scale);
  } else if (what == "maxlen") {  // sys.columns: bytes, -1 for (max)
    sqlite3_result_int(c, t.size == kMaxSize && t.type != SqlType::Text && t.type != SqlType::NText &&
                                  t.type != SqlType::Image ? -1 : t.byteSize() > 8000 ? 16 : t.byteSize());
  } else if (what == "sysprec") {
    bool dateTime = t.repr() == Repr::DateTime;
    bool temporal = t.repr() == Repr::Temporal;
    sqlite3_result_int(c, t.isNumeric() || temporal ? t.precision : dateTime ? (t.type == SqlType::DateTime ? 23 : 16) : 0);
  } else if (what == "sysscale") {
    sqlite3_result_int(c, t.repr() == Repr::Decimal || t.repr() == Repr::Temporal ? t.scale : t.type == SqlType::DateTime ? 3 : 0);
  }
}

void currentDbFn(sqlite3_context* c, int, sqlite3_value**) {
  auto* source = static_cast<SystemViewSource*>(sqlite3_user_data(c));
  std::string name = source->currentDatabase();
  sqlite3_result_text(c, name.c_str(), -1, SQLITE_TRANSIENT);
}

}  // namespace

void installSystemViews(sqlite3* db, Catalog& catalog, SystemViewSource* source) {
  static sqlite3_module module = databasesModule();
  sqlite3_create_module(db, "tsql_databases", &module, source);
  sqlite3_create_function_v2(db, "tsql_typeinfo", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, typeInfoFn,
                             nullptr, nullptr, nullptr);
  sqlite3_create_function_v2(db, "db_name_current", 0, SQLITE_UTF8, source, currentDbFn, nullptr, nullptr, nullptr);
  int64_t id = -1000000;
  // One transaction for all of them: each view alone would be a write
  // transaction of its own on the connection's temporary database.
  bool own = sqlite3_get_autocommit(db) != 0 && sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK;
  for (const ViewDef& v : viewDefs()) {
    std::string sql = "CREATE TEMP VIEW IF NOT EXISTS " + quoteName(v.name) + " AS " + v.sql;
    char* err = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
      std::string msg = err ? err : "";
      sqlite3_free(err);
      if (own) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
      throw errors::raise(50000, {"system view " + std::string(v.name) + ": " + msg});
    }
    TableMeta meta;
    meta.id = id--;
    meta.name = v.name;
    meta.sqlName = "temp." + quoteName(v.name);
    for (const auto& [name, type] : v.columns) {
      ColumnMeta c;
      c.name = name;
      c.type = type;
      meta.columns.push_back(c);
    }
    catalog.addSystemView(std::move(meta));
  }
  if (own && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
    std::string msg = sqlite3_errmsg(db);
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    throw errors::raise(50000, {"system views: " + msg});
  }
}

}  // namespace quill::tsql
