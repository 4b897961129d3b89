// Ticks, civil dates and the canonical text of date, time, datetime2 and
// datetimeoffset values.

#include "tsql/temporal.h"

#include <cctype>
#include <cstdio>

namespace quill::tsql {

namespace {

int64_t floorDiv(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// Days of 0001-01-01 counted from 1970-01-01, for the civil algorithm below.
constexpr int64_t kEpochShift = 719162;

int64_t daysFromEpoch(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

bool validCivil(int y, int m, int d) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (y < 1 || y > 9999 || m < 1 || m > 12 || d < 1) return false;
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return d <= kDays[m - 1] + (m == 2 && leap ? 1 : 0);
}

void appendFraction(std::string& out, int64_t fraction, int scale) {
  if (scale <= 0) return;
  char buf[16];
  std::snprintf(buf, sizeof buf, "%07lld", static_cast<long long>(fraction));
  out.push_back('.');
  out.append(buf, static_cast<size_t>(scale > 7 ? 7 : scale));
}

std::string offsetText(int minutes) {
  char buf[16];
  int a = minutes < 0 ? -minutes : minutes;
  std::snprintf(buf, sizeof buf, "%c%02d:%02d", minutes < 0 ? '-' : '+', a / 60, a % 60);
  return buf;
}

// A cursor over the text being parsed.
struct Reader {
  std::string_view s;
  size_t i = 0;
  bool done() const { return i >= s.size(); }
  char peek() const { return done() ? '\0' : s[i]; }
  bool digit() const { return !done() && std::isdigit(static_cast<unsigned char>(s[i])); }
  void blanks() {
    while (!done() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  }
  // 1..max digits; false when none.
  bool number(int maxDigits, int& out, int* count = nullptr) {
    int n = 0;
    out = 0;
    while (digit() && n < maxDigits) out = out * 10 + (s[i++] - '0'), ++n;
    if (count) *count = n;
    return n > 0;
  }
};

bool readTime(Reader& r, TemporalParts& p) {
  int h, m, sec = 0;
  if (!r.number(2, h) || r.peek() != ':') return false;
  ++r.i;
  if (!r.number(2, m)) return false;
  if (r.peek() == ':') {
    ++r.i;
    if (!r.number(2, sec)) return false;
    if (r.peek() == '.') {
      ++r.i;
      int64_t f = 0;
      int n = 0;
      while (r.digit()) {
        if (++n > 7) return false;
        f = f * 10 + (r.s[r.i++] - '0');
      }
      for (int k = n; k < 7; ++k) f *= 10;
      p.fraction = f;
    }
  }
  size_t save = r.i;
  r.blanks();
  if (r.i + 1 < r.s.size() && (r.s[r.i + 1] == 'M' || r.s[r.i + 1] == 'm') &&
      (r.s[r.i] == 'A' || r.s[r.i] == 'a' || r.s[r.i] == 'P' || r.s[r.i] == 'p')) {
    bool pm = r.s[r.i] == 'P' || r.s[r.i] == 'p';
    if (h < 1 || h > 12) return false;
    h = h % 12 + (pm ? 12 : 0);
    r.i += 2;
  } else {
    r.i = save;
  }
  if (h > 23 || m > 59 || sec > 59) return false;
  p.hour = h;
  p.minute = m;
  p.second = sec;
  return true;
}

bool readOffset(Reader& r, ParsedTemporal& out) {
  r.blanks();
  if (r.done()) return true;
  if (r.peek() == 'Z' || r.peek() == 'z') {
    ++r.i;
    out.hasOffset = true;
    out.offset = 0;
    return true;
  }
  int minutes;
  if (!parseOffset(r.s.substr(r.i), minutes)) return false;
  r.i = r.s.size();
  out.hasOffset = true;
  out.offset = minutes;
  return true;
}

}  // namespace

bool isTemporalType(SqlType t) {
  return t == SqlType::Date || t == SqlType::Time || t == SqlType::DateTime2 || t == SqlType::DateTimeOffset;
}

int64_t daysFromCivil(int year, int month, int day) {
  return daysFromEpoch(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) + kEpochShift;
}

void civilFromDays(int64_t days, int& year, int& month, int& day) {
  int64_t z = days - kEpochShift + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(static_cast<int64_t>(yoe) + era * 400 + (month <= 2));
}

TemporalParts splitTicks(int64_t ticks) {
  TemporalParts p;
  int64_t days = floorDiv(ticks, kTicksPerDay);
  int64_t rest = ticks - days * kTicksPerDay;
  civilFromDays(days, p.year, p.month, p.day);
  int64_t secs = rest / kTicksPerSecond;
  p.fraction = rest % kTicksPerSecond;
  p.hour = static_cast<int>(secs / 3600);
  p.minute = static_cast<int>(secs / 60 % 60);
  p.second = static_cast<int>(secs % 60);
  return p;
}

int64_t joinTicks(const TemporalParts& p) {
  return daysFromCivil(p.year, p.month, p.day) * kTicksPerDay +
         (p.hour * 3600LL + p.minute * 60LL + p.second) * kTicksPerSecond + p.fraction;
}

int64_t roundToScale(int64_t ticks, int scale) {
  if (scale >= 7) return ticks;
  int64_t unit = pow10i(7 - scale);
  return floorDiv(ticks + unit / 2, unit) * unit;
}

Value makeTemporal(const TypeInfo& t, int64_t ticks, int offsetMinutes) {
  int scale = t.type == SqlType::Date ? 0 : t.scale;
  if (t.type == SqlType::Date) ticks = floorDiv(ticks, kTicksPerDay) * kTicksPerDay;
  if (t.type == SqlType::Time) ticks -= floorDiv(ticks, kTicksPerDay) * kTicksPerDay;
  return Value::temporal(t.type, ticks, scale, t.type == SqlType::DateTimeOffset ? offsetMinutes : 0);
}

double temporalOleDate(const Value& v) {
  static const int64_t kOleZero = daysFromCivil(1899, 12, 30);
  int64_t ticks = v.asInteger();
  int64_t days = floorDiv(ticks, kTicksPerDay);
  int64_t rest = ticks - days * kTicksPerDay;
  if (v.temporalType() == SqlType::Time) days = kOleZero;
  return static_cast<double>(days - kOleZero) + static_cast<double>(rest) / static_cast<double>(kTicksPerDay);
}

std::string encodeOffsetValue(const Value& v) {
  char buf[40];
  int64_t utc = v.asInteger() - static_cast<int64_t>(v.offset()) * 60 * kTicksPerSecond;
  int a = v.offset() < 0 ? -v.offset() : v.offset();
  // UTC before 0001-01-01 (an early local time east of Greenwich) is kept
  // sortable by a bias of one day.
  std::snprintf(buf, sizeof buf, "%019lld%c%04d", static_cast<long long>(utc + kTicksPerDay), v.offset() < 0 ? '-' : '+', a);
  return buf;
}

Value decodeOffsetValue(std::string_view stored, int scale) {
  if (stored.size() < 24) return {};
  int64_t utc = 0;
  for (size_t i = 0; i < 19; ++i) utc = utc * 10 + (stored[i] - '0');
  utc -= kTicksPerDay;
  int minutes = 0;
  for (size_t i = 20; i < 24; ++i) minutes = minutes * 10 + (stored[i] - '0');
  if (stored[19] == '-') minutes = -minutes;
  return Value::temporal(SqlType::DateTimeOffset, utc + static_cast<int64_t>(minutes) * 60 * kTicksPerSecond, scale, minutes);
}

Value temporalFromStored(const TypeInfo& t, int64_t integer, std::string_view text, bool isText) {
  if (t.type == SqlType::DateTimeOffset) return isText ? decodeOffsetValue(text, t.scale) : Value();
  return Value::temporal(t.type, integer, t.type == SqlType::Date ? 0 : t.scale);
}

std::string temporalDefaultText(const Value& v) {
  TemporalParts p = splitTicks(v.asInteger());
  char buf[40];
  std::string out;
  if (v.temporalType() != SqlType::Time) {
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", p.year, p.month, p.day);
    out = buf;
    if (v.temporalType() == SqlType::Date) return out;
    out.push_back(' ');
  }
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", p.hour, p.minute, p.second);
  out += buf;
  appendFraction(out, p.fraction, v.scale());
  if (v.temporalType() == SqlType::DateTimeOffset) out.append(" ").append(offsetText(v.offset()));
  return out;
}

bool parseIsoTemporal(std::string_view text, ParsedTemporal& out) {
  Reader r{text};
  r.blanks();
  size_t start = r.i;
  int digits = 0, first = 0;
  r.number(8, first, &digits);
  TemporalParts& p = out.parts;
  if (digits == 4 && (r.peek() == '-' || r.peek() == '/' || r.peek() == '.')) {
    char sep = r.peek();
    ++r.i;
    int m, d;
    if (!r.number(2, m) || r.peek() != sep) return false;
    ++r.i;
    if (!r.number(2, d)) return false;
    p.year = first, p.month = m, p.day = d;
    out.hasDate = true;
  } else if (digits == 8 && r.peek() != ':') {
    p.year = first / 10000, p.month = first / 100 % 100, p.day = first % 100;
    out.hasDate = true;
  } else {
    r.i = start;
  }
  if (out.hasDate) {
    if (!validCivil(p.year, p.month, p.day)) return false;
    if (r.peek() == 'T' || r.peek() == 't') {
      ++r.i;
      if (!readTime(r, p)) return false;
      out.hasTime = true;
    } else {
      r.blanks();
      if (r.digit()) {
        if (!readTime(r, p)) return false;
        out.hasTime = true;
      }
    }
  } else {
    if (!readTime(r, p)) return false;
    out.hasTime = true;
    p.year = 1900;
  }
  if (!readOffset(r, out)) return false;
  r.blanks();
  return r.done();
}

bool parseOffset(std::string_view text, int& minutes) {
  Reader r{text};
  r.blanks();
  char sign = r.peek();
  if (sign != '+' && sign != '-') return false;
  ++r.i;
  int h, m, n;
  if (!r.number(2, h, &n) || n != 2 || r.peek() != ':') return false;
  ++r.i;
  if (!r.number(2, m, &n) || n != 2 || m > 59) return false;
  r.blanks();
  if (!r.done()) return false;
  minutes = h * 60 + m;
  if (minutes > kMaxOffsetMinutes) return false;
  if (sign == '-') minutes = -minutes;
  return true;
}

}  // namespace quill::tsql
