// T-SQL built-in functions on strings, dates and numbers, and those that ask
// the engine (object ids, session facts).

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <random>
#include <string>

#include "core/encoding.h"
#include "core/ole_date.h"
#include "tsql/common/convert.h"
#include "tsql/functions/sqlite_functions.h"

namespace quill::tsql {

namespace {

FunctionHost* hostOf(sqlite3_context* c) { return static_cast<FunctionHost*>(sqlite3_user_data(c)); }

std::string_view text(sqlite3_value* v) {
  const unsigned char* t = sqlite3_value_text(v);
  return t ? std::string_view(reinterpret_cast<const char*>(t), sqlite3_value_bytes(v)) : std::string_view();
}

bool isNull(sqlite3_value* v) { return sqlite3_value_type(v) == SQLITE_NULL; }

bool anyNull(int n, sqlite3_value** v) {
  for (int i = 0; i < n; ++i)
    if (isNull(v[i])) return true;
  return false;
}

void resultText(sqlite3_context* c, std::string_view s) {
  sqlite3_result_text(c, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
}

Value argValue(sqlite3_value* v) {
  switch (sqlite3_value_type(v)) {
    case SQLITE_INTEGER: return Value::integer(sqlite3_value_int64(v));
    case SQLITE_FLOAT: return Value::floating(sqlite3_value_double(v));
    case SQLITE_TEXT: return Value::text(std::string(text(v)));
    default: return {};
  }
}

template <void (*F)(sqlite3_context*, int, sqlite3_value**)>
void guarded(sqlite3_context* c, int n, sqlite3_value** v) {
  try {
    F(c, n, v);
  } catch (const SqlException& e) {
    raiseFromFunction(c, e.error());
  } catch (const std::exception& e) {
    SqlError err;
    err.number = 50000;
    err.message = e.what();
    raiseFromFunction(c, err);
  }
}

std::string_view rtrimBlanks(std::string_view s) {
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// ---- strings ----

void lenFn(sqlite3_context* c, int, sqlite3_value** v) {
  if (isNull(v[0])) return;
  sqlite3_result_int(c, charLength(rtrimBlanks(text(v[0]))));
}

void datalengthFn(sqlite3_context* c, int, sqlite3_value** v) {
  if (isNull(v[0])) return;
  bool unicode = sqlite3_value_int(v[1]) != 0;
  int n = storageLength(text(v[0]), unicode);
  sqlite3_result_int(c, unicode ? n * 2 : n);
}

void ltrimFn(sqlite3_context* c, int, sqlite3_value** v) {
  if (isNull(v[0])) return;
  std::string_view s = text(v[0]);
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  resultText(c, s);
}

void rtrimFn(sqlite3_context* c, int, sqlite3_value** v) {
  if (isNull(v[0])) return;
  resultText(c, rtrimBlanks(text(v[0])));
}

void reverseFn(sqlite3_context* c, int, sqlite3_value** v) {
  if (isNull(v[0])) return;
  std::string_view s = text(v[0]);
  std::string out;
  int n = charLength(s);
  for (int i = n - 1; i >= 0; --i) out.append(s.substr(charOffset(s, i), charOffset(s, i + 1) - charOffset(s, i)));
  resultText(c, out);
}

void substringFn(sqlite3_context* c, int, sqlite3_value** v) {
  if (anyNull(3, v)) return;
  int64_t start = sqlite3_value_int64(v[1]), len = sqlite3_value_int64(v[2]);
  if (len < 0) throw errors::generic(537, "Invalid length parameter passed to the LEFT or SUBSTRING function.");
  if (sqlite3_value_type(v[0]) == SQLITE_BLOB) {
    const char* b = static_cast<const char*>(sqlite3_value_blob(v[0]));
    int64_t n = sqlite3_value_bytes(v[0]);
    int64_t from = std::max<int64_t>(start, 1), to = std::min<int64_t>(start + len, n + 1);
    if (to <= from) sqlite3_result_blob(c, "", 0, SQLITE_STATIC);
    else sqlite3_result_blob(c, b + from - 1, static_cast<int>(to - from), SQLITE_TRANSIENT);
    return;
  }
  std::string_view s = text(v[0]);
  int64_t n = charLength(s);
  int64_t from = std::max<int64_t>(start, 1), to = std::min<int64_t>(start + len, n + 1);
  if (to <= from) {
    resultText(c, "");
    return;
  }
  size_t b = charOffset(s, static_cast<int>(from - 1)), e = charOffset(s, static_cast<int>(to - 1));
  resultText(c, s.substr(b, e - b));
}

void leftFn(sqlite3_context* c, int, sqlite3_value** v) {
  if (anyNull(2, v)) return;
  int64_t n = sqlite3_value_int64(v[1]);
  if (n < 0) throw errors::generic(536, "Invalid length parameter passed to the left function.");
  std::string_view s = text(v[0]);
  resultText(c, s.substr(0, charOffset(s, static_cast<int>(std::min<int64_t>(n, INT32_MAX)))));
}

void rightFn(sqlite3_context* c, int, sqlite3_value** v) {
  if (anyNull(2, v)) return;
  int64_t n = sqlite3_value_int64(v[1]);
  if (n < 0) throw errors::generic(536, "Invalid length parameter passed to the right function.");
  std::string_view s = text(v[0]);
  int64_t len = charLength(s);
  int64_t skip = std::max<int64_t>(0, len - n);
  resultText(c, s.substr(charOffset(s, static_cast<int>(skip))));
}

// Position (in characters, 1-based) of find in s from character start, 0 if none.
int64_t findNoCase(std::string_view s, std::string_view find, int64_t start) {
  if (find.empty()) return 0;
  if (start < 1) start = 1;
  size_t from = charOffset(s, static_cast<int>(start - 1));
  for (size_t i = from; i + find.size() <= s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) continue;
    bool ok = true;
    for (size_t k = 0; k < find.size() && ok; ++k)
      ok = std::tolower(static_cast<unsigned char>(s[i + k])) == std::tolower(static_cast<unsigned char>(find[k]));
    if (ok) return charLength(s.substr(0, i)) + 1;
  }
  return 0;
}

void charindexFn(sqlite3_context* c, int n, sqlite3_value** v) {
  if (anyNull(2, v)) return;
  int64_t start = n > 2 && !isNull(v[2]) ? sqlite3_value_int64(v[2]) : 1;
  sqlite3_result_int64(c, findNoCase(text(v[1]), text(v[0]), start));
}

void patindexFn(sqlite3_context* c, int, sqlite3_value** v) {
  if (anyNull(2, v)) return;
  std::string pattern(text(v[0]));
  std::string_view s = text(v[1]);
  bool leading = !pattern.empty() && pattern[0] == '%';
  std::string rest = leading ? pattern.substr(1) : pattern;
  if (rest.empty() || rest.back() != '%') rest += '%';
  int n = charLength(s);
  for (int i = 0; i < (leading ? n : 1); ++i) {
    if (likeMatch(s.substr(charOffset(s, i)), rest)) {
      // The match must also satisfy the pattern's end when it has no trailing %.
      if (pattern.empty() || pattern.back() == '%' || likeMatch(s.substr(charOffset(s, i)), pattern.substr(leading ? 1 : 0))) {
        sqlite3_result_int(c, i + 1);
        return;
      }
    }
  }
  sqlite3_result_int(c, 0);
}

void replaceFn(sqlite3_context* c, int, sqlite3_value** v) {
  if (anyNull(3, v)) return;
  std::string_view s = text(v[0]), find = text(v[1]), repl = text(v[2]);
  if (find.empty()) {
    resultText(c, s);
    return;
  }
  std::string out;
  size_t i = 0;
  while (i < s.size()) {
    bool ok = i + find.size() <= s.size();
    for (size_t k = 0; k < find.size() && ok; ++k)
      ok = std::tolower(static_cast<unsigned char>(s[i + k])) == std::tolower(static_cast<unsigned char>(find[k]));
    if (ok) {
      out.append(repl);
      i += find.size();
    } else {
      out.push_back(s[i++]);
    }
  }
  resultText(c, out);
}

void replicateFn(sqlite3_context* c, int, sqlite3_value** v) {
  if (anyNull(2, v)) return;
  int64_t n = sqlite3_value_int64(v[1]);
  if (n < 0) return;
  std::string_view s = text(v[0]);
  if (static_cast<double>(s.size()) * static_cast<double>(n) > 2.0e8)
    throw errors::generic(1101, "The result of replicate is too long.");
  std::string out;
  out.reserve(s.size() * n);
  for (int64_t i = 0; i < n; ++i) out.append(s);
  resultText(c, out);
}

void strFn(sqlite3_context* c, int, sqlite3_value** v) {
  if (anyNull(3, v)) return;
  double x = sqlite3_value_double(v[0]);
  int len = sqlite3_value_int(v[1]), dec = sqlite3_value_int(v[2]);
  if (len <= 0 || len > 8000) return;
  dec = std::max(0, std::min(dec, 16));
  char buf[400];
  std::snprintf(buf, sizeof buf, "%.*f", dec, x);
  std::string s = buf;
  if (static_cast<int>(s.size()) > len) {
    // Fewer decimals if that makes it fit, else stars.
    for (int d = dec - 1; d >= 0 && static_cast<int>(s.size()) > len; --d) {
      std::snprintf(buf, sizeof buf, "%.*f", d, x);
      s = buf;
    }
    if (static_cast<int>(s.size()) > len) s.assign(len, '*');
  }
  if (static_cast<int>(s.size()) < len) s.insert(0, len - s.size(), ' ');
  resultText(c, s);
}

void stuffFn(sqlite3_context* c, int, sqlite3_value** v) {
  if (anyNull(3, v)) return;
  std::string_view s = text(v[0]);
  int64_t start = sqlite3_value_int64(v[1]), len = sqlite3_value_int64(v[2]);
  int64_t n = charLength(s);
  if (start < 1 || start > n || len < 0) return;
  size_t b = charOffset(s, static_cast<int>(start - 1));
  size_t e = charOffset(s, static_cast<int>(std::min<int64_t>(start - 1 + len, n)));
  std::string out(s.substr(0, b));
  if (!isNull(v[3])) out.append(text(v[3]));
  out.append(s.substr(e));
  resultText(c, out);
}

uint32_t firstCodePoint(std::string_view s) {
  if (s.empty()) return 0;
  unsigned char c0 = static_cast<unsigned char>(s[0]);
  if (c0 < 0x80) return c0;
  int len = c0 < 0xE0 ? 2 : c0 < 0xF0 ? 3 : 4;
  uint32_t cp = c0 & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
  for (int k = 1; k < len && static_cast<size_t>(k) < s.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[k]) & 0x3F);
  return cp;
}

void asciiFn(sqlite3_context* c, int, sqlite3_value** v) {
  if (isNull(v[0])) return;
  std::string_view s = text(v[0]);
  if (s.empty()) return;
  if (static_cast<unsigned char>(s[0]) < 0x80) {
    sqlite3_result_int(c, static_cast<unsigned char>(s[0]));
    return;
  }
  std::string narrow = utf8ToNarrow(s.substr(0, charOffset(s, 1)));
  sqlite3_result_int(c, narrow.empty() ? 63 : static_cast<unsigned char>(narrow[0]));
}

void unicodeFn(sqlite3_context* c, int, sqlite3_value** v) {
  if (isNull(v[0]) || text(v[0]).empty()) return;
  sqlite3_result_int64(c, firstCodePoint(text(v[0])));
}

void charFn(sqlite3_context* c, int, sqlite3_value** v) {
  if (isNull(v[0])) return;
  int64_t n = sqlite3_value_int64(v[0]);
  if (n < 0 || n > 0xFFFF) return;
  std::string out;
  if (n < 0x80) out.push_back(static_cast<char>(n));
  else if (n < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (n >> 6)));
    out.push_back(static_cast<char>(0x80 | (n & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xE0 | (n >> 12)));
    out.push_back(static_cast<char>(0x80 | ((n >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (n & 0x3F)));
  }
  resultText(c, out);
}

void quotenameFn(sqlite3_context* c, int, sqlite3_value** v) {
  if (isNull(v[0])) return;
  std::string_view s = text(v[0]), q = isNull(v[1]) ? "[" : text(v[1]);
  char open = q.empty() ? '[' : q[0];
  char close = open == '[' ? ']' : open == '(' ? ')' : open == '<' ? '>' : open == '{' ? '}' : open;
  if (s.size() > 128) return;
  std::string out(1, open);
  for (char ch : s) {
    out.push_back(ch);
    if (ch == close) out.push_back(ch);
  }
  out.push_back(close);
  resultText(c, out);
}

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

void isnumericFn(sqlite3_context* c, int, sqlite3_value** v) {
  if (isNull(v[0])) {
    sqlite3_result_int(c, 0);
    return;
  }
  std::string_view s = text(v[0]);
  size_t i = 0, n = s.size();
  while (i < n && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  while (n > i && std::isspace(static_cast<unsigned char>(s[n - 1]))) --n;
  if (i < n && s[i] == '$') ++i;
  if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
  bool digits = false, dot = false;
  for (; i < n; ++i) {
    char ch = s[i];
    if (std::isdigit(static_cast<unsigned char>(ch))) digits = true;
    else if (ch == '.' && !dot) dot = true;
    else if (ch == ',' && !dot) continue;
    else if ((ch == 'e' || ch == 'E' || ch == 'd' || ch == 'D') && digits) {
      ++i;
      if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
      bool expDigits = false;
      for (; i < n && std::isdigit(static_cast<unsigned char>(s[i])); ++i) expDigits = true;
      sqlite3_result_int(c, expDigits && i == n ? 1 : 0);
      return;
    } else {
      sqlite3_result_int(c, 0);
      return;
    }
  }
  sqlite3_result_int(c, digits || dot ? (digits ? 1 : 0) : 0);
}

void isdateFn(sqlite3_context* c, int, sqlite3_value** v) {
  double ole;
  sqlite3_result_int(c, !isNull(v[0]) && !text(v[0]).empty() && parseSqlDateTime(text(v[0]), ole) ? 1 : 0);
}

// ---- dates ----

enum Part { kYear, kQuarter, kMonth, kDayOfYear, kDay, kWeek, kWeekday, kHour, kMinute, kSecond, kMillisecond };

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
  if (!oleDateInRange(ole)) throw errors::generic(517, "Adding a value to a 'datetime' column caused an overflow.");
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
  if (d.year < 1753 || d.year > 9999) throw errors::generic(517, "Adding a value to a 'datetime' column caused an overflow.");
  DateTime r = fromTotalMs(totalMs(d) + ms);
  if (r.year < 1753 || r.year > 9999) throw errors::generic(517, "Adding a value to a 'datetime' column caused an overflow.");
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
    throw errors::generic(535, "The datediff function resulted in an overflow. The number of dateparts separating two date/time instances is too large. Try to use datediff with a less precise datepart.");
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

// ---- numbers ----
// kind: -1 float, 0 integer, s > 0 a decimal of scale s.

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
    throw errors::generic(3623, "An invalid floating point operation occurred.");
  sqlite3_result_double(c, r);
}

void randFn(sqlite3_context* c, int, sqlite3_value**) {
  thread_local std::mt19937_64 rng{std::random_device{}()};
  sqlite3_result_double(c, std::uniform_real_distribution<double>(0.0, 1.0)(rng));
}

// ---- the engine ----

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
  static const char* const kNames[] = {"db_name", "db_id", "serverproperty", "databasepropertyex", "col_length"};
  std::string what = Kind < 0 ? std::string(text(v[0])) : kNames[Kind];
  int first = Kind < 0 ? 1 : 0;
  Value a = n > first ? argValue(v[first]) : Value();
  Value b = n > first + 1 ? argValue(v[first + 1]) : Value();
  resultValue(c, hostOf(c)->info(what, a, b));
}

}  // namespace

void registerBuiltins(sqlite3* db, FunctionHost* host) {
  struct Fn {
    const char* name;
    int args;
    void (*fn)(sqlite3_context*, int, sqlite3_value**);
    bool deterministic;
  };
  const Fn fns[] = {
      {"tsql_len", 1, guarded<lenFn>, true},
      {"tsql_datalength", 2, guarded<datalengthFn>, true},
      {"tsql_ltrim", 1, guarded<ltrimFn>, true},
      {"tsql_rtrim", 1, guarded<rtrimFn>, true},
      {"tsql_reverse", 1, guarded<reverseFn>, true},
      {"tsql_substring", 3, guarded<substringFn>, true},
      {"tsql_left", 2, guarded<leftFn>, true},
      {"tsql_right", 2, guarded<rightFn>, true},
      {"tsql_charindex", 2, guarded<charindexFn>, true},
      {"tsql_charindex", 3, guarded<charindexFn>, true},
      {"tsql_patindex", 2, guarded<patindexFn>, true},
      {"tsql_replace", 3, guarded<replaceFn>, true},
      {"tsql_replicate", 2, guarded<replicateFn>, true},
      {"tsql_str", 3, guarded<strFn>, true},
      {"tsql_stuff", 4, guarded<stuffFn>, true},
      {"tsql_ascii", 1, guarded<asciiFn>, true},
      {"tsql_unicode", 1, guarded<unicodeFn>, true},
      {"tsql_char", 1, guarded<charFn>, true},
      {"tsql_quotename", 2, guarded<quotenameFn>, true},
      {"tsql_newid", 0, guarded<newidFn>, false},
      {"tsql_isnumeric", 1, guarded<isnumericFn>, true},
      {"tsql_isdate", 1, guarded<isdateFn>, true},
      {"tsql_dateadd", 3, guarded<dateaddFn>, true},
      {"tsql_datediff", 3, guarded<datediffFn>, true},
      {"tsql_datepart", 2, guarded<datepartFn>, true},
      {"tsql_datename", 2, guarded<datenameFn>, true},
      {"tsql_getdate", 0, guarded<getdateFn>, false},
      {"tsql_getutcdate", 0, guarded<getutcdateFn>, false},
      {"tsql_round", 4, guarded<roundFn>, true},
      {"tsql_floor", 3, guarded<floorFn>, true},
      {"tsql_ceiling", 3, guarded<ceilingFn>, true},
      {"tsql_power", 2, guarded<powerFn>, true},
      {"tsql_math", 2, guarded<mathFn>, true},
      {"tsql_rand", 0, guarded<randFn>, false},
      {"tsql_object_id", 2, guarded<objectIdFn>, false},
      {"tsql_object_name", 1, guarded<objectNameFn>, false},
      {"tsql_ident_current", 1, guarded<identCurrentFn>, false},
      {"tsql_session_info", -1, guarded<infoFn<-1>>, false},
      {"tsql_db_name", 1, guarded<infoFn<0>>, false},
      {"tsql_db_id", 1, guarded<infoFn<1>>, false},
      {"tsql_serverproperty", 1, guarded<infoFn<2>>, false},
      {"tsql_databaseproperty", 2, guarded<infoFn<3>>, false},
      {"tsql_col_length", 2, guarded<infoFn<4>>, false},
  };
  for (const Fn& f : fns) {
    int flags = SQLITE_UTF8 | (f.deterministic ? SQLITE_DETERMINISTIC : 0);
    sqlite3_create_function_v2(db, f.name, f.args, flags, host, f.fn, nullptr, nullptr, nullptr);
  }
}

}  // namespace quill::tsql
