// The built-ins of date, time(n), datetime2(n) and datetimeoffset(n): the
// 100 ns clocks, EOMONTH, the *FROMPARTS constructors, SWITCHOFFSET and
// TODATETIMEOFFSET, and DATEADD/DATEDIFF/DATEPART/DATENAME on those types.
// Values reach the SQLite functions in their stored form with the packed
// type beside them.

#include "tsql/functions/temporal_functions.h"

#include <ctime>
#include <string>

#include "tsql/catalog/catalog.h"
#include "tsql/error.h"
#include "tsql/functions/function_support.h"
#include "tsql/temporal.h"

namespace quill::tsql {

namespace {

using namespace fn;

const TypeInfo kInt = TypeInfo::of(SqlType::Int);

std::string baseName(SqlType t) {
  std::string n = TypeInfo::of(t).name();
  return n.substr(0, n.find('('));
}

// time, datetime2 or datetimeoffset with `scale` fractional digits.
TypeInfo typed(SqlType t, int scale) { return *typeFromName(baseName(t), scale); }

bool validParts(int64_t y, int64_t m, int64_t d) {
  if (y < 1 || y > 9999 || m < 1 || m > 12 || d < 1 || d > 31) return false;
  int yy, mm, dd;
  civilFromDays(daysFromCivil(static_cast<int>(y), static_cast<int>(m), static_cast<int>(d)), yy, mm, dd);
  return mm == m;
}

int64_t floorDiv(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

Value argTemporal(sqlite3_value* v, const TypeInfo& t) {
  return temporalFromStored(t, sqlite3_value_int64(v), text(v), sqlite3_value_type(v) == SQLITE_TEXT);
}

TypeInfo packedArg(sqlite3_value* v) { return unpackType(sqlite3_value_int64(v)); }

int64_t utcTicks(const Value& v) {
  return v.asInteger() - (v.temporalType() == SqlType::DateTimeOffset ? v.offset() * 60LL * kTicksPerSecond : 0);
}

int64_t days(int64_t ticks) { return floorDiv(ticks, kTicksPerDay); }
int weekday(int64_t ticks) { return static_cast<int>((days(ticks) + 1) % 7) + 1; }  // Sunday = 1; 0001-01-01 a Monday
int dayOfYear(const TemporalParts& p) {
  return static_cast<int>(daysFromCivil(p.year, p.month, p.day) - daysFromCivil(p.year, 1, 1)) + 1;
}

int isoWeek(int64_t ticks) {
  int64_t d = days(ticks);
  int isoDay = static_cast<int>(d % 7) + 1;  // Monday = 1
  int64_t thursday = d - isoDay + 4;
  int y, m, dd;
  civilFromDays(thursday, y, m, dd);
  return static_cast<int>((thursday - daysFromCivil(y, 1, 1)) / 7) + 1;
}

int64_t unitOf(int part) {
  switch (part) {
    case kDayOfYear:
    case kDay:
    case kWeekday: return kTicksPerDay;
    case kWeek: return 7 * kTicksPerDay;
    case kHour: return 3600 * kTicksPerSecond;
    case kMinute: return 60 * kTicksPerSecond;
    case kSecond: return kTicksPerSecond;
    case kMillisecond: return 10000;
    case kMicrosecond: return 10;
    default: return 1;
  }
}

bool datePartOnly(int part) { return part <= kWeekday || part == kIsoWeek; }
bool timePart(int part) { return part >= kHour && part <= kNanosecond; }

// 9810 where the type lacks the part.
void checkPart(const TypeInfo& t, int part, const std::string& partName, const char* fn) {
  bool bad = (t.type == SqlType::Date && (timePart(part) || part == kTzOffset)) ||
             (t.type == SqlType::Time && (datePartOnly(part) || part == kTzOffset)) ||
             (part == kTzOffset && t.type != SqlType::DateTimeOffset && std::string(fn) == "dateadd");
  if (bad) throw errors::raise(9810, {lowerAscii(partName), fn, baseName(t.type)});
}

void tdateaddFn(sqlite3_context* c, int, sqlite3_value** v) {
  if (anyNull(3, v)) return;
  int part = sqlite3_value_int(v[0]);
  int64_t n = sqlite3_value_int64(v[1]);
  TypeInfo t = packedArg(v[3]);
  Value x = argTemporal(v[2], t);
  int64_t ticks = x.asInteger();
  auto overflow = [&] { return errors::raise(517, {baseName(t.type)}); };
  if (part == kYear || part == kQuarter || part == kMonth) {
    int64_t months = part == kYear ? n * 12 : part == kQuarter ? n * 3 : n;
    TemporalParts p = splitTicks(ticks);
    int64_t m = p.year * 12LL + (p.month - 1) + months;
    if (m < 12 || m >= 10000 * 12) throw overflow();
    p.year = static_cast<int>(m / 12);
    p.month = static_cast<int>(m % 12) + 1;
    while (!validParts(p.year, p.month, p.day)) --p.day;  // Jan 31 + 1 month: Feb 28/29
    ticks = joinTicks(p);
  } else {
    Int128 step = Int128(n) * (part == kNanosecond ? 1 : unitOf(part));
    if (part == kNanosecond) step = Int128(n) / 100;
    Int128 r = Int128(ticks) + step;
    if (t.type == SqlType::Time) {
      Int128 day = kTicksPerDay;
      r %= day;
      if (r < 0) r += day;
    } else if (r < 0 || r >= Int128(kMaxTemporalDays + 1) * kTicksPerDay) {
      throw overflow();
    }
    ticks = static_cast<int64_t>(r);
  }
  resultValue(c, makeTemporal(t, roundToScale(ticks, t.scale), x.offset()));
}

void tdatediffFn(sqlite3_context* c, int, sqlite3_value** v) {
  if (anyNull(3, v)) return;
  int part = sqlite3_value_int(v[0]);
  TypeInfo t = packedArg(v[3]);
  int64_t a = utcTicks(argTemporal(v[1], t)), b = utcTicks(argTemporal(v[2], t));
  TemporalParts pa = splitTicks(a), pb = splitTicks(b);
  Int128 r = 0;
  switch (part) {
    case kYear: r = pb.year - pa.year; break;
    case kQuarter: r = (pb.year * 4LL + (pb.month - 1) / 3) - (pa.year * 4LL + (pa.month - 1) / 3); break;
    case kMonth: r = (pb.year * 12LL + pb.month) - (pa.year * 12LL + pa.month); break;
    case kWeek: r = floorDiv(days(b) + 1, 7) - floorDiv(days(a) + 1, 7); break;
    case kIsoWeek: r = floorDiv(days(b), 7) - floorDiv(days(a), 7); break;
    case kNanosecond: r = (Int128(b) - a) * 100; break;
    default: r = floorDiv(b, unitOf(part)) - floorDiv(a, unitOf(part)); break;
  }
  if (r > INT32_MAX || r < INT32_MIN) throw errors::raise(535);
  sqlite3_result_int64(c, static_cast<int64_t>(r));
}

std::string offsetText(int minutes) {
  char buf[16];
  int a = minutes < 0 ? -minutes : minutes;
  std::snprintf(buf, sizeof buf, "%c%02d:%02d", minutes < 0 ? '-' : '+', a / 60, a % 60);
  return buf;
}

int64_t partValue(int part, const Value& x) {
  int64_t ticks = x.asInteger();
  TemporalParts p = splitTicks(ticks);
  switch (part) {
    case kYear: return p.year;
    case kQuarter: return (p.month - 1) / 3 + 1;
    case kMonth: return p.month;
    case kDayOfYear: return dayOfYear(p);
    case kDay: return p.day;
    case kWeek: {
      int64_t jan1 = daysFromCivil(p.year, 1, 1) * kTicksPerDay;
      return (dayOfYear(p) + weekday(jan1) - 2) / 7 + 1;
    }
    case kWeekday: return weekday(ticks);
    case kHour: return p.hour;
    case kMinute: return p.minute;
    case kSecond: return p.second;
    case kMillisecond: return p.fraction / 10000;
    case kMicrosecond: return p.fraction / 10;
    case kNanosecond: return p.fraction * 100;
    case kTzOffset: return x.offset();
    default: return isoWeek(ticks);
  }
}

void tdatepartFn(sqlite3_context* c, int, sqlite3_value** v) {
  if (anyNull(2, v)) return;
  sqlite3_result_int64(c, partValue(sqlite3_value_int(v[0]), argTemporal(v[1], packedArg(v[2]))));
}

void tdatenameFn(sqlite3_context* c, int, sqlite3_value** v) {
  if (anyNull(2, v)) return;
  static const char* const kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                        "July",    "August",   "September", "October", "November", "December"};
  static const char* const kDays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
  int part = sqlite3_value_int(v[0]);
  Value x = argTemporal(v[1], packedArg(v[2]));
  if (part == kMonth) resultText(c, kMonths[partValue(kMonth, x) - 1]);
  else if (part == kWeekday) resultText(c, kDays[partValue(kWeekday, x) - 1]);
  else if (part == kTzOffset) resultText(c, offsetText(x.offset()));
  else resultText(c, std::to_string(partValue(part, x)));
}

// ---- the clocks ----

struct Now {
  int64_t utc;  // ticks
  int offset;   // minutes
};

Now now() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  struct tm tm;
  localtime_r(&ts.tv_sec, &tm);
  int64_t unixDays = daysFromCivil(1970, 1, 1);
  int64_t utc = unixDays * kTicksPerDay + static_cast<int64_t>(ts.tv_sec) * kTicksPerSecond + ts.tv_nsec / 100;
  return {utc, static_cast<int>(tm.tm_gmtoff / 60)};
}

void sysdatetimeFn(sqlite3_context* c, int, sqlite3_value**) {
  Now n = now();
  sqlite3_result_int64(c, n.utc + n.offset * 60LL * kTicksPerSecond);
}

void sysutcdatetimeFn(sqlite3_context* c, int, sqlite3_value**) { sqlite3_result_int64(c, now().utc); }

void sysdatetimeoffsetFn(sqlite3_context* c, int, sqlite3_value**) {
  Now n = now();
  resultValue(c, Value::temporal(SqlType::DateTimeOffset, n.utc + n.offset * 60LL * kTicksPerSecond, 7, n.offset));
}

// ---- constructors ----

void eomonthFn(sqlite3_context* c, int n, sqlite3_value** v) {
  if (anyNull(n, v)) return;
  TemporalParts p = splitTicks(sqlite3_value_int64(v[0]));
  int64_t m = p.year * 12LL + (p.month - 1) + (n > 1 ? sqlite3_value_int64(v[1]) : 0) + 1;  // the month after
  if (m < 13 || m > 10000 * 12) throw errors::raise(517, {"date"});
  int64_t firstNext = daysFromCivil(static_cast<int>(m / 12), static_cast<int>(m % 12) + 1, 1);
  sqlite3_result_int64(c, (firstNext - 1) * kTicksPerDay);
}

void datefrompartsFn(sqlite3_context* c, int, sqlite3_value** v) {
  if (anyNull(3, v)) return;
  int64_t y = sqlite3_value_int64(v[0]), m = sqlite3_value_int64(v[1]), d = sqlite3_value_int64(v[2]);
  if (!validParts(y, m, d)) throw errors::raise(289, {"date"});
  sqlite3_result_int64(c, daysFromCivil(static_cast<int>(y), static_cast<int>(m), static_cast<int>(d)) * kTicksPerDay);
}

// h, mi, s, fractions at `scale` digits: the ticks of the time of day.
bool timeTicks(int64_t h, int64_t mi, int64_t s, int64_t f, int scale, int64_t& out) {
  if (h < 0 || h > 23 || mi < 0 || mi > 59 || s < 0 || s > 59 || f < 0 || f >= pow10i(scale)) return false;
  out = (h * 3600 + mi * 60 + s) * kTicksPerSecond + f * pow10i(7 - scale);
  return true;
}

void datetime2frompartsFn(sqlite3_context* c, int, sqlite3_value** v) {
  if (anyNull(8, v)) return;
  int64_t a[8];
  for (int i = 0; i < 8; ++i) a[i] = sqlite3_value_int64(v[i]);
  int64_t tod;
  if (!validParts(a[0], a[1], a[2]) || !timeTicks(a[3], a[4], a[5], a[6], static_cast<int>(a[7]), tod))
    throw errors::raise(289, {"datetime2"});
  sqlite3_result_int64(
      c, daysFromCivil(static_cast<int>(a[0]), static_cast<int>(a[1]), static_cast<int>(a[2])) * kTicksPerDay + tod);
}

void timefrompartsFn(sqlite3_context* c, int, sqlite3_value** v) {
  if (anyNull(5, v)) return;
  int64_t tod;
  if (!timeTicks(sqlite3_value_int64(v[0]), sqlite3_value_int64(v[1]), sqlite3_value_int64(v[2]),
                 sqlite3_value_int64(v[3]), sqlite3_value_int(v[4]), tod))
    throw errors::raise(289, {"time"});
  sqlite3_result_int64(c, tod);
}

// (value, offset text, packed type of value, result scale, function name code)
void withOffsetFn(sqlite3_context* c, int, sqlite3_value** v) {
  if (anyNull(2, v)) return;
  TypeInfo t = packedArg(v[2]);
  bool switching = sqlite3_value_int(v[4]) != 0;
  Value x = argTemporal(v[0], t);
  int minutes;
  if (!parseOffset(text(v[1]), minutes))
    throw errors::raise(9812, {switching ? "switchoffset" : "todatetimeoffset"});
  int64_t local = switching ? utcTicks(x) + minutes * 60LL * kTicksPerSecond : x.asInteger();
  resultValue(c, Value::temporal(SqlType::DateTimeOffset, local, sqlite3_value_int(v[3]), minutes));
}

// ---- translation ----

// The scale argument of a *FROMPARTS call: an integer literal 0..7.
int scaleArg(CallSite& c, size_t i, const char* type) {
  std::string w = c.word(i);
  if (w.empty() || w.find_first_not_of("0123456789") != std::string::npos)
    throw errors::raise(10760, {type});
  int n = std::stoi(w.substr(0, 3));
  if (n > 7) throw errors::raise(1002, {"1", std::to_string(n)});
  return n;
}

std::vector<std::string> intArgs(CallSite& c, size_t from, size_t to) {
  std::vector<std::string> out;
  for (size_t i = from; i < to; ++i) out.push_back(c.as(i, kInt));
  return out;
}

FunctionSql sysdatetime(CallSite&) { return callSql("tsql_sysdatetime", {}, typed(SqlType::DateTime2, 7)); }
FunctionSql sysutcdatetime(CallSite&) { return callSql("tsql_sysutcdatetime", {}, typed(SqlType::DateTime2, 7)); }
FunctionSql sysdatetimeoffset(CallSite&) {
  return callSql("tsql_sysdatetimeoffset", {}, typed(SqlType::DateTimeOffset, 7));
}

FunctionSql eomonth(CallSite& c) {
  std::vector<std::string> args{c.as(0, TypeInfo::of(SqlType::Date))};
  if (c.size() > 1) args.push_back(c.as(1, kInt));
  return callSql("tsql_eomonth", args, TypeInfo::of(SqlType::Date));
}

FunctionSql datefromparts(CallSite& c) {
  return callSql("tsql_datefromparts", intArgs(c, 0, 3), TypeInfo::of(SqlType::Date));
}

FunctionSql datetime2fromparts(CallSite& c) {
  int scale = scaleArg(c, 7, "datetime2");
  std::vector<std::string> args = intArgs(c, 0, 7);
  args.push_back(std::to_string(scale));
  return callSql("tsql_datetime2fromparts", args, typed(SqlType::DateTime2, scale));
}

FunctionSql timefromparts(CallSite& c) {
  int scale = scaleArg(c, 4, "time");
  std::vector<std::string> args = intArgs(c, 0, 4);
  args.push_back(std::to_string(scale));
  return callSql("tsql_timefromparts", args, typed(SqlType::Time, scale));
}

// The scale a value keeps when it becomes a datetimeoffset.
TypeInfo asOffsetSource(const TypeInfo& t, SqlType to) {
  if (isTemporalType(t.type) && t.type != SqlType::Date) return typed(to, t.scale);
  if (t.type == SqlType::DateTime) return typed(to, 3);
  return typed(to, 7);
}

FunctionSql switchoffset(CallSite& c) {
  TypeInfo from = asOffsetSource(c.arg(0).type, SqlType::DateTimeOffset);
  return callSql("tsql_withoffset",
                 {c.as(0, from), c.as(1, TypeInfo::nvarchar(10)), std::to_string(packType(from)),
                  std::to_string(from.scale), "1"},
                 from);
}

FunctionSql todatetimeoffset(CallSite& c) {
  TypeInfo from = asOffsetSource(c.arg(0).type, SqlType::DateTime2);
  TypeInfo out = typed(SqlType::DateTimeOffset, from.scale);
  return callSql("tsql_withoffset",
                 {c.as(0, from), c.as(1, TypeInfo::nvarchar(10)), std::to_string(packType(from)),
                  std::to_string(from.scale), "0"},
                 out);
}

const BuiltinFunction kFunctions[] = {
    {"sysdatetime", 0, 0, sysdatetime, "tsql_sysdatetime", 0, guarded<sysdatetimeFn>, false},
    {"sysutcdatetime", 0, 0, sysutcdatetime, "tsql_sysutcdatetime", 0, guarded<sysutcdatetimeFn>, false},
    {"sysdatetimeoffset", 0, 0, sysdatetimeoffset, "tsql_sysdatetimeoffset", 0, guarded<sysdatetimeoffsetFn>, false},
    {"eomonth", 1, 2, eomonth, "tsql_eomonth", -1, guarded<eomonthFn>},
    {"datefromparts", 3, 3, datefromparts, "tsql_datefromparts", 3, guarded<datefrompartsFn>},
    {"datetime2fromparts", 8, 8, datetime2fromparts, "tsql_datetime2fromparts", 8, guarded<datetime2frompartsFn>},
    {"timefromparts", 5, 5, timefromparts, "tsql_timefromparts", 5, guarded<timefrompartsFn>},
    {"switchoffset", 2, 2, switchoffset, "tsql_withoffset", 5, guarded<withOffsetFn>},
    {"todatetimeoffset", 2, 2, todatetimeoffset},
    {"$tdateadd", 0, 0, nullptr, "tsql_tdateadd", 4, guarded<tdateaddFn>},
    {"$tdatediff", 0, 0, nullptr, "tsql_tdatediff", 4, guarded<tdatediffFn>},
    {"$tdatepart", 0, 0, nullptr, "tsql_tdatepart", 3, guarded<tdatepartFn>},
    {"$tdatename", 0, 0, nullptr, "tsql_tdatename", 3, guarded<tdatenameFn>},
};

}  // namespace

