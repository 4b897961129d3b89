// The built-ins that ask the engine or the session: object ids and names,
// identity values, database and server facts, who is connected, the error
// a CATCH block handles, and NEWID. They call back through FunctionHost.

#include <cstdio>
#include <random>
#include <string>

#include "tsql/functions/function_support.h"
#include "tsql/error.h"
#include "tsql/functions/function_table.h"

namespace quill::tsql {

namespace {

using namespace fn;

void newidFn(sqlite3_context* c, int, sqlite3_value**) {
  thread_local std::mt19937_64 rng{std::random_device{}()};
  uint64_t a = rng(), b = rng();
  a = (a & 0xFFFFFFFFFFFF0FFFULL) | 0x0000000000004000ULL;
  b = (b & 0x3FFFFFFFFFFFFFFFULL) | 0x8000000000000000ULL;
  char buf[40];
  std::snprintf(buf, sizeof buf, "%08X-%04X-%04X-%04X-%012llX", static_cast<unsigned>(a >> 32),
                static_cast<unsigned>((a >> 16) & 0xFFFF), static_cast<unsigned>(a & 0xFFFF),
                static_cast<unsigned>(b >> 48), static_cast<unsigned long long>(b & 0xFFFFFFFFFFFFULL));
  resultText(c, buf);
}


void objectIdFn(sqlite3_context* c, int, sqlite3_value** v) {
  if (isNull(v[0])) return;
  auto id = hostOf(c)->objectId(std::string(text(v[0])), isNull(v[1]) ? std::string() : std::string(text(v[1])));
  if (id) sqlite3_result_int64(c, *id);
}

void objectNameFn(sqlite3_context* c, int, sqlite3_value** v) {
  if (isNull(v[0])) return;
  auto name = hostOf(c)->objectName(sqlite3_value_int64(v[0]));
  if (name) resultText(c, *name);
}

void identCurrentFn(sqlite3_context* c, int, sqlite3_value** v) {
  if (isNull(v[0])) return;
  auto id = hostOf(c)->currentIdentity(std::string(text(v[0])));
  if (id) sqlite3_result_int64(c, *id);
}

template <int Kind>
void infoFn(sqlite3_context* c, int n, sqlite3_value** v) {
  static const char* const kNames[] = {"db_name", "db_id", "serverproperty", "databasepropertyex", "col_length",
                                       "objectproperty"};
  std::string what = Kind < 0 ? std::string(text(v[0])) : kNames[Kind];
  int first = Kind < 0 ? 1 : 0;
  Value a = n > first ? argValue(v[first]) : Value();
  Value b = n > first + 1 ? argValue(v[first + 1]) : Value();
  resultValue(c, hostOf(c)->info(what, a, b));
}


// ---- translation ----

const TypeInfo kNv = TypeInfo::nvarchar(kMaxSize);
const TypeInfo kInt = TypeInfo::of(SqlType::Int);
const TypeInfo kName = TypeInfo::nvarchar(128);

FunctionSql newid(CallSite&) { return callSql("tsql_newid", {}, TypeInfo::of(SqlType::UniqueIdentifier)); }
FunctionSql scopeIdentity(CallSite& c) { return {c.scopeIdentity(), TypeInfo::decimal(38, 0)}; }

FunctionSql identCurrent(CallSite& c) {
  return callSql("tsql_ident_current", {c.as(0, kNv)}, TypeInfo::decimal(38, 0));
}

FunctionSql objectId(CallSite& c) {
  return callSql("tsql_object_id", {c.as(0, kNv), c.size() > 1 ? c.as(1, kNv) : "NULL"}, kInt);
}

FunctionSql objectName(CallSite& c) { return callSql("tsql_object_name", {c.as(0, kInt)}, kName); }

FunctionSql dbName(CallSite& c) { return callSql("tsql_db_name", {c.size() ? c.as(0, kInt) : "NULL"}, kName); }

FunctionSql dbId(CallSite& c) {
  return callSql("tsql_db_id", {c.size() ? c.as(0, kNv) : "NULL"}, TypeInfo::of(SqlType::SmallInt));
}

FunctionSql serverProperty(CallSite& c) { return callSql("tsql_serverproperty", {c.as(0, kNv)}, kName); }

FunctionSql databaseProperty(CallSite& c) {
  return callSql("tsql_databaseproperty", {c.as(0, kNv), c.as(1, kNv)}, kName);
}

FunctionSql objectProperty(CallSite& c) {
  return callSql("tsql_objectproperty", {c.as(0, TypeInfo::of(SqlType::Int)), c.as(1, kNv)}, TypeInfo::of(SqlType::Int));
}

FunctionSql colLength(CallSite& c) {
  return callSql("tsql_col_length", {c.as(0, kNv), c.as(1, kNv)}, TypeInfo::of(SqlType::SmallInt));
}

// Facts the session answers by name (FunctionHost::info).
template <int Type>
FunctionSql sessionFact(CallSite& c) {
  std::vector<std::string> args{"'" + c.name() + "'"};
  for (size_t i = 0; i < c.size(); ++i) args.push_back(c.as(i, kNv));
  static const TypeInfo kTypes[] = {kName, kInt, TypeInfo::nvarchar(4000)};
  return callSql("tsql_session_info", args, kTypes[Type]);
}
constexpr int kNameFact = 0, kIntFact = 1, kTextFact = 2;

FunctionSql columnsUpdated(CallSite&) {
  return callSql("tsql_session_info", {"'columns_updated'"}, TypeInfo{SqlType::VarBinary, 8000, 0, 0});
}

const BuiltinFunction kFunctions[] = {
    {"newid", 0, 0, newid, "tsql_newid", 0, guarded<newidFn>, false},
    {"scope_identity", 0, 0, scopeIdentity},
    {"ident_current", 1, 1, identCurrent, "tsql_ident_current", 1, guarded<identCurrentFn>, false},
    {"object_id", 1, 2, objectId, "tsql_object_id", 2, guarded<objectIdFn>, false},
    {"object_name", 1, 2, objectName, "tsql_object_name", 1, guarded<objectNameFn>, false},
    {"db_name", 0, 1, dbName, "tsql_db_name", 1, guarded<infoFn<0>>, false},
    {"db_id", 0, 1, dbId, "tsql_db_id", 1, guarded<infoFn<1>>, false},
    {"serverproperty", 1, 1, serverProperty, "tsql_serverproperty", 1, guarded<infoFn<2>>, false},
    {"databasepropertyex", 2, 2, databaseProperty, "tsql_databaseproperty", 2, guarded<infoFn<3>>, false},
    {"col_length", 2, 2, colLength, "tsql_col_length", 2, guarded<infoFn<4>>, false},
    {"objectproperty", 2, 2, objectProperty, "tsql_objectproperty", 2, guarded<infoFn<5>>, false},
    {"host_name", 0, 0, sessionFact<kNameFact>, "tsql_session_info", -1, guarded<infoFn<-1>>, false},
    {"host_id", 0, 0, sessionFact<kNameFact>},
    {"app_name", 0, 0, sessionFact<kNameFact>},
    {"suser_sname", 0, 0, sessionFact<kNameFact>},
    {"suser_name", 0, 0, sessionFact<kNameFact>},
    {"user_name", 0, 0, sessionFact<kNameFact>},
    {"system_user", 0, 0, sessionFact<kNameFact>},
    {"original_login", 0, 0, sessionFact<kNameFact>},
    {"has_dbaccess", 1, 1, sessionFact<kIntFact>},
    {"is_srvrolemember", 1, 2, sessionFact<kIntFact>},
    {"is_member", 1, 1, sessionFact<kIntFact>},
    {"error_message", 0, 0, sessionFact<kTextFact>},
    {"error_number", 0, 0, sessionFact<kIntFact>},
    {"error_severity", 0, 0, sessionFact<kIntFact>},
    {"error_state", 0, 0, sessionFact<kIntFact>},
    {"error_line", 0, 0, sessionFact<kIntFact>},
    {"error_procedure", 0, 0, sessionFact<kTextFact>},
    {"xact_state", 0, 0, sessionFact<kIntFact>},
    {"update", 1, 1, sessionFact<kIntFact>},  // UPDATE(column) in a trigger
    {"columns_updated", 0, 0, columnsUpdated},
    {"schema_id", 0, 1, sessionFact<kIntFact>},
    {"schema_name", 0, 1, sessionFact<kNameFact>},
};

}  // namespace

std::span<const BuiltinFunction> systemFunctions() { return kFunctions; }

}  // namespace quill::tsql
