// FORMAT(value, format [, culture]): numbers, datetimes and the 100 ns
// types through .NET format strings (common/net_format.h). Without a
// culture the session's language decides: us_english is en-US.

#include <string>

#include "core/ole_date.h"
#include "tsql/catalog/catalog.h"
#include "tsql/common/net_format.h"
#include "tsql/error.h"
#include "tsql/functions/function_support.h"
#include "tsql/functions/function_table.h"
#include "tsql/temporal.h"

namespace quill::tsql {

namespace {

using namespace fn;

FormatDate dateOf(const Value& v) {
  FormatDate d;
  int64_t ticks = v.asInteger();
  TemporalParts p = splitTicks(ticks);
  d.year = p.year, d.month = p.month, d.day = p.day, d.hour = p.hour, d.minute = p.minute, d.second = p.second;
  d.fraction = p.fraction;
  int64_t days = ticks / kTicksPerDay;
  d.dayOfWeek = static_cast<int>((days + 1) % 7);  // 0001-01-01 was a Monday
  d.hasOffset = v.temporalType() == SqlType::DateTimeOffset;
  d.offset = v.offset();
  return d;
}

int bitsOf(SqlType t) {
  switch (t) {
    case SqlType::TinyInt: return 8;
    case SqlType::SmallInt: return 16;
    case SqlType::Int: return 32;
    default: return 64;
  }
}

// (value, format, culture, packed type of value)
void formatFn(sqlite3_context* c, int, sqlite3_value** v) {
  if (isNull(v[0]) || isNull(v[1]) || isNull(v[2])) return;
  const Culture* culture = findCulture(text(v[2]));
  if (!culture) throw errors::raise(9818, {std::string(text(v[2]))});
  TypeInfo t = unpackType(sqlite3_value_int64(v[3]));
  std::string_view format = text(v[1]);
  std::optional<std::string> out;
  switch (t.repr()) {
    case Repr::Integer: out = formatNumber(formatNumberOf(sqlite3_value_int64(v[0]), bitsOf(t.type)), format, *culture); break;
    case Repr::Decimal: out = formatNumber(formatNumberOf(sqlite3_value_int64(v[0]), t.scale, true), format, *culture); break;
    case Repr::Float: out = formatNumber(formatNumberOf(sqlite3_value_double(v[0])), format, *culture); break;
    case Repr::DateTime: {
      double ole = sqlite3_value_double(v[0]);
      if (!oleDateInRange(ole)) return;
      DateTime dt = fromOleDate(ole);
      TemporalParts p{dt.year, dt.month, dt.day, dt.hour, dt.minute, dt.second, dt.millisecond * 10000LL};
      out = formatDate(dateOf(Value::temporal(SqlType::DateTime2, joinTicks(p), 3)), format, *culture);
      break;
    }
    case Repr::Temporal: {
      Value x = temporalFromStored(t, sqlite3_value_int64(v[0]), text(v[0]), sqlite3_value_type(v[0]) == SQLITE_TEXT);
      // A time formats as a duration in .NET: its custom parts only.
      out = formatDate(dateOf(x), format, *culture);
      break;
    }
    default: return;
  }
  if (out) resultText(c, *out);
}

FunctionSql format(CallSite& c) {
  TypeInfo t = c.arg(0).type;
  Repr r = t.repr();
  if (r != Repr::Integer && r != Repr::Decimal && r != Repr::Float && r != Repr::DateTime && r != Repr::Temporal &&
      !c.arg(0).nullLiteral) {
    std::string n = t.name();
    throw errors::raise(8116, {n.substr(0, n.find('(')), "1", "format"});
  }
  std::string culture = c.size() > 2 ? c.as(2, TypeInfo::nvarchar(85)) : std::string("'en-US'");
  return callSql("tsql_format", {c.arg(0).sql, c.as(1, TypeInfo::nvarchar(4000)), culture, std::to_string(packType(t))},
                 TypeInfo::nvarchar(4000));
}

const BuiltinFunction kFunctions[] = {
    {"format", 2, 3, format, "tsql_format", 4, guarded<formatFn>},
};

}  // namespace

std::span<const BuiltinFunction> formatFunctions() { return kFunctions; }

}  // namespace quill::tsql