FunctionSql temporalDateadd(CallSite& c, int part, const std::string& partName) {
  TypeInfo t = c.arg(2).type;
  checkPart(t, part, partName, "dateadd");
  return callSql("tsql_tdateadd", {std::to_string(part), c.as(1, TypeInfo::of(SqlType::BigInt)), c.as(2, t),
                                   std::to_string(packType(t))},
                 t);
}

FunctionSql temporalDatediff(CallSite& c, int part) {
  bool offset = c.arg(1).type.type == SqlType::DateTimeOffset || c.arg(2).type.type == SqlType::DateTimeOffset;
  TypeInfo t = typed(offset ? SqlType::DateTimeOffset : SqlType::DateTime2, 7);
  return callSql("tsql_tdatediff", {std::to_string(part), c.as(1, t), c.as(2, t), std::to_string(packType(t))}, kInt);
}

FunctionSql temporalDatepart(CallSite& c, int part, const std::string& partName, bool asName) {
  size_t at = c.size() == 1 ? 0 : 1;  // YEAR(x) or DATEPART(part, x)
  TypeInfo t = c.arg(at).type;
  if (!isTemporalType(t.type)) t = typed(SqlType::DateTime2, 7);
  checkPart(t, part, partName, asName ? "datename" : "datepart");
  std::vector<std::string> args{std::to_string(part), c.as(at, t), std::to_string(packType(t))};
  if (asName) return callSql("tsql_tdatename", args, TypeInfo::nvarchar(30));
  return callSql("tsql_tdatepart", args, kInt);
}

std::span<const BuiltinFunction> temporalFunctions() { return kFunctions; }

}  // namespace quill::tsql
