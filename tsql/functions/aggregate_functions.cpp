// The aggregates: COUNT, COUNT_BIG, SUM, AVG, MIN, MAX, as SQLite's own.
// Decimals are scaled integers, so SUM keeps the scale and AVG rounds to
// SQL Server's result scale itself; AVG of integers truncates as T-SQL's
// does.

#include <algorithm>
#include <string>

#include "tsql/error.h"
#include "tsql/functions/function_table.h"

namespace quill::tsql {

namespace {

std::string distinct(CallSite& c) { return c.distinct() ? "DISTINCT " : ""; }

FunctionSql count(CallSite& c) {
  FunctionSql out;
  out.aggregate = true;
  out.nullable = false;
  out.type = TypeInfo::of(c.name() == "count" ? SqlType::Int : SqlType::BigInt);
  out.sql = c.star() || c.size() == 0 ? "count(*)" : "count(" + distinct(c) + c.arg(0).sql + ")";
  return out;
}

FunctionSql minOrMax(CallSite& c) {
  FunctionSql out{c.name() + "(" + distinct(c) + c.collated(0) + ")", c.arg(0).type};
  out.aggregate = true;
  return out;
}

FunctionSql sumOrAvg(CallSite& c) {
  const FunctionArg& a = c.arg(0);
  const std::string& n = c.name();
  if (!a.type.isNumeric() && !a.nullLiteral)
    throwInvalidOperand(a.type, n + " operator");
  bool sum = n == "sum";
  bool money = a.type.type == SqlType::Money || a.type.type == SqlType::SmallMoney;
  FunctionSql out;
  out.aggregate = true;
  switch (a.type.repr()) {
    case Repr::Integer:
      out.type = a.type.type == SqlType::BigInt ? a.type : TypeInfo::of(SqlType::Int);
      out.sql = sum ? "sum(" + distinct(c) + a.sql + ")" : "CAST(avg(" + distinct(c) + a.sql + ") AS INTEGER)";
      break;
    case Repr::Decimal:
      if (sum) {
        out.type = money ? TypeInfo::of(SqlType::Money) : TypeInfo::decimal(kMaxDecimalPrecision, a.type.scale);
        out.sql = "sum(" + distinct(c) + a.sql + ")";
      } else {
        int s = a.type.type == SqlType::Money ? 4 : std::max<int>(6, a.type.scale);
        s = std::min(s, 10);
        out.type = a.type.type == SqlType::Money ? TypeInfo::of(SqlType::Money) : TypeInfo::decimal(kMaxDecimalPrecision, s);
        out.sql = "CAST(round(avg(" + distinct(c) + a.sql + ") * " + std::to_string(pow10i(s - a.type.scale)) +
                  ") AS INTEGER)";
      }
      break;
    default:
      out.type = TypeInfo::of(SqlType::Float);
      out.sql = n + "(" + distinct(c) + c.as(0, out.type) + ")";
      break;
  }
  return out;
}

const BuiltinFunction kFunctions[] = {
    {"count", 0, 1, count},
    {"count_big", 0, 1, count},
    {"sum", 1, 1, sumOrAvg},
    {"avg", 1, 1, sumOrAvg},
    {"min", 1, 1, minOrMax},
    {"max", 1, 1, minOrMax},
};

}  // namespace

std::span<const BuiltinFunction> aggregateFunctions() { return kFunctions; }

}  // namespace quill::tsql
