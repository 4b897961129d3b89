// Built-in functions: each is SQLite's own where it behaves as T-SQL's, an
// engine function (sqlite_functions.cpp) where it does not.

#include <map>

#include "tsql/error.h"
#include "tsql/parse/parser_impl.h"
#include "tsql/translate/translator.h"
#include "tsql/translate/translator_internal.h"

namespace quill::tsql {

namespace {

// Date parts as the engine's functions number them.
int datePartCode(const std::string& name) {
  static const std::map<std::string, int> kParts = {
      {"year", 0},    {"yy", 0},         {"yyyy", 0}, {"quarter", 1}, {"qq", 1},     {"q", 1},
      {"month", 2},   {"mm", 2},         {"m", 2},    {"dayofyear", 3}, {"dy", 3},   {"y", 3},
      {"day", 4},     {"dd", 4},         {"d", 4},    {"week", 5},    {"wk", 5},     {"ww", 5},
      {"weekday", 6}, {"dw", 6},         {"hour", 7}, {"hh", 7},      {"minute", 8}, {"mi", 8},
      {"n", 8},       {"second", 9},     {"ss", 9},   {"s", 9},       {"millisecond", 10},
      {"ms", 10}};
  auto it = kParts.find(lowerAscii(name));
  return it == kParts.end() ? -1 : it->second;
}

TypeInfo intType() { return TypeInfo::of(SqlType::Int); }
TypeInfo textOf(const TypeInfo& t) {
  if (t.isString()) return t;
  return TypeInfo::varchar(8000);
}

}  // namespace

SqlExpr Translator::datePartArg(const Expr& e) {
  std::string name;
  if (e.kind == ExprKind::Column && e.qualifier.empty()) name = e.name;
  else if (e.kind == ExprKind::Literal && e.value.kind() == Repr::Text) name = e.value.asString();
  int code = datePartCode(name);
  if (code < 0) throw errors::generic(155, "'" + name + "' is not a recognized datepart option.", 15);
  SqlExpr out;
  out.sql = std::to_string(code);
  out.type = intType();
  out.constant = true;
  out.value = Value::integer(code);
  return out;
}

SqlExpr Translator::aggregate(const Expr& e, Scope* scope) {
  const std::string& n = e.name;
  SqlExpr out;
  out.aggregate = true;
  std::string distinct = e.distinct ? "DISTINCT " : "";
  if (n == "count" || n == "count_big") {
    out.type = TypeInfo::of(n == "count" ? SqlType::Int : SqlType::BigInt);
    out.nullable = false;
    if (e.starArg || e.args.empty()) out.sql = "count(*)";
    else out.sql = "count(" + distinct + expr(*e.args[0], scope).sql + ")";
    return out;
  }
  if (e.args.size() != 1)
    throw errors::generic(174, "The " + n + " function requires 1 argument(s).", 15);
  SqlExpr a = expr(*e.args[0], scope);
  if (n == "min" || n == "max") {
    out.type = a.type;
    out.sql = n + "(" + distinct + (isStringType(a.type) && !a.column ? collate(a.sql) : a.sql) + ")";
    return out;
  }
  if (!a.type.isNumeric() && !a.isNullLiteral)
    throw errors::generic(8117, "Operand data type " + a.type.name() + " is invalid for " + n + " operator.");
  switch (a.type.repr()) {
    case Repr::Integer:
      out.type = a.type.type == SqlType::BigInt ? a.type : intType();
      out.sql = n == "sum" ? "sum(" + distinct + a.sql + ")" : "CAST(avg(" + distinct + a.sql + ") AS INTEGER)";
      break;
    case Repr::Decimal:
      if (n == "sum") {
        out.type = a.type.type == SqlType::Money || a.type.type == SqlType::SmallMoney ? TypeInfo::of(SqlType::Money)
                                                                                      : TypeInfo::decimal(kMaxDecimalPrecision, a.type.scale);
        out.sql = "sum(" + distinct + a.sql + ")";
      } else {
        int s = a.type.type == SqlType::Money ? 4 : std::max<int>(6, a.type.scale);
        s = std::min(s, 10);
        out.type = a.type.type == SqlType::Money ? TypeInfo::of(SqlType::Money) : TypeInfo::decimal(kMaxDecimalPrecision, s);
        out.sql = "CAST(round(avg(" + distinct + a.sql + ") * " + pow10Sql(s - a.type.scale) + ") AS INTEGER)";
      }
      break;
    default:
      out.type = TypeInfo::of(SqlType::Float);
      out.sql = n + "(" + distinct + convert(a, out.type).sql + ")";
      break;
  }
  return out;
}

SqlExpr Translator::function(const Expr& e, Scope* scope) {
  const std::string& n = e.name;
  if (n == "count" || n == "count_big" || n == "sum" || n == "avg" || n == "min" || n == "max")
    return aggregate(e, scope);
  auto arg = [&](size_t i) { return expr(*e.args[i], scope); };
  auto need = [&](size_t lo, size_t hi) {
    if (e.args.size() < lo || e.args.size() > hi)
      throw errors::generic(174, "The " + n + " function requires " + std::to_string(lo) + " argument(s).", 15);
  };
  SqlExpr out;
  auto call = [&](const std::string& fn, const std::vector<std::string>& args, TypeInfo type) {
    out.sql = fn + "(";
    for (size_t i = 0; i < args.size(); ++i) out.sql += (i ? ", " : "") + args[i];
    out.sql += ")";
    out.type = type;
    return out;
  };
  const TypeInfo nv = TypeInfo::nvarchar(kMaxSize);
  const TypeInfo dt = TypeInfo::of(SqlType::DateTime);
  const TypeInfo fl = TypeInfo::of(SqlType::Float);

  if (n == "getdate" || n == "sysdatetime" || n == "current_timestamp") {
    need(0, 0);
    return call("tsql_getdate", {}, dt);
  }
  if (n == "getutcdate") return call("tsql_getutcdate", {}, dt);
  if (n == "isnull") {
    need(2, 2);
    SqlExpr a = arg(0), b = arg(1);
    TypeInfo t = a.type.type == SqlType::Unknown ? b.type : a.type;
    return call("coalesce", {convert(a, t).sql, convert(b, t).sql}, t);
  }
  if (n == "coalesce") {
    if (e.args.size() < 2) throw errors::generic(189, "The coalesce function requires 2 to 254 arguments.", 15);
    std::vector<SqlExpr> items;
    TypeInfo t;
    for (size_t i = 0; i < e.args.size(); ++i) {
      items.push_back(arg(i));
      t = commonType(t, items.back().type);
    }
    std::vector<std::string> sql;
    for (auto& it : items) sql.push_back(convert(it, t).sql);
    return call("coalesce", sql, t);
  }
  if (n == "nullif") {
    need(2, 2);
    SqlExpr a = arg(0), b = arg(1);
    std::string cmp = comparison("=", a, b).sql;
    out.sql = "CASE WHEN " + cmp + " THEN NULL ELSE " + a.sql + " END";
    out.type = a.type;
    return out;
  }
  if (n == "len") {
    need(1, 1);
    return call("tsql_len", {convert(arg(0), nv).sql}, intType());
  }
  if (n == "datalength") {
    need(1, 1);
    SqlExpr a = arg(0);
    if (a.type.repr() == Repr::Text) return call("tsql_datalength", {a.sql, a.type.isUnicode() ? "1" : "0"}, intType());
    if (a.type.repr() == Repr::Binary) return call("length", {a.sql}, intType());
    out.sql = "CASE WHEN " + a.sql + " IS NULL THEN NULL ELSE " + std::to_string(a.type.byteSize()) + " END";
    out.type = intType();
    return out;
  }
  if (n == "ltrim" || n == "rtrim" || n == "upper" || n == "lower" || n == "reverse") {
    need(1, 1);
    SqlExpr a = arg(0);
    TypeInfo t = textOf(a.type);
    if (t.type == SqlType::Char) t.type = SqlType::VarChar;
    if (t.type == SqlType::NChar) t.type = SqlType::NVarChar;
    std::string fn = n == "ltrim" ? "tsql_ltrim" : n == "rtrim" ? "tsql_rtrim" : n == "reverse" ? "tsql_reverse" : n;
    return call(fn, {convert(a, nv).sql}, t);
  }
  if (n == "substring") {
    need(3, 3);
    SqlExpr a = arg(0);
    TypeInfo t = textOf(a.type);
    if (a.type.repr() == Repr::Binary) t = a.type;
    return call("tsql_substring", {a.type.repr() == Repr::Binary ? a.sql : convert(a, nv).sql, convert(arg(1), TypeInfo::of(SqlType::BigInt)).sql,
                                   convert(arg(2), TypeInfo::of(SqlType::BigInt)).sql},
                t);
  }
  if (n == "left" || n == "right") {
    need(2, 2);
    SqlExpr a = arg(0);
    TypeInfo t = textOf(a.type);
    if (t.type == SqlType::Char) t.type = SqlType::VarChar;
    if (t.type == SqlType::NChar) t.type = SqlType::NVarChar;
    return call("tsql_" + n, {convert(a, nv).sql, convert(arg(1), TypeInfo::of(SqlType::BigInt)).sql}, t);
  }
  if (n == "charindex") {
    need(2, 3);
    std::vector<std::string> args{convert(arg(0), nv).sql, convert(arg(1), nv).sql};
    if (e.args.size() > 2) args.push_back(convert(arg(2), TypeInfo::of(SqlType::BigInt)).sql);
    return call("tsql_charindex", args, intType());
  }
  if (n == "patindex") {
    need(2, 2);
    return call("tsql_patindex", {convert(arg(0), nv).sql, convert(arg(1), nv).sql}, intType());
  }
  if (n == "replace") {
    need(3, 3);
    SqlExpr a = arg(0);
    TypeInfo t = a.type.isUnicode() ? TypeInfo::nvarchar(4000) : TypeInfo::varchar(8000);
    return call("tsql_replace", {convert(a, nv).sql, convert(arg(1), nv).sql, convert(arg(2), nv).sql}, t);
  }
  if (n == "space") {
    need(1, 1);
    return call("tsql_replicate", {"' '", convert(arg(0), TypeInfo::of(SqlType::BigInt)).sql}, TypeInfo::varchar(8000));
  }
  if (n == "replicate") {
    need(2, 2);
    SqlExpr a = arg(0);
    return call("tsql_replicate", {convert(a, nv).sql, convert(arg(1), TypeInfo::of(SqlType::BigInt)).sql},
                a.type.isUnicode() ? TypeInfo::nvarchar(4000) : TypeInfo::varchar(8000));
  }
  if (n == "str") {
    need(1, 3);
    std::vector<std::string> args{convert(arg(0), fl).sql};
    args.push_back(e.args.size() > 1 ? convert(arg(1), intType()).sql : "10");
    args.push_back(e.args.size() > 2 ? convert(arg(2), intType()).sql : "0");
    return call("tsql_str", args, {SqlType::Char, 10, 0, 0});
  }
  if (n == "stuff") {
    need(4, 4);
    SqlExpr a = arg(0);
    return call("tsql_stuff", {convert(a, nv).sql, convert(arg(1), TypeInfo::of(SqlType::BigInt)).sql,
                               convert(arg(2), TypeInfo::of(SqlType::BigInt)).sql, convert(arg(3), nv).sql},
                a.type.isUnicode() ? TypeInfo::nvarchar(4000) : TypeInfo::varchar(8000));
  }
  if (n == "ascii" || n == "unicode") {
    need(1, 1);
    return call("tsql_" + n, {convert(arg(0), nv).sql}, intType());
  }
  if (n == "char" || n == "nchar") {
    need(1, 1);
    return call("tsql_char", {convert(arg(0), intType()).sql}, n == "char" ? TypeInfo{SqlType::Char, 1, 0, 0} : TypeInfo{SqlType::NChar, 1, 0, 0});
  }
  if (n == "quotename") {
    need(1, 2);
    return call("tsql_quotename", {convert(arg(0), nv).sql, e.args.size() > 1 ? convert(arg(1), nv).sql : "'['"}, TypeInfo::nvarchar(258));
  }
  if (n == "newid") {
    need(0, 0);
    return call("tsql_newid", {}, TypeInfo::of(SqlType::UniqueIdentifier));
  }
  if (n == "isnumeric") {
    need(1, 1);
    SqlExpr a = arg(0);
    if (a.type.isNumeric()) {
      out.sql = "1";
      out.type = intType();
      return out;
    }
    return call("tsql_isnumeric", {convert(a, nv).sql}, intType());
  }
  if (n == "isdate") {
    need(1, 1);
    SqlExpr a = arg(0);
    if (a.type.repr() == Repr::DateTime) {
      out.sql = "1";
      out.type = intType();
      return out;
    }
    return call("tsql_isdate", {convert(a, nv).sql}, intType());
  }
  if (n == "dateadd") {
    need(3, 3);
    return call("tsql_dateadd", {datePartArg(*e.args[0]).sql, convert(arg(1), TypeInfo::of(SqlType::BigInt)).sql,
                                 convert(arg(2), dt).sql},
                dt);
  }
  if (n == "datediff") {
    need(3, 3);
    return call("tsql_datediff", {datePartArg(*e.args[0]).sql, convert(arg(1), dt).sql, convert(arg(2), dt).sql}, intType());
  }
  if (n == "datepart") {
    need(2, 2);
    return call("tsql_datepart", {datePartArg(*e.args[0]).sql, convert(arg(1), dt).sql}, intType());
  }
  if (n == "datename") {
    need(2, 2);
    return call("tsql_datename", {datePartArg(*e.args[0]).sql, convert(arg(1), dt).sql}, TypeInfo::nvarchar(30));
  }
  if (n == "year" || n == "month" || n == "day") {
    need(1, 1);
    std::string code = n == "year" ? "0" : n == "month" ? "2" : "4";
    return call("tsql_datepart", {code, convert(arg(0), dt).sql}, intType());
  }
  if (n == "abs" || n == "sign" || n == "floor" || n == "ceiling" || n == "round") {
    need(n == "round" ? 2 : 1, n == "round" ? 3 : 1);
    SqlExpr a = arg(0);
    if (isStringType(a.type)) a = convert(a, fl);
    if (!a.type.isNumeric() && !a.isNullLiteral)
      throw errors::generic(8117, "Operand data type " + a.type.name() + " is invalid for " + n + " function.");
    TypeInfo t = a.type;
    if (t.type == SqlType::Bit || t.type == SqlType::TinyInt || t.type == SqlType::SmallInt) t = intType(), a = convert(a, t);
    std::string kind = t.repr() == Repr::Decimal ? std::to_string(t.scale) : t.repr() == Repr::Float ? "-1" : "0";
    if (n == "abs") return call("abs", {a.sql}, t);
    if (n == "sign") {
      out.sql = "CASE WHEN " + a.sql + " > 0 THEN " + (t.repr() == Repr::Decimal ? pow10Sql(t.scale) : "1") + " WHEN " +
                a.sql + " < 0 THEN -" + (t.repr() == Repr::Decimal ? pow10Sql(t.scale) : "1") + " WHEN " + a.sql +
                " = 0 THEN 0 END";
      out.type = t;
      return out;
    }
    if (n == "round") {
      std::string mode = e.args.size() > 2 ? convert(arg(2), intType()).sql : "0";
      return call("tsql_round", {a.sql, kind, convert(arg(1), intType()).sql, mode}, t);
    }
    TypeInfo rt = t.repr() == Repr::Decimal ? TypeInfo::decimal(std::max(1, t.precision - t.scale + 1), 0) : t;
    if (t.type == SqlType::Money) rt = t;
    std::string keep = t.type == SqlType::Money ? "1" : "0";
    return call("tsql_" + n, {a.sql, kind, keep}, rt);
  }
  if (n == "power") {
    need(2, 2);
    SqlExpr a = arg(0);
    TypeInfo t = a.type.repr() == Repr::Integer ? (a.type.type == SqlType::BigInt ? a.type : intType()) : fl;
    std::string r = "tsql_power(" + convert(a, fl).sql + ", " + convert(arg(1), fl).sql + ")";
    if (t.repr() == Repr::Integer) r = "CAST(" + r + " AS INTEGER)";
    out.sql = r;
    out.type = t;
    return out;
  }
  if (n == "sqrt" || n == "exp" || n == "log" || n == "log10" || n == "sin" || n == "cos" || n == "tan" || n == "atan" ||
      n == "asin" || n == "acos" || n == "degrees" || n == "radians" || n == "square") {
    need(1, 1);
    return call("tsql_math", {"'" + n + "'", convert(arg(0), fl).sql}, fl);
  }
  if (n == "pi") return call("tsql_math", {"'pi'", "0.0"}, fl);
  if (n == "rand") return call("tsql_rand", {}, fl);
  if (n == "scope_identity") return systemValue(SystemValue::ScopeIdentity, TypeInfo::decimal(38, 0));
  if (n == "ident_current") {
    need(1, 1);
    return call("tsql_ident_current", {convert(arg(0), nv).sql}, TypeInfo::decimal(38, 0));
  }
  if (n == "object_id") {
    need(1, 2);
    return call("tsql_object_id", {convert(arg(0), nv).sql, e.args.size() > 1 ? convert(arg(1), nv).sql : "NULL"}, intType());
  }
  if (n == "object_name") {
    need(1, 2);
    return call("tsql_object_name", {convert(arg(0), intType()).sql}, TypeInfo::nvarchar(128));
  }
  if (n == "db_name") {
    need(0, 1);
    return call("tsql_db_name", {e.args.empty() ? "NULL" : convert(arg(0), intType()).sql}, TypeInfo::nvarchar(128));
  }
  if (n == "db_id") {
    need(0, 1);
    return call("tsql_db_id", {e.args.empty() ? "NULL" : convert(arg(0), nv).sql}, TypeInfo::of(SqlType::SmallInt));
  }
  if (n == "host_name" || n == "host_id" || n == "app_name" || n == "suser_sname" || n == "suser_name" ||
      n == "user_name" || n == "system_user" || n == "original_login") {
    return call("tsql_session_info", {"'" + n + "'"}, TypeInfo::nvarchar(128));
  }
  if (n == "serverproperty") {
    need(1, 1);
    return call("tsql_serverproperty", {convert(arg(0), nv).sql}, TypeInfo::nvarchar(128));
  }
  if (n == "databasepropertyex") {
    need(2, 2);
    return call("tsql_databaseproperty", {convert(arg(0), nv).sql, convert(arg(1), nv).sql}, TypeInfo::nvarchar(128));
  }
  if (n == "col_length") {
    need(2, 2);
    return call("tsql_col_length", {convert(arg(0), nv).sql, convert(arg(1), nv).sql}, TypeInfo::of(SqlType::SmallInt));
  }
  if (n == "has_dbaccess" || n == "is_srvrolemember" || n == "is_member") {
    need(1, n == "is_srvrolemember" ? 2 : 1);
    std::vector<std::string> args{"'" + n + "'"};
    for (size_t i = 0; i < e.args.size(); ++i) args.push_back(convert(arg(i), nv).sql);
    return call("tsql_session_info", args, intType());
  }
  if (n == "error_message" || n == "error_number" || n == "error_severity" || n == "error_state" || n == "error_line" ||
      n == "error_procedure") {
    return call("tsql_session_info", {"'" + n + "'"}, n == "error_message" || n == "error_procedure" ? TypeInfo::nvarchar(4000) : intType());
  }
  throw errors::unknownFunction(n);
}

}  // namespace quill::tsql
