// The numeric built-ins: ABS, SIGN, FLOOR, CEILING, ROUND, POWER, the float
// functions (SQRT, LOG, SIN, ...), PI and RAND. Decimals reach the
// implementations as scaled integers; `kind` tells them apart: -1 float,
// 0 integer, s > 0 a decimal of scale s.

#include <cmath>
#include <random>
#include <string>

#include "tsql/functions/function_support.h"
#include "tsql/error.h"
#include "tsql/functions/function_table.h"

namespace quill::tsql {

namespace {

using namespace fn;


void roundFn(sqlite3_context* c, int, sqlite3_value** v) {
  if (isNull(v[0]) || isNull(v[2])) return;
  int kind = sqlite3_value_int(v[1]);
  int digits = sqlite3_value_int(v[2]);
  bool truncate = !isNull(v[3]) && sqlite3_value_int(v[3]) != 0;
  if (kind < 0) {
    double x = sqlite3_value_double(v[0]);
    double f = std::pow(10.0, digits);
    double y = x * f;
    y = truncate ? std::trunc(y) : std::round(y);
    sqlite3_result_double(c, y / f);
    return;
  }
  int64_t x = sqlite3_value_int64(v[0]);
  int drop = kind - digits;  // digits of the scaled value to clear
  if (drop <= 0) {
    sqlite3_result_int64(c, x);
    return;
  }
  if (drop > 18) {
    sqlite3_result_int64(c, 0);
    return;
  }
  int64_t f = pow10i(drop);
  int64_t q = x / f, r = x % f;
  if (!truncate) {
    if (r * 2 >= f) ++q;
    else if (r * 2 <= -f) --q;
  }
  Int128 out = static_cast<Int128>(q) * f;
  if (out > INT64_MAX || out < INT64_MIN) throw errors::overflow("numeric");
  sqlite3_result_int64(c, static_cast<int64_t>(out));
}

void floorCeil(sqlite3_context* c, sqlite3_value** v, bool ceil) {
  if (isNull(v[0])) return;
  int kind = sqlite3_value_int(v[1]);
  bool keepScale = sqlite3_value_int(v[2]) != 0;
  if (kind < 0) {
    double x = sqlite3_value_double(v[0]);
    sqlite3_result_double(c, ceil ? std::ceil(x) : std::floor(x));
    return;
  }
  int64_t x = sqlite3_value_int64(v[0]);
  if (kind == 0) {
    sqlite3_result_int64(c, x);
    return;
  }
  int64_t f = pow10i(kind);
  int64_t q = x / f, r = x % f;
  if (ceil && r > 0) ++q;
  if (!ceil && r < 0) --q;
  sqlite3_result_int64(c, keepScale ? q * f : q);
}

void floorFn(sqlite3_context* c, int, sqlite3_value** v) { floorCeil(c, v, false); }
void ceilingFn(sqlite3_context* c, int, sqlite3_value** v) { floorCeil(c, v, true); }

void powerFn(sqlite3_context* c, int, sqlite3_value** v) {
  if (anyNull(2, v)) return;
  sqlite3_result_double(c, std::pow(sqlite3_value_double(v[0]), sqlite3_value_double(v[1])));
}

void mathFn(sqlite3_context* c, int, sqlite3_value** v) {
  if (isNull(v[1])) return;
  std::string_view f = text(v[0]);
  double x = sqlite3_value_double(v[1]), r = 0;
  if (f == "sqrt") r = std::sqrt(x);
  else if (f == "exp") r = std::exp(x);
  else if (f == "log") r = std::log(x);
  else if (f == "log10") r = std::log10(x);
  else if (f == "sin") r = std::sin(x);
  else if (f == "cos") r = std::cos(x);
  else if (f == "tan") r = std::tan(x);
  else if (f == "atan") r = std::atan(x);
  else if (f == "asin") r = std::asin(x);
  else if (f == "acos") r = std::acos(x);
  else if (f == "degrees") r = x * 180.0 / M_PI;
  else if (f == "radians") r = x * M_PI / 180.0;
  else if (f == "square") r = x * x;
  else if (f == "pi") r = M_PI;
  if (std::isnan(r) || std::isinf(r))
    throw errors::raise(3623);
  sqlite3_result_double(c, r);
}

void randFn(sqlite3_context* c, int, sqlite3_value**) {
  thread_local std::mt19937_64 rng{std::random_device{}()};
  sqlite3_result_double(c, std::uniform_real_distribution<double>(0.0, 1.0)(rng));
}

// ---- translation ----

const TypeInfo kInt = TypeInfo::of(SqlType::Int);
const TypeInfo kFloat = TypeInfo::of(SqlType::Float);

// The first argument of ABS, SIGN, FLOOR, CEILING and ROUND: a string is
// taken as float, bit and the small integers as int.
struct Operand {
  std::string sql;
  TypeInfo type;
  std::string kind;  // for the implementations (see the top)
};

Operand operand(CallSite& c) {
  const FunctionArg& a = c.arg(0);
  Operand o{a.sql, a.type, {}};
  if (a.type.repr() == Repr::Text) o = {c.as(0, kFloat), kFloat, {}};
  if (!o.type.isNumeric() && !a.nullLiteral)
    throwInvalidOperand(o.type, c.name() + " function");
  if (o.type.type == SqlType::Bit || o.type.type == SqlType::TinyInt || o.type.type == SqlType::SmallInt)
    o = {c.as(0, kInt), kInt, {}};
  o.kind = o.type.repr() == Repr::Decimal ? std::to_string(o.type.scale) : o.type.repr() == Repr::Float ? "-1" : "0";
  return o;
}

FunctionSql abs(CallSite& c) {
  Operand a = operand(c);
  return callSql("abs", {a.sql}, a.type);
}

FunctionSql sign(CallSite& c) {
  Operand a = operand(c);
  std::string one = a.type.repr() == Repr::Decimal ? std::to_string(pow10i(a.type.scale)) : "1";
  return {"CASE WHEN " + a.sql + " > 0 THEN " + one + " WHEN " + a.sql + " < 0 THEN -" + one + " WHEN " + a.sql +
              " = 0 THEN 0 END",
          a.type};
}

FunctionSql round(CallSite& c) {
  Operand a = operand(c);
  std::string mode = c.size() > 2 ? c.as(2, kInt) : "0";
  return callSql("tsql_round", {a.sql, a.kind, c.as(1, kInt), mode}, a.type);
}

// FLOOR and CEILING: a decimal loses its scale, money keeps it.
template <bool Ceiling>
FunctionSql floorOrCeiling(CallSite& c) {
  Operand a = operand(c);
  TypeInfo t = a.type;
  TypeInfo rt = t.repr() == Repr::Decimal ? TypeInfo::decimal(std::max(1, t.precision - t.scale + 1), 0) : t;
  if (t.type == SqlType::Money) rt = t;
  std::string keep = t.type == SqlType::Money ? "1" : "0";
  return callSql(Ceiling ? "tsql_ceiling" : "tsql_floor", {a.sql, a.kind, keep}, rt);
}

FunctionSql power(CallSite& c) {
  const TypeInfo& a = c.arg(0).type;
  TypeInfo t = a.repr() == Repr::Integer ? (a.type == SqlType::BigInt ? a : kInt) : kFloat;
  std::string r = "tsql_power(" + c.as(0, kFloat) + ", " + c.as(1, kFloat) + ")";
  if (t.repr() == Repr::Integer) r = "CAST(" + r + " AS INTEGER)";
  return {r, t};
}

// SQRT, EXP, LOG, ...: one implementation that takes the name.
FunctionSql floatFunction(CallSite& c) { return callSql("tsql_math", {"'" + c.name() + "'", c.as(0, kFloat)}, kFloat); }
FunctionSql pi(CallSite&) { return callSql("tsql_math", {"'pi'", "0.0"}, kFloat); }
// RAND(n) does not restart the generator: each session draws from its
// own.
FunctionSql rand(CallSite&) { return callSql("tsql_rand", {}, kFloat); }

const BuiltinFunction kFunctions[] = {
    {"abs", 1, 1, abs},
    {"sign", 1, 1, sign},
    {"floor", 1, 1, floorOrCeiling<false>, "tsql_floor", 3, guarded<floorFn>},
    {"ceiling", 1, 1, floorOrCeiling<true>, "tsql_ceiling", 3, guarded<ceilingFn>},
    {"round", 2, 3, round, "tsql_round", 4, guarded<roundFn>},
    {"power", 2, 2, power, "tsql_power", 2, guarded<powerFn>},
    {"sqrt", 1, 1, floatFunction, "tsql_math", 2, guarded<mathFn>},
    {"exp", 1, 1, floatFunction},
    {"log", 1, 1, floatFunction},
    {"log10", 1, 1, floatFunction},
    {"sin", 1, 1, floatFunction},
    {"cos", 1, 1, floatFunction},
    {"tan", 1, 1, floatFunction},
    {"atan", 1, 1, floatFunction},
    {"asin", 1, 1, floatFunction},
    {"acos", 1, 1, floatFunction},
    {"degrees", 1, 1, floatFunction},
    {"radians", 1, 1, floatFunction},
    {"square", 1, 1, floatFunction},
    {"pi", 0, 0, pi},
    {"rand", 0, 1, rand, "tsql_rand", 0, guarded<randFn>, false},
};

}  // namespace

std::span<const BuiltinFunction> mathFunctions() { return kFunctions; }

}  // namespace quill::tsql
