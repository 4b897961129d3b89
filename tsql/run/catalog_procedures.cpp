// sp_help, sp_columns, sp_tables and sp_stored_procedures over the
// catalogue views (sys.objects, sys.schemas) and the catalogue itself.

#include "tsql/run/catalog_procedures.h"

#include <algorithm>
#include <functional>

#include "core/sql_name.h"
#include "tsql/error.h"
#include "tsql/run/constraints.h"
#include "tsql/run/odbc_types.h"

namespace quill::tsql {

namespace {

const TypeInfo kSysname = TypeInfo::nvarchar(128);
const char* const kCollation = "Chinese_PRC_CI_AS";

// One result set of a procedure, with its row count as SQL Server gives it.
class ResultWriter {
 public:
  ResultWriter(SessionState& state, Frame& f) : state_(state), f_(f) {}
  ResultWriter& column(const char* name, const TypeInfo& type) {
    ResultColumn c;
    c.name = name;
    c.type = type;
    cols_.push_back(c);
    return *this;
  }
  void begin() { f_.sink->beginResultSet(cols_); }
  void row(const std::vector<Value>& values) {
    f_.sink->row(RowReader(&values, &cols_));
    ++rows_;
  }
  void end() {
    f_.sink->endResultSet(rows_);
    if (!state_.nocount) f_.sink->rowCount(rows_);
  }

