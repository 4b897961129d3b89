// The date built-ins: date parts, DATEADD, DATEDIFF, DATENAME, the clock and
// ISDATE. Datetime values are OLE dates (days since 1899-12-30) as SQLite
// reals; SQL Server's range is 1753-01-01 to 9999-12-31 and DATEFIRST is 7.

#include <ctime>
#include <map>
#include <string>

#include "core/ole_date.h"
#include "tsql/common/convert.h"
#include "tsql/functions/function_support.h"
#include "tsql/error.h"
#include "tsql/functions/function_table.h"
#include "tsql/functions/temporal_functions.h"
#include "tsql/temporal.h"

namespace quill::tsql {

namespace {

using namespace fn;

void isdateFn(sqlite3_context* c, int, sqlite3_value** v) {
  double ole;
  sqlite3_result_int(c, !isNull(v[0]) && !text(v[0]).empty() && parseSqlDateTime(text(v[0]), ole) ? 1 : 0);
}

int64_t totalMs(const DateTime& d) {
  return (oleDayNumber(d.year, d.month, d.day) * 86400LL + d.hour * 3600LL + d.minute * 60LL + d.second) * 1000LL +
         d.millisecond;
}

DateTime fromTotalMs(int64_t ms) {
  int64_t days = ms >= 0 ? ms / 86400000LL : -((-ms + 86399999LL) / 86400000LL);
  int64_t rest = ms - days * 86400000LL;
  DateTime d = fromOleDate(static_cast<double>(days));
  d.hour = static_cast<int>(rest / 3600000);
  d.minute = static_cast<int>(rest / 60000 % 60);
  d.second = static_cast<int>(rest / 1000 % 60);
  d.millisecond = static_cast<int>(rest % 1000);
  return d;
}

// Sunday = 1 (DATEFIRST 7).
int weekday(const DateTime& d) {
  int64_t n = oleDayNumber(d.year, d.month, d.day);  // 1899-12-30 was a Saturday
  int64_t w = ((n + 6) % 7 + 7) % 7;                 // 0 = Sunday
  return static_cast<int>(w) + 1;
}

int dayOfYear(const DateTime& d) {
  return static_cast<int>(oleDayNumber(d.year, d.month, d.day) - oleDayNumber(d.year, 1, 1)) + 1;
}

int weekOfYear(const DateTime& d) {
  DateTime jan1{d.year, 1, 1, 0, 0, 0, 0};
  return (dayOfYear(d) + weekday(jan1) - 2) / 7 + 1;
}

double checkedOle(sqlite3_value* v) {
  double ole = sqlite3_value_double(v);
  if (!oleDateInRange(ole)) throw errors::raise(517, {"datetime"});
  return ole;
}

void dateaddFn(sqlite3_context* c, int, sqlite3_value** v) {
  if (anyNull(3, v)) return;
  int part = sqlite3_value_int(v[0]);
  int64_t n = sqlite3_value_int64(v[1]);
  DateTime d = fromOleDate(checkedOle(v[2]));
  auto addMonths = [&](int64_t months) {
    int64_t m = d.year * 12LL + (d.month - 1) + months;
    d.year = static_cast<int>(m / 12);
    d.month = static_cast<int>(m % 12) + 1;
    while (!isValidDate(d.year, d.month, d.day) && d.day > 28) --d.day;
  };
  int64_t ms = 0;
  switch (part) {
    case kYear: addMonths(n * 12); break;
    case kQuarter: addMonths(n * 3); break;
    case kMonth: addMonths(n); break;
    case kDayOfYear:
    case kDay:
    case kWeekday: ms = n * 86400000LL; break;
    case kWeek: ms = n * 7 * 86400000LL; break;
    case kHour: ms = n * 3600000LL; break;
    case kMinute: ms = n * 60000LL; break;
    case kSecond: ms = n * 1000LL; break;
    default: ms = n; break;
  }
  if (d.year < 1753 || d.year > 9999) throw errors::raise(517, {"datetime"});
  DateTime r = fromTotalMs(totalMs(d) + ms);
  if (r.year < 1753 || r.year > 9999) throw errors::raise(517, {"datetime"});
  sqlite3_result_double(c, toOleDate(r));
}

int64_t floorDiv(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

void datediffFn(sqlite3_context* c, int, sqlite3_value** v) {
  if (anyNull(3, v)) return;
  int part = sqlite3_value_int(v[0]);
  DateTime a = fromOleDate(checkedOle(v[1])), b = fromOleDate(checkedOle(v[2]));
  int64_t r = 0;
  switch (part) {
    case kYear: r = b.year - a.year; break;
    case kQuarter: r = (b.year * 4LL + (b.month - 1) / 3) - (a.year * 4LL + (a.month - 1) / 3); break;
    case kMonth: r = (b.year * 12LL + b.month) - (a.year * 12LL + a.month); break;
    case kDayOfYear:
    case kDay:
    case kWeekday: r = oleDayNumber(b.year, b.month, b.day) - oleDayNumber(a.year, a.month, a.day); break;
    case kWeek: {
      int64_t da = oleDayNumber(a.year, a.month, a.day) + 6, db = oleDayNumber(b.year, b.month, b.day) + 6;
      r = floorDiv(db, 7) - floorDiv(da, 7);
      break;
    }
    case kHour: r = floorDiv(totalMs(b), 3600000) - floorDiv(totalMs(a), 3600000); break;
    case kMinute: r = floorDiv(totalMs(b), 60000) - floorDiv(totalMs(a), 60000); break;
    case kSecond: r = floorDiv(totalMs(b), 1000) - floorDiv(totalMs(a), 1000); break;
    default: r = totalMs(b) - totalMs(a); break;
  }
  if (r > INT32_MAX || r < INT32_MIN)
    throw errors::raise(535);
  sqlite3_result_int64(c, r);
}

int datePart(int part, const DateTime& d) {
  switch (part) {
    case kYear: return d.year;
    case kQuarter: return (d.month - 1) / 3 + 1;
    case kMonth: return d.month;
    case kDayOfYear: return dayOfYear(d);
    case kDay: return d.day;
    case kWeek: return weekOfYear(d);
    case kWeekday: return weekday(d);
    case kHour: return d.hour;
    case kMinute: return d.minute;
    case kSecond: return d.second;
    default: return d.millisecond;
  }
}

void datepartFn(sqlite3_context* c, int, sqlite3_value** v) {
  if (anyNull(2, v)) return;
  sqlite3_result_int(c, datePart(sqlite3_value_int(v[0]), fromOleDate(checkedOle(v[1]))));
}

void datenameFn(sqlite3_context* c, int, sqlite3_value** v) {
  if (anyNull(2, v)) return;
  static const char* const kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                        "July",    "August",   "September", "October", "November", "December"};
  static const char* const kDays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
  int part = sqlite3_value_int(v[0]);
  DateTime d = fromOleDate(checkedOle(v[1]));
  if (part == kMonth) resultText(c, kMonths[d.month - 1]);
  else if (part == kWeekday) resultText(c, kDays[weekday(d) - 1]);
  else resultText(c, std::to_string(datePart(part, d)));
}

void getdateFn(sqlite3_context* c, int, sqlite3_value**) { sqlite3_result_double(c, nowOle()); }

void getutcdateFn(sqlite3_context* c, int, sqlite3_value**) {
  time_t t = time(nullptr);
  struct tm tm;
  gmtime_r(&t, &tm);
  DateTime d{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, 0};
  sqlite3_result_double(c, toOleDate(d));
}

// ---- translation ----

const TypeInfo kDt = TypeInfo::of(SqlType::DateTime);
const TypeInfo kInt = TypeInfo::of(SqlType::Int);

// A date part as its code; SQL Server's 155 when the word names none.
std::string datePart(CallSite& c, size_t i) {
  static const std::map<std::string, int> kParts = {
      {"year", kYear},       {"yy", kYear},        {"yyyy", kYear},     {"quarter", kQuarter}, {"qq", kQuarter},
      {"q", kQuarter},       {"month", kMonth},    {"mm", kMonth},      {"m", kMonth},         {"dayofyear", kDayOfYear},
      {"dy", kDayOfYear},    {"y", kDayOfYear},    {"day", kDay},       {"dd", kDay},          {"d", kDay},
      {"week", kWeek},       {"wk", kWeek},        {"ww", kWeek},       {"weekday", kWeekday}, {"dw", kWeekday},
      {"hour", kHour},       {"hh", kHour},        {"minute", kMinute}, {"mi", kMinute},       {"n", kMinute},
      {"second", kSecond},   {"ss", kSecond},      {"s", kSecond},      {"millisecond", kMillisecond},
      {"ms", kMillisecond},  {"microsecond", kMicrosecond}, {"mcs", kMicrosecond}, {"nanosecond", kNanosecond},
      {"ns", kNanosecond},   {"tzoffset", kTzOffset},       {"tz", kTzOffset},    {"iso_week", kIsoWeek},
      {"isowk", kIsoWeek},   {"isoww", kIsoWeek}};
  std::string name = c.word(i);
  auto it = kParts.find(lowerAscii(name));
  if (it == kParts.end()) throw errors::raise(155, {name});
  return std::to_string(it->second);
}

FunctionSql getdate(CallSite&) { return callSql("tsql_getdate", {}, kDt); }
FunctionSql getutcdate(CallSite&) { return callSql("tsql_getutcdate", {}, kDt); }

FunctionSql isdate(CallSite& c) {
  if (c.arg(0).type.repr() == Repr::DateTime) return {"1", kInt};
  if (c.arg(0).type.repr() == Repr::Temporal) {
    std::string n = c.arg(0).type.name();
    throw errors::raise(8116, {n.substr(0, n.find('(')), "1", "isdate"});
  }
  return callSql("tsql_isdate", {c.as(0, TypeInfo::nvarchar(kMaxSize))}, kInt);
}

// date, time, datetime2 and datetimeoffset, and the parts finer than
// datetime keeps, go to temporal_functions.cpp.
bool temporalArg(CallSite& c, size_t i) { return isTemporalType(c.arg(i).type.type); }

FunctionSql dateadd(CallSite& c) {
  std::string part = datePart(c, 0);
  if (temporalArg(c, 2)) return temporalDateadd(c, std::stoi(part), c.word(0));
  return callSql("tsql_dateadd", {part, c.as(1, TypeInfo::of(SqlType::BigInt)), c.as(2, kDt)}, kDt);
}

FunctionSql datediff(CallSite& c) {
  std::string part = datePart(c, 0);
  if (temporalArg(c, 1) || temporalArg(c, 2) || std::stoi(part) >= kMicrosecond) return temporalDatediff(c, std::stoi(part));
  return callSql("tsql_datediff", {part, c.as(1, kDt), c.as(2, kDt)}, kInt);
}

FunctionSql datepart(CallSite& c) {
  std::string part = datePart(c, 0);
  if (temporalArg(c, 1) || std::stoi(part) >= kMicrosecond) return temporalDatepart(c, std::stoi(part), c.word(0), false);
  return callSql("tsql_datepart", {part, c.as(1, kDt)}, kInt);
}

FunctionSql datename(CallSite& c) {
  std::string part = datePart(c, 0);
  if (temporalArg(c, 1) || std::stoi(part) >= kMicrosecond) return temporalDatepart(c, std::stoi(part), c.word(0), true);
  return callSql("tsql_datename", {part, c.as(1, kDt)}, TypeInfo::nvarchar(30));
}

template <int Part>
FunctionSql partOf(CallSite& c) {
  if (temporalArg(c, 0)) return temporalDatepart(c, Part, c.name(), false);
  return callSql("tsql_datepart", {std::to_string(Part), c.as(0, kDt)}, kInt);
}

const BuiltinFunction kFunctions[] = {
    {"getdate", 0, 0, getdate, "tsql_getdate", 0, guarded<getdateFn>, false},
    {"current_timestamp", 0, 0, getdate},
    {"getutcdate", 0, 0, getutcdate, "tsql_getutcdate", 0, guarded<getutcdateFn>, false},
    {"isdate", 1, 1, isdate, "tsql_isdate", 1, guarded<isdateFn>},
    {"dateadd", 3, 3, dateadd, "tsql_dateadd", 3, guarded<dateaddFn>},
    {"datediff", 3, 3, datediff, "tsql_datediff", 3, guarded<datediffFn>},
    {"datepart", 2, 2, datepart, "tsql_datepart", 2, guarded<datepartFn>},
    {"datename", 2, 2, datename, "tsql_datename", 2, guarded<datenameFn>},
    {"year", 1, 1, partOf<kYear>},
    {"month", 1, 1, partOf<kMonth>},
    {"day", 1, 1, partOf<kDay>},
};

}  // namespace

std::span<const BuiltinFunction> dateFunctions() { return kFunctions; }

}  // namespace quill::tsql
