// CAST and CONVERT for date, time(n), datetime2(n) and datetimeoffset(n).

#include "tsql/common/temporal_convert.h"

#include <cmath>
#include <cstdio>

#include "core/ole_date.h"
#include "tsql/common/convert.h"
#include "tsql/error.h"

namespace quill::tsql {

namespace {

// 1899-12-30, day zero of an OLE date, and 1900-01-01, the day of a time
// alone.
const int64_t kOleZeroDays = daysFromCivil(1899, 12, 30);
const int64_t kSqlZeroDays = daysFromCivil(1900, 1, 1);

std::string typeLabel(const TypeInfo& t) {
  std::string n = t.name();
  size_t paren = n.find('(');
  return paren == std::string::npos ? n : n.substr(0, paren);
}

// ISO text of the parts the type has, at its scale, with 'T' or a blank.
std::string isoText(const Value& v, char sep, bool fraction) {
  std::string s = temporalDefaultText(v);
  if (v.temporalType() == SqlType::Date || v.temporalType() == SqlType::Time) return s;
  if (sep != ' ') s[10] = sep;
  if (!fraction) {
    size_t dot = s.find('.', 11);
    if (dot != std::string::npos) s.erase(dot, 1 + static_cast<size_t>(v.scale()));
  }
  return s;
}

}  // namespace

int64_t oleToTicks(double ole) {
  double day = std::floor(ole);
  // datetime keeps time in 1/300 s; its ticks are those steps exactly.
  int64_t t300 = std::llround((ole - day) * 86400.0 * 300.0);
  int64_t days = static_cast<int64_t>(day) + kOleZeroDays;
  return days * kTicksPerDay + (t300 * kTicksPerSecond + 150) / 300;
}

double temporalToOle(const Value& v) {
  int64_t ticks = v.asInteger();
  if (v.temporalType() == SqlType::Time) ticks += kSqlZeroDays * kTicksPerDay;
  int64_t days = ticks / kTicksPerDay;
  int64_t rest = ticks % kTicksPerDay;
  int64_t t300 = (rest * 300 + kTicksPerSecond / 2) / kTicksPerSecond;
  double ole = static_cast<double>(days - kOleZeroDays) + static_cast<double>(t300) / (86400.0 * 300.0);
  if (days < daysFromCivil(1753, 1, 1) || days > kMaxTemporalDays)
    throw errors::raiseAt(242, 16, 3, {typeLabel(TypeInfo::of(v.temporalType()))});
  return ole;
}

std::string temporalText(const Value& v, int style) {
  if (!validDateStyle(style)) throw errors::raise(281, {std::to_string(style)});
  switch (style) {
    case -1: return temporalDefaultText(v);
    case 20:
    case 120: return isoText(v, ' ', false);
    case 21:
    case 25:
    case 121: return isoText(v, ' ', true);
    case 126:
    case 127: return isoText(v, 'T', true);
    default: break;
  }
  // The other styles print at most milliseconds: through datetime's
  // formatter, the time cut (not rounded) to the millisecond.
  int64_t ticks = v.asInteger();
  if (v.temporalType() == SqlType::Time) ticks += kSqlZeroDays * kTicksPerDay;
  int64_t days = ticks / kTicksPerDay;
  int64_t ms = ticks % kTicksPerDay / 10000;
  double ole = static_cast<double>(days - kOleZeroDays) + static_cast<double>(ms) / 86400000.0;
  if (!oleDateInRange(ole)) return temporalDefaultText(v);
  return formatSqlDateTime(ole, style);
}

Value toTemporal(const Value& v, const TypeInfo& from, const TypeInfo& to, int style, bool assign) {
  SqlType target = to.type;
  switch (v.kind()) {
    case Repr::Temporal: {
      SqlType source = v.temporalType();
      // SQL Server has no conversion between a date and a time.
      if ((source == SqlType::Date && target == SqlType::Time) || (source == SqlType::Time && target == SqlType::Date))
        throw errors::raise(529, {typeLabel(from), typeLabel(to)});
      int64_t ticks = v.asInteger();
      if (source == SqlType::Time && target != SqlType::Time) ticks += kSqlZeroDays * kTicksPerDay;
      int offset = source == SqlType::DateTimeOffset ? v.offset() : 0;
      return makeTemporal(to, roundToScale(ticks, target == SqlType::Date ? 7 : to.scale), offset);
    }
    case Repr::DateTime: {
      if (target == SqlType::Time) return makeTemporal(to, roundToScale(oleToTicks(v.asDouble()), to.scale));
      return makeTemporal(to, roundToScale(oleToTicks(v.asDouble()), target == SqlType::Date ? 7 : to.scale));
    }
    case Repr::Text: {
      ParsedTemporal p;
      int64_t ticks = 0;
      if (parseIsoTemporal(v.asString(), p)) {
        ticks = joinTicks(p.parts);
      } else {
        double ole;
        std::string text = style < 0 ? v.asString() : dateTextInStyle(v.asString(), style);
        if (!parseSqlDateTime(text, ole)) throw errors::convertDate();
        ticks = oleToTicks(ole);
      }
      if (target != SqlType::Date) ticks = roundToScale(ticks, to.scale);
      if (ticks < 0 || ticks >= (kMaxTemporalDays + 1) * kTicksPerDay) throw errors::convertDate();
      return makeTemporal(to, ticks, p.hasOffset ? p.offset : 0);
    }
    default:
      // An assignment says 206, CAST 529.
      if (assign) throw errors::raise(206, {typeLabel(from), typeLabel(to)});
      throw errors::raise(529, {typeLabel(from), typeLabel(to)});
  }
}

}  // namespace quill::tsql