 private:
  SessionState& state_;
  Frame& f_;
  std::vector<ResultColumn> cols_;
  int64_t rows_ = 0;
};

void inform(Frame& f, const std::string& text) {
  SqlError m;
  m.number = 0;
  m.severity = 0;
  m.message = text;
  f.sink->message(m);
}

// "s.t", "[s].[t]", "t": the schema ("" when not given) and the name.
std::pair<std::string, std::string> splitName(const std::string& text) {
  std::vector<std::string> parts = nameParts(text);
  if (parts.size() == 1) return {"", parts[0]};
  return {parts[parts.size() - 2], parts.back()};
}

struct CatalogObject {
  std::string schema, name, type;  // type: "U", "V", "P", "FN", ...
  int64_t id = 0;
  double created = 0;
  std::string stored() const { return sameName(schema, "dbo") ? name : schema + "." + name; }
};

// The objects whose name and schema match the LIKE patterns, of the
// given types (all when empty).
std::vector<CatalogObject> findObjects(SessionState& state, const std::string& namePattern,
                                       const std::string& schemaPattern, const std::vector<std::string>& types) {
  std::string sql =
      "SELECT s.name, o.name, rtrim(o.type), o.object_id, o.create_date FROM temp.\"sys.objects\" o"
      " JOIN temp.\"sys.schemas\" s ON s.schema_id = o.schema_id"
      " WHERE o.name LIKE ?1 ESCAPE '\\' AND s.name LIKE ?2 ESCAPE '\\'";
  if (!types.empty()) {
    sql += " AND rtrim(o.type) IN (";
    for (size_t i = 0; i < types.size(); ++i) sql += (i ? ", " : "") + quoteString(types[i]);
    sql += ")";
  }
  sql += " ORDER BY s.name, o.name";
  sqlite3_stmt* st = nullptr;
  int rc = sqlite3_prepare_v2(state.conn->db, sql.c_str(), -1, &st, nullptr);
  if (rc != SQLITE_OK) state.throwSqliteError(rc);
  sqlite3_bind_text(st, 1, namePattern.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(st, 2, schemaPattern.c_str(), -1, SQLITE_TRANSIENT);
  std::vector<CatalogObject> out;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    CatalogObject o;
    auto text = [&](int i) {
      const unsigned char* t = sqlite3_column_text(st, i);
      return t ? std::string(reinterpret_cast<const char*>(t)) : std::string();
    };
    o.schema = text(0);
    o.name = text(1);
    o.type = text(2);
    o.id = sqlite3_column_int64(st, 3);
    o.created = sqlite3_column_double(st, 4);
    out.push_back(std::move(o));
  }
  sqlite3_finalize(st);
  if (rc != SQLITE_DONE) state.throwSqliteError(rc);
  return out;
}

std::string orAll(const std::string& pattern) { return pattern.empty() ? "%" : pattern; }

void checkQualifier(SessionState& state, const std::string& qualifier) {
  if (!qualifier.empty() && !sameName(qualifier, state.databaseName())) throw errors::raise(15250);
}

std::string baseTypeName(const TypeInfo& t) {
  std::string name = t.name();
  size_t paren = name.find('(');
  if (paren != std::string::npos) name.resize(paren);
  return name;
}

bool isLob(const TypeInfo& t) {
  return t.type == SqlType::Text || t.type == SqlType::NText || t.type == SqlType::Image;
}

// Bytes of a column: two a character for the Unicode kinds, -1 for (max),
// 16 for the LOB types.
int maxLength(const TypeInfo& t) {
  if (t.size == kMaxSize && !isLob(t)) return -1;
  if (t.type == SqlType::NChar || t.type == SqlType::NVarChar) return t.size * 2;
  return t.byteSize() > 8000 ? 16 : t.byteSize();
}

// ---- sp_tables ----

void spTables(SessionState& state, const std::vector<CallArg>& args, Frame& f) {
  std::string name = orAll(callArgumentText(callArgument(args, "@table_name", 0)));
  std::string owner = orAll(callArgumentText(callArgument(args, "@table_owner", 1)));
  checkQualifier(state, callArgumentText(callArgument(args, "@table_qualifier", 2)));
  // @table_type: a list such as "'TABLE','VIEW'".
  std::string typeList = callArgumentText(callArgument(args, "@table_type", 3));
  bool tables = typeList.empty(), views = typeList.empty();
  for (size_t p = 0; p < typeList.size();) {
    size_t comma = typeList.find(',', p);
    std::string item = typeList.substr(p, comma == std::string::npos ? std::string::npos : comma - p);
    item.erase(std::remove_if(item.begin(), item.end(), [](char c) { return c == '\'' || c == '"' || c == ' '; }),
               item.end());
    if (sameName(item, "TABLE")) tables = true;
    if (sameName(item, "VIEW")) views = true;
    if (comma == std::string::npos) break;
    p = comma + 1;
  }
  std::vector<std::string> types;
  if (tables) types.push_back("U");
  if (views) types.push_back("V");
  std::vector<CatalogObject> objects;
  if (!types.empty()) objects = findObjects(state, name, owner, types);
  // TABLE before VIEW, then by owner and name.
  std::stable_sort(objects.begin(), objects.end(),
                   [](const CatalogObject& a, const CatalogObject& b) { return a.type == "U" && b.type != "U"; });
  ResultWriter w(state, f);
  w.column("TABLE_QUALIFIER", kSysname).column("TABLE_OWNER", kSysname).column("TABLE_NAME", kSysname);
  w.column("TABLE_TYPE", TypeInfo::varchar(32)).column("REMARKS", TypeInfo::varchar(254));
  w.begin();
  for (const CatalogObject& o : objects)
    w.row({Value::text(state.databaseName()), Value::text(o.schema), Value::text(o.name),
           Value::text(o.type == "U" ? "TABLE" : "VIEW"), Value()});
  w.end();
}

// ---- sp_stored_procedures ----

void spStoredProcedures(SessionState& state, const std::vector<CallArg>& args, Frame& f) {
  std::string name = orAll(callArgumentText(callArgument(args, "@sp_name", 0)));
  std::string owner = orAll(callArgumentText(callArgument(args, "@sp_owner", 1)));
  checkQualifier(state, callArgumentText(callArgument(args, "@sp_qualifier", 2)));
  std::vector<CatalogObject> objects = findObjects(state, name, owner, {"P", "FN", "IF", "TF"});
  ResultWriter w(state, f);
  TypeInfo integer = TypeInfo::of(SqlType::Int);
  w.column("PROCEDURE_QUALIFIER", kSysname).column("PROCEDURE_OWNER", kSysname);
  w.column("PROCEDURE_NAME", TypeInfo::nvarchar(134)).column("NUM_INPUT_PARAMS", integer);
  w.column("NUM_OUTPUT_PARAMS", integer).column("NUM_RESULT_SETS", integer);
  w.column("REMARKS", TypeInfo::varchar(254)).column("PROCEDURE_TYPE", TypeInfo::of(SqlType::SmallInt));
  w.begin();
  for (const CatalogObject& o : objects)
    w.row({Value::text(state.databaseName()), Value::text(o.schema), Value::text(o.name + (o.type == "P" ? ";1" : ";0")),
           Value::integer(-1), Value::integer(-1), Value::integer(-1), Value(), Value::integer(2)});
  w.end();
}

// ---- sp_columns ----

// SQL Server's own type code (SS_DATA_TYPE): the nullable kinds have codes
// of their own.
int ssDataType(const TypeInfo& t, bool nullable) {
  switch (t.type) {
    case SqlType::Bit: return 50;
    case SqlType::TinyInt: return nullable ? 38 : 48;
    case SqlType::SmallInt: return nullable ? 38 : 52;
    case SqlType::Int: return nullable ? 38 : 56;
    case SqlType::BigInt: return nullable ? 38 : 127;
    case SqlType::Decimal: return 106;
    case SqlType::Numeric: return 108;
    case SqlType::Money: return nullable ? 110 : 60;
    case SqlType::SmallMoney: return nullable ? 110 : 122;
    case SqlType::Float: return nullable ? 109 : 62;
    case SqlType::Real: return nullable ? 109 : 59;
    case SqlType::DateTime: return nullable ? 111 : 61;
    case SqlType::SmallDateTime: return nullable ? 111 : 58;
    case SqlType::Char:
    case SqlType::NChar: return 47;
    case SqlType::VarChar:
    case SqlType::NVarChar: return 39;
    case SqlType::Text:
    case SqlType::NText: return 35;
    case SqlType::Binary: return 45;
    case SqlType::VarBinary: return 37;
    case SqlType::Image: return 34;
    default: return 0;
  }
}

void spColumns(SessionState& state, const std::vector<CallArg>& args, Frame& f) {
  std::string table = callArgumentText(callArgument(args, "@table_name", 0));
  if (table.empty()) throw errors::missingArgument("sp_columns", "@table_name");
  std::string owner = orAll(callArgumentText(callArgument(args, "@table_owner", 1)));
  checkQualifier(state, callArgumentText(callArgument(args, "@table_qualifier", 2)));
  std::string columnPattern = orAll(callArgumentText(callArgument(args, "@column_name", 3)));
  const Value* version = callArgument(args, "@odbcver", 4);
  bool odbc3 = version && !version->isNull() && version->toDisplay() == "3";

  TypeInfo small = TypeInfo::of(SqlType::SmallInt), integer = TypeInfo::of(SqlType::Int);
  ResultWriter w(state, f);
  w.column("TABLE_QUALIFIER", kSysname).column("TABLE_OWNER", kSysname).column("TABLE_NAME", kSysname);
  w.column("COLUMN_NAME", kSysname).column("DATA_TYPE", small).column("TYPE_NAME", kSysname);
  w.column("PRECISION", integer).column("LENGTH", integer).column("SCALE", small).column("RADIX", small);
  w.column("NULLABLE", small).column("REMARKS", TypeInfo::varchar(254)).column("COLUMN_DEF", TypeInfo::nvarchar(4000));
  w.column("SQL_DATA_TYPE", small).column("SQL_DATETIME_SUB", small).column("CHAR_OCTET_LENGTH", integer);
  w.column("ORDINAL_POSITION", integer).column("IS_NULLABLE", TypeInfo::varchar(254));
  w.column("SS_DATA_TYPE", TypeInfo::of(SqlType::TinyInt));
  w.begin();
  for (const CatalogObject& o : findObjects(state, table, owner, {"U", "V"})) {
    const TableMeta* meta = state.conn->catalog->findTable(o.stored());
    if (!meta) continue;
    int position = 0;
    for (const ColumnMeta& c : meta->columns) {
      ++position;
      // The column pattern as LIKE reads it, without asking SQLite.
      if (columnPattern != "%") {
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(state.conn->db, "SELECT ?1 LIKE ?2 ESCAPE '\\'", -1, &st, nullptr);
        sqlite3_bind_text(st, 1, c.name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 2, columnPattern.c_str(), -1, SQLITE_TRANSIENT);
        bool match = sqlite3_step(st) == SQLITE_ROW && sqlite3_column_int(st, 0) == 1;
        sqlite3_finalize(st);
        if (!match) continue;
      }
      OdbcType t = odbcTypeOf(c.type, odbc3);
      bool isDate = c.type.type == SqlType::DateTime || c.type.type == SqlType::SmallDateTime;
      bool octets = c.type.isString() || t.dataType == kSqlBinary || t.dataType == kSqlVarBinary ||
                    t.dataType == kSqlLongVarBinary;
      std::string typeName = baseTypeName(c.type) + (c.identity ? " identity" : "");
      w.row({Value::text(state.databaseName()), Value::text(o.schema), Value::text(o.name), Value::text(c.name),
             Value::integer(t.dataType), Value::text(typeName), Value::integer(t.precision), Value::integer(t.length),
             t.scale < 0 ? Value() : Value::integer(t.scale),
             c.type.isNumeric() && c.type.type != SqlType::Bit ? Value::integer(10) : Value(),
             Value::integer(c.nullable ? 1 : 0), Value(), c.defaultText.empty() ? Value() : Value::text(c.defaultText),
             Value::integer(isDate ? 9 : t.dataType), isDate ? Value::integer(3) : Value(),
             octets ? Value::integer(t.length) : Value(), Value::integer(position),
             Value::text(c.nullable ? "YES" : "NO"), Value::integer(ssDataType(c.type, c.nullable))});
    }
  }
  w.end();
}

// ---- sp_help ----

const char* objectTypeName(const std::string& type) {
  if (type == "U") return "user table";
  if (type == "V") return "view";
  if (type == "P") return "stored procedure";
  if (type == "FN") return "scalar function";
  if (type == "IF") return "inline function";
  if (type == "TF") return "table function";
  if (type == "TR") return "trigger";
  if (type == "D") return "default (maybe cnst)";
  if (type == "PK") return "primary key cnst";
  if (type == "UQ") return "unique key cnst";
  if (type == "F") return "foreign key cnst";
  if (type == "C") return "check cnst";
  return "";
}

// sp_help's Prec and Scale: char(5), for the numeric types only.
std::pair<Value, Value> precisionAndScale(const TypeInfo& t) {
  auto pad = [](int v) {
    std::string s = std::to_string(v);
    s.resize(5, ' ');
    return Value::text(s);
  };
  Value blank = Value::text("     ");
  switch (t.type) {
    case SqlType::TinyInt: return {pad(3), pad(0)};
    case SqlType::SmallInt: return {pad(5), pad(0)};
    case SqlType::Int: return {pad(10), pad(0)};
    case SqlType::BigInt: return {pad(19), pad(0)};
    case SqlType::Decimal:
    case SqlType::Numeric: return {pad(t.precision), pad(t.scale)};
    case SqlType::Money: return {pad(19), pad(4)};
    case SqlType::SmallMoney: return {pad(10), pad(4)};
    case SqlType::Float: return {pad(53), Value()};
    case SqlType::Real: return {pad(24), Value()};
    default: return {blank, blank};
  }
}

void helpColumns(SessionState& state, const TableMeta& t, Frame& f) {
  ResultWriter w(state, f);
  TypeInfo v35 = TypeInfo::varchar(35), char5{SqlType::Char, 5, 0, 0};
  w.column("Column_name", kSysname).column("Type", kSysname).column("Computed", v35);
  w.column("Length", TypeInfo::of(SqlType::Int)).column("Prec", char5).column("Scale", char5);
  w.column("Nullable", v35).column("TrimTrailingBlanks", v35).column("FixedLenNullInSource", v35);
  w.column("Collation", kSysname);
  w.begin();
  for (const ColumnMeta& c : t.columns) {
    auto [prec, scale] = precisionAndScale(c.type);
    SqlType k = c.type.type;
    bool padded = k == SqlType::Char || k == SqlType::VarChar || k == SqlType::Binary || k == SqlType::VarBinary;
    bool collated = c.type.isString();
    w.row({Value::text(c.name), Value::text(baseTypeName(c.type)), Value::text(c.computed ? "yes" : "no"),
           Value::integer(maxLength(c.type)), prec, scale, Value::text(c.nullable ? "yes" : "no"),
           Value::text(padded ? "no" : "(n/a)"), Value::text(!padded ? "(n/a)" : c.nullable ? "yes" : "no"),
           collated ? Value::text(kCollation) : Value()});
  }
  w.end();

  ResultWriter identity(state, f);
  // The identity column, its start value and its step, named as tools read them.
  identity.column("Identity", kSysname);
  identity.column("Seed", TypeInfo::of(SqlType::BigInt));
  identity.column("Increment", TypeInfo::of(SqlType::BigInt));
  identity.column("Not For Replication", TypeInfo::of(SqlType::Int));
  identity.begin();
  int at = t.identityColumn();
  if (at >= 0) {
    const ColumnMeta& c = t.columns[static_cast<size_t>(at)];
    identity.row({Value::text(c.name), Value::integer(c.identityStart), Value::integer(c.identityStep), Value::integer(0)});
  } else {
    identity.row({Value::text("No identity column defined."), Value(), Value(), Value()});
  }
  identity.end();

  ResultWriter guid(state, f);
  guid.column("RowGuidCol", kSysname).begin();
  guid.row({Value::text("No rowguidcol column defined.")});
  guid.end();
}

std::string joinColumns(const std::vector<std::string>& columns) {
  std::string out;
  for (const std::string& c : columns) out += (out.empty() ? "" : ", ") + c;
  return out;
}

std::string actionName(const std::string& action) {
  if (action == "cascade") return "Cascade";
  if (action == "set null") return "Set_Null";
  if (action == "set default") return "Set_Default";
  return "No Action";
}

void helpTableExtras(SessionState& state, const CatalogObject& o, const TableMeta& t, Frame& f) {
  ResultWriter group(state, f);
  group.column("Data_located_on_filegroup", kSysname).begin();
  group.row({Value::text("PRIMARY")});
  group.end();

  Catalog& catalog = *state.conn->catalog;
  struct Index {
    std::string name, kind, keys;
  };
  std::vector<Index> indexes;
  for (const KeyMeta& k : t.keys) {
    const char* what = k.type == "PK"   ? "clustered, unique, primary key located on PRIMARY"
                       : k.type == "UQ" ? "nonclustered, unique, unique key located on PRIMARY"
                                        : "nonclustered, unique located on PRIMARY";
    indexes.push_back({k.name, what, joinColumns(k.columns)});
  }
  for (const ObjectMeta& ix : catalog.childObjects(t.id, "IXN")) {
    std::string keys = ix.definition;
    for (size_t p = 0; (p = keys.find(',', p)) != std::string::npos; p += 2) keys.replace(p, 1, ", ");
    indexes.push_back({ix.name, "nonclustered located on PRIMARY", keys});
  }
  std::sort(indexes.begin(), indexes.end(), [](const Index& a, const Index& b) { return lowerAscii(a.name) < lowerAscii(b.name); });
  if (indexes.empty()) {
    inform(f, "The object '" + o.name + "' does not have any indexes, or you do not have permissions.");
  } else {
    ResultWriter w(state, f);
    w.column("index_name", kSysname).column("index_description", TypeInfo::varchar(210));
    w.column("index_keys", TypeInfo::nvarchar(2126)).begin();
    for (const Index& i : indexes) w.row({Value::text(i.name), Value::text(i.kind), Value::text(i.keys)});
    w.end();
  }

  // Constraints: type, name, actions, status, keys; a foreign key adds a
  // row naming what it references.
  std::vector<std::vector<Value>> rows;
  auto na = [] { return Value::text("(n/a)"); };
  for (const KeyMeta& k : t.keys) {
    if (k.type == "IX") continue;
    rows.push_back({Value::text(k.type == "PK" ? "PRIMARY KEY (clustered)" : "UNIQUE (non-clustered)"),
                    Value::text(k.name), na(), na(), na(), na(), Value::text(joinColumns(k.columns))});
  }
  for (const ObjectMeta& d : catalog.childObjects(t.id, "D")) {
    int at = t.findColumn(d.definition);
    std::string text = at >= 0 ? t.columns[static_cast<size_t>(at)].defaultText : std::string();
    rows.push_back({Value::text("DEFAULT on column " + d.definition), Value::text(d.name), na(), na(), na(), na(),
                    Value::text(text)});
  }
  for (const ObjectMeta& c : catalog.childObjects(t.id, "C"))
    rows.push_back({Value::text("CHECK Table Level"), Value::text(c.name), na(), na(), Value::text("Enabled"),
                    Value::text("Is_For_Replication"), Value::text(c.definition)});
  std::sort(rows.begin(), rows.end(), [](const std::vector<Value>& a, const std::vector<Value>& b) {
    return std::make_pair(a[0].asString(), lowerAscii(a[1].asString())) <
           std::make_pair(b[0].asString(), lowerAscii(b[1].asString()));
  });
  for (const ObjectMeta& fkRow : catalog.childObjects(t.id, "F")) {
    ForeignKey fk = ForeignKey::parse(fkRow.name, fkRow.definition);
    rows.push_back({Value::text("FOREIGN KEY"), Value::text(fk.name), Value::text(actionName(fk.onDelete)),
                    Value::text(actionName(fk.onUpdate)), Value::text("Enabled"), Value::text("Is_For_Replication"),
                    Value::text(joinColumns(fk.childColumns))});
    Value blank = Value::text(" ");
    rows.push_back({blank, blank, blank, blank, blank, blank,
                    Value::text("REFERENCES " + state.databaseName() + ".dbo." + fk.parent + " (" +
                                joinColumns(fk.parentColumns) + ")")});
  }
  if (rows.empty()) {
    inform(f, "No constraints are defined on object '" + o.name + "', or you do not have permissions.");
  } else {
    ResultWriter w(state, f);
    TypeInfo n9 = TypeInfo::nvarchar(9);
    w.column("constraint_type", TypeInfo::nvarchar(146)).column("constraint_name", kSysname);
    w.column("delete_action", n9).column("update_action", n9).column("status_enabled", TypeInfo::varchar(8));
    w.column("status_for_replication", TypeInfo::varchar(19)).column("constraint_keys", TypeInfo::nvarchar(2126));
    w.begin();
    for (const auto& r : rows) w.row(r);
    w.end();
  }

  std::vector<ForeignKey> referencing = foreignKeysReferencing(state, t.name);
  if (referencing.empty()) {
    inform(f, "No foreign keys reference table '" + o.name + "', or you do not have permissions.");
  } else {
    ResultWriter w(state, f);
    w.column("Table is referenced by foreign key", TypeInfo::nvarchar(516)).begin();
    for (const ForeignKey& fk : referencing)
      w.row({Value::text(state.databaseName() + ".dbo." + fk.child + ": " + fk.name)});
    w.end();
  }
}

void helpParameters(SessionState& state, const CatalogObject& o, Frame& f) {
  std::shared_ptr<Module> module = state.procedures.load(*state.conn, o.stored()).module;
  if (!module || module->params.empty()) return;
  ResultWriter w(state, f);
  TypeInfo integer = TypeInfo::of(SqlType::Int);
  w.column("Parameter_name", kSysname).column("Type", kSysname).column("Length", TypeInfo::of(SqlType::SmallInt));
  w.column("Prec", integer).column("Scale", integer).column("Param_order", integer).column("Collation", kSysname);
  w.begin();
  int order = 0;
  for (const ProcParam& p : module->params) {
    OdbcType t = odbcTypeOf(p.type, true);
    bool numeric = p.type.isNumeric();
    w.row({Value::text(p.name), Value::text(baseTypeName(p.type)), Value::integer(maxLength(p.type)),
           Value::integer(numeric ? t.precision : p.type.isString() ? p.type.size : 0),
           numeric && t.scale >= 0 ? Value::integer(t.scale) : Value(), Value::integer(++order),
           p.type.isString() ? Value::text(kCollation) : Value()});
  }
  w.end();
}

void spHelp(SessionState& state, const std::vector<CallArg>& args, Frame& f) {
  std::string objname = callArgumentText(callArgument(args, "@objname", 0));
  if (objname.empty()) {
    std::vector<CatalogObject> all = findObjects(state, "%", "%", {"U", "V", "P", "FN", "IF", "TF", "TR", "D", "PK", "UQ", "F", "C"});
    std::stable_sort(all.begin(), all.end(), [](const CatalogObject& a, const CatalogObject& b) {
      std::string ta = objectTypeName(a.type), tb = objectTypeName(b.type);
      if (ta != tb) return ta > tb;
      return lowerAscii(a.name) < lowerAscii(b.name);
    });
    ResultWriter w(state, f);
    w.column("Name", kSysname).column("Owner", kSysname).column("Object_type", TypeInfo::nvarchar(31)).begin();
    for (const CatalogObject& o : all) w.row({Value::text(o.name), Value::text(o.schema), Value::text(objectTypeName(o.type))});
    w.end();
    ResultWriter types(state, f);
    TypeInfo integer = TypeInfo::of(SqlType::Int);
    types.column("User_type", kSysname).column("Storage_type", kSysname).column("Length", TypeInfo::of(SqlType::SmallInt));
    types.column("Prec", integer).column("Scale", integer).column("Nullable", TypeInfo::varchar(35));
    types.column("Default_name", kSysname).column("Rule_name", kSysname).column("Collation", kSysname);
    types.begin();
    types.end();
    return;
  }
  auto [schema, name] = splitName(objname);
  std::vector<CatalogObject> found;
  for (const CatalogObject& o : findObjects(state, "%", schema.empty() ? "dbo" : schema, {"U", "V", "P", "FN", "IF", "TF", "TR"}))
    if (sameName(o.name, name)) found.push_back(o);
  if (found.empty()) throw errors::raise(15009, {objname, state.databaseName()});
  const CatalogObject& o = found.front();
  ResultWriter head(state, f);
  head.column("Name", kSysname).column("Owner", kSysname).column("Type", TypeInfo::nvarchar(31));
  head.column("Created_datetime", TypeInfo::of(SqlType::DateTime)).begin();
  head.row({Value::text(o.name), Value::text(o.schema), Value::text(objectTypeName(o.type)), Value::dateTime(o.created)});
  head.end();
  if (o.type == "U" || o.type == "V") {
    const TableMeta* t = state.conn->catalog->findTable(o.stored());
    if (!t) return;
    helpColumns(state, *t, f);
    if (o.type == "U") helpTableExtras(state, o, *t, f);
  } else if (o.type == "P") {
    helpParameters(state, o, f);
  }
}

}  // namespace

bool runCatalogProcedure(SessionState& state, const std::string& name, const std::vector<CallArg>& args, Frame& f) {
  if (name == "sp_help") spHelp(state, args, f);
  else if (name == "sp_columns") spColumns(state, args, f);
  else if (name == "sp_tables") spTables(state, args, f);
  else if (name == "sp_stored_procedures") spStoredProcedures(state, args, f);
  else return false;
  return true;
}

}  // namespace quill::tsql
