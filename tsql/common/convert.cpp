// Conversions between T-SQL types.

#include "tsql/common/convert.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <strings.h>

#include "core/ole_date.h"
#include "tsql/common/temporal_convert.h"
#include "tsql/error.h"

namespace quill::tsql {

namespace {

std::string_view trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

std::string typeLabel(const TypeInfo& t) {
  std::string n = t.name();
  size_t paren = n.find('(');
  return paren == std::string::npos ? n : n.substr(0, paren);
}

bool integerInRange(int64_t v, SqlType t) {
  switch (t) {
    case SqlType::TinyInt: return v >= 0 && v <= 255;
    case SqlType::SmallInt: return v >= -32768 && v <= 32767;
    case SqlType::Int: return v >= INT32_MIN && v <= INT32_MAX;
    default: return true;
  }
}

Value toInteger(const Value& v, const TypeInfo& from, const TypeInfo& to) {
  int64_t out = 0;
  switch (v.kind()) {
    case Repr::Integer: out = v.asInteger(); break;
    case Repr::Decimal: out = v.asInteger() / pow10i(v.scale()); break;
    case Repr::Float:
    case Repr::DateTime: {
      double d = v.kind() == Repr::DateTime ? std::round(v.asDouble() - kSqlDateZero) : std::trunc(v.asDouble());
      if (!(d > -9.2233720368547758e18 && d < 9.2233720368547758e18)) throw errors::overflow(typeLabel(to));
      out = static_cast<int64_t>(d);
      break;
    }
    case Repr::Text: {
      std::string_view s = trim(v.asString());
      if (to.type == SqlType::Bit) {
        if (s.size() == 4 && strncasecmp(s.data(), "true", 4) == 0) return Value::integer(1);
        if (s.size() == 5 && strncasecmp(s.data(), "false", 5) == 0) return Value::integer(0);
      }
      size_t i = 0;
      bool neg = false;
      if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
      if (s.empty()) return Value::integer(0);
      if (i == s.size()) throw errors::conversion(typeLabel(from), v.asString(), typeLabel(to));
      Int128 acc = 0;
      for (; i < s.size(); ++i) {
        if (s[i] < '0' || s[i] > '9') throw errors::conversion(typeLabel(from), v.asString(), typeLabel(to));
        acc = acc * 10 + (s[i] - '0');
        if (acc > static_cast<Int128>(INT64_MAX) + 1) throw errors::overflow(typeLabel(to));
      }
      if (neg) acc = -acc;
      if (acc > INT64_MAX || acc < INT64_MIN) throw errors::overflow(typeLabel(to));
      out = static_cast<int64_t>(acc);
      break;
    }
    case Repr::Binary: {
      for (unsigned char c : v.asString()) out = (out << 8) | c;
      break;
    }
    default:
      throw errors::raise(529, {typeLabel(from), typeLabel(to)});
  }
  if (to.type == SqlType::Bit) return Value::integer(out != 0);
  if (!integerInRange(out, to.type)) {
    // An integer too large for tinyint or smallint names its value.
    if (v.kind() == Repr::Integer && to.type != SqlType::Int)
      throw errors::raise(220, {typeLabel(to), std::to_string(out)});
    throw errors::overflow(typeLabel(to));
  }
  return Value::integer(out);
}

Value toDecimal(const Value& v, const TypeInfo& from, const TypeInfo& to) {
  int scale = to.scale;
  int64_t out = 0;
  bool ok = true;
  switch (v.kind()) {
    case Repr::Integer: ok = rescaleDecimal(v.asInteger(), 0, scale, out); break;
    case Repr::Decimal: ok = rescaleDecimal(v.asInteger(), v.scale(), scale, out); break;
    case Repr::Float: ok = doubleToDecimal(v.asDouble(), scale, out); break;
    case Repr::DateTime: ok = doubleToDecimal(v.asDouble() - kSqlDateZero, scale, out); break;
    case Repr::Text: {
      std::string_view s = trim(v.asString());
      if (s.empty() && (to.type == SqlType::Money || to.type == SqlType::SmallMoney)) return Value::decimal(0, scale);
      if (!s.empty() && (s[0] == '$' || s[0] == '\xef')) s.remove_prefix(s[0] == '$' ? 1 : 0);
      if (!parseDecimal(s, scale, out)) {
        if (to.type == SqlType::Money || to.type == SqlType::SmallMoney)
          throw errors::raise(to.type == SqlType::SmallMoney ? 293 : 235);
        throw errors::convertNumeric(typeLabel(from), "numeric");
      }
      break;
    }
    default:
      throw errors::raise(529, {typeLabel(from), typeLabel(to)});
  }
  if (!ok || !decimalFits(out, to.precision)) {
    std::string what = v.kind() == Repr::Integer ? typeLabel(from) : "numeric";
    if (v.kind() == Repr::Float) what = "float";
    throw errors::raiseAt(8115, 16, 1, {what, "numeric"});
  }
  return Value::decimal(out, scale);
}

Value toFloat(const Value& v, const TypeInfo& from, const TypeInfo& to) {
  switch (v.kind()) {
    case Repr::Integer:
    case Repr::Decimal:
    case Repr::Float: {
      double d = v.toDouble();
      if (to.type == SqlType::Real) d = static_cast<float>(d);
      return Value::floating(d);
    }
    case Repr::DateTime: return Value::floating(v.asDouble() - kSqlDateZero);
    case Repr::Text: {
      std::string s(trim(v.asString()));
      if (s.empty()) return Value::floating(0);
      char* end = nullptr;
      double d = std::strtod(s.c_str(), &end);
      if (end != s.c_str() + s.size() || std::isnan(d))
        throw errors::convertNumeric(typeLabel(from), typeLabel(to));
      return Value::floating(to.type == SqlType::Real ? static_cast<float>(d) : d);
    }
    default:
      throw errors::raise(529, {typeLabel(from), typeLabel(to)});
  }
}

std::string binaryHex(const std::string& bytes) { return Value::binary(bytes).toDisplay(); }

Value fitText(std::string s, const TypeInfo& to, const ConvertOptions& o) {
  if (to.size == kMaxSize || to.type == SqlType::Text || to.type == SqlType::NText) return Value::text(std::move(s));
  bool unicode = to.isUnicode();
  if (storageLength(s, unicode) > to.size) {
    if (o.failOnTruncate) throw errors::truncation();
    // Cut whole characters until the text fits.
    int chars = charLength(s);
    while (chars > 0 && storageLength(std::string_view(s).substr(0, charOffset(s, chars)), unicode) > to.size) --chars;
    s.resize(charOffset(s, chars));
  }
  if (to.type == SqlType::Char || to.type == SqlType::NChar) {
    int len = storageLength(s, unicode);
    if (len < to.size) s.append(to.size - len, ' ');
  }
  return Value::text(std::move(s));
}

Value toText(const Value& v, const TypeInfo& from, const TypeInfo& to, const ConvertOptions& o) {
  std::string s;
  switch (v.kind()) {
    case Repr::Integer: s = std::to_string(v.asInteger()); break;
    case Repr::Decimal: s = formatDecimal(v.asInteger(), v.scale()); break;
    case Repr::Float: s = o.style == 1 || o.style == 2 ? formatFloatFull(v.asDouble()) : formatFloatShort(v.asDouble()); break;
    case Repr::DateTime:
      if (!validDateStyle(o.style)) throw errors::raise(281, {std::to_string(o.style)});
      s = formatSqlDateTime(v.asDouble(), o.style < 0 ? 0 : o.style);
      break;
    case Repr::Temporal: s = temporalText(v, o.style); break;
    case Repr::Text:
    case Repr::Guid: return fitText(v.asString(), to, o);
    case Repr::Binary: s = o.style == 1 ? binaryHex(v.asString()) : v.asString(); break;
    default: break;
  }
  // Numbers that do not fit: '*' for integers, an overflow for the others.
  if (to.size != kMaxSize && static_cast<int>(s.size()) > to.size && to.repr() == Repr::Text &&
      to.type != SqlType::Text && to.type != SqlType::NText && v.kind() != Repr::DateTime && v.kind() != Repr::Temporal &&
      v.kind() != Repr::Binary) {
    if (v.kind() == Repr::Integer) return Value::text("*");
    throw errors::raiseAt(8115, 16, 1, {typeLabel(from), typeLabel(to)});
  }
  (void)from;
  return fitText(std::move(s), to, o);
}

Value toDateTime(const Value& v, const TypeInfo& from, const TypeInfo& to, int style) {
  double ole = 0;
  switch (v.kind()) {
    case Repr::DateTime: ole = v.asDouble(); break;
    case Repr::Temporal: ole = temporalToOle(v); break;
    case Repr::Integer:
    case Repr::Decimal:
    case Repr::Float: ole = v.toDouble() + kSqlDateZero; break;
    case Repr::Text:
      if (!parseSqlDateTime(style < 0 ? v.asString() : dateTextInStyle(v.asString(), style), ole))
        throw errors::convertDate();
      break;
    default:
      throw errors::raise(529, {typeLabel(from), typeLabel(to)});
  }
  if (!oleDateInRange(ole) || ole < -53688.0 + kSqlDateZero - 2)
    throw errors::raise(242, {typeLabel(from)});
  if (to.type == SqlType::SmallDateTime) ole = std::round(ole * 1440.0) / 1440.0;
  return Value::dateTime(ole);
}

bool isHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

Value toGuid(const Value& v, const TypeInfo& from, const TypeInfo& to) {
  if (v.kind() == Repr::Guid) return v;
  if (v.kind() == Repr::Text) {
    std::string s(trim(v.asString()));
    if (s.size() == 38 && s.front() == '{' && s.back() == '}') s = s.substr(1, 36);
    if (s.size() < 36) throw errors::convertGuid();
    s.resize(36);
    for (size_t i = 0; i < 36; ++i) {
      bool dash = i == 8 || i == 13 || i == 18 || i == 23;
      if (dash ? s[i] != '-' : !isHex(s[i])) throw errors::convertGuid();
      s[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[i])));
    }
    return Value::guid(s);
  }
  if (v.kind() == Repr::Binary && v.asString().size() >= 16) {
    const auto* b = reinterpret_cast<const unsigned char*>(v.asString().data());
    char buf[40];
    std::snprintf(buf, sizeof buf, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[3],
                  b[2], b[1], b[0], b[5], b[4], b[7], b[6], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return Value::guid(buf);
  }
  throw errors::raise(529, {typeLabel(from), typeLabel(to)});
}

Value toBinary(const Value& v, const TypeInfo& to, const ConvertOptions& o) {
  std::string bytes;
  switch (v.kind()) {
    case Repr::Integer: {
      int n = to.size > 0 && to.size < 8 ? to.size : 4;
      if (n > 8) n = 8;
      for (int i = n - 1; i >= 0; --i) bytes.push_back(static_cast<char>((v.asInteger() >> (8 * i)) & 0xFF));
      break;
    }
    default: bytes = v.kind() == Repr::Binary ? v.asString() : v.toDisplay(); break;
  }
  if (v.kind() == Repr::Text) bytes = v.asString();
  if (to.size != kMaxSize && to.type != SqlType::Image && static_cast<int>(bytes.size()) > to.size) {
    if (o.failOnTruncate) throw errors::truncation();
    bytes.resize(to.size);
  }
  if (to.type == SqlType::Binary && static_cast<int>(bytes.size()) < to.size) bytes.append(to.size - bytes.size(), '\0');
  return Value::binary(std::move(bytes));
}

}  // namespace

TypeInfo typeOfValue(const Value& v) {
  switch (v.kind()) {
    case Repr::Null: return TypeInfo::of(SqlType::Unknown);
    case Repr::Integer: {
      int64_t i = v.asInteger();
      return TypeInfo::of(i >= INT32_MIN && i <= INT32_MAX ? SqlType::Int : SqlType::BigInt);
    }
    case Repr::Decimal: return TypeInfo::decimal(18, v.scale());
    case Repr::Float: return TypeInfo::of(SqlType::Float);
    case Repr::Text: return TypeInfo::nvarchar(std::max(1, storageLength(v.asString(), true)) > 4000 ? kMaxSize : std::max(1, storageLength(v.asString(), true)));
    case Repr::Binary: return {SqlType::VarBinary, v.asString().size() > 8000 ? kMaxSize : std::max<int32_t>(1, static_cast<int32_t>(v.asString().size())), 0, 0};
    case Repr::DateTime: return TypeInfo::of(SqlType::DateTime);
    case Repr::Guid: return TypeInfo::of(SqlType::UniqueIdentifier);
    case Repr::Temporal: {
      TypeInfo t = TypeInfo::of(v.temporalType());
      t.scale = static_cast<uint8_t>(v.scale());
      return t;
    }
  }
  return {};
}

Value convertValue(const Value& v, const TypeInfo& from, const TypeInfo& to, const ConvertOptions& o) {
  if (v.isNull()) return v;
  switch (to.repr()) {
    case Repr::Null: return v;
    case Repr::Integer: return toInteger(v, from, to);
    case Repr::Decimal: return toDecimal(v, from, to);
    case Repr::Float: return toFloat(v, from, to);
    case Repr::Text: {
      if (v.kind() == Repr::Integer && from.type == SqlType::Bit) return fitText(v.asInteger() ? "1" : "0", to, o);
      return toText(v, from, to, o);
    }
    case Repr::DateTime: return toDateTime(v, from, to, o.style);
    case Repr::Binary: return toBinary(v, to, o);
    case Repr::Guid: return toGuid(v, from, to);
    case Repr::Temporal: return toTemporal(v, from, to, o.style, o.failOnTruncate);
  }
  return v;
}

int storageLength(std::string_view s, bool unicode) {
  int n = 0;
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    int len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    n += c < 0x80 ? 1 : (unicode ? (len == 4 ? 2 : 1) : 2);
    i += len;
  }
  return n;
}

int charLength(std::string_view s) {
  int n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

size_t charOffset(std::string_view s, int chars) {
  if (chars <= 0) return 0;
  int n = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      if (n == chars) return i;
      ++n;
    }
  }
  return s.size();
}

namespace {

const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

bool readInt(std::string_view s, size_t& i, int maxDigits, int& out, int minDigits = 1) {
  int digits = 0;
  out = 0;
  while (i < s.size() && digits < maxDigits && std::isdigit(static_cast<unsigned char>(s[i]))) {
    out = out * 10 + (s[i++] - '0');
    ++digits;
  }
  return digits >= minDigits;
}

// "hh:mi[:ss[.mmm]][ ][AM|PM]" or "hAM"; fills the time fields of dt.
bool parseTimePart(std::string_view s, DateTime& dt) {
  size_t i = 0;
  int h = 0, m = 0, sec = 0, ms = 0;
  if (!readInt(s, i, 2, h)) return false;
  if (i < s.size() && s[i] == ':') {
    ++i;
    if (!readInt(s, i, 2, m)) return false;
    if (i < s.size() && s[i] == ':') {
      ++i;
      if (!readInt(s, i, 2, sec)) return false;
      if (i < s.size() && (s[i] == '.' || s[i] == ':')) {
        ++i;
        size_t start = i;
        int frac = 0;
        readInt(s, i, 9, frac, 0);
        int digits = static_cast<int>(i - start);
        while (digits > 3) { frac /= 10; --digits; }
        while (digits < 3) { frac *= 10; ++digits; }
        ms = frac;
      }
    }
  }
  while (i < s.size() && s[i] == ' ') ++i;
  std::string_view rest = s.substr(i);
  if (rest.size() == 2 && (rest[1] == 'M' || rest[1] == 'm')) {
    bool pm = rest[0] == 'P' || rest[0] == 'p';
    if (!pm && rest[0] != 'A' && rest[0] != 'a') return false;
    if (h > 12) return false;
    if (h == 12) h = 0;
    if (pm) h += 12;
  } else if (!rest.empty()) {
    return false;
  }
  if (h > 23 || m > 59 || sec > 59) return false;
  dt.hour = h;
  dt.minute = m;
  dt.second = sec;
  dt.millisecond = ms;
  return true;
}

bool finish(DateTime dt, double& ole) {
  if (!isValidDate(dt.year, dt.month, dt.day)) return false;
  ole = toOleDate(dt);
  return true;
}

int monthFromName(std::string_view s) {
  if (s.size() < 3) return 0;
  for (int m = 0; m < 12; ++m)
    if (strncasecmp(s.data(), kMonths[m], 3) == 0) return m + 1;
  return 0;
}

}  // namespace

bool parseSqlDateTime(std::string_view text, double& ole) {
  std::string_view s = trim(text);
  DateTime dt;
  dt.year = 1900;
  dt.month = 1;
  dt.day = 1;
  if (s.empty()) return finish(dt, ole);
  size_t i = 0;
  // yyyymmdd [time]
  if (s.size() >= 8 && std::all_of(s.begin(), s.begin() + 8, [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }) &&
      (s.size() == 8 || s[8] == ' ' || s[8] == 'T')) {
    dt.year = (s[0] - '0') * 1000 + (s[1] - '0') * 100 + (s[2] - '0') * 10 + (s[3] - '0');
    dt.month = (s[4] - '0') * 10 + (s[5] - '0');
    dt.day = (s[6] - '0') * 10 + (s[7] - '0');
    if (s.size() > 8 && !parseTimePart(trim(s.substr(9)), dt)) return false;
    return finish(dt, ole);
  }
  // Month name first: "Jan 1 2024 [time]".
  if (int month = monthFromName(s); month && std::isalpha(static_cast<unsigned char>(s[0]))) {
    while (i < s.size() && std::isalpha(static_cast<unsigned char>(s[i]))) ++i;
    while (i < s.size() && s[i] == ' ') ++i;
    int day = 0, year = 0;
    if (!readInt(s, i, 2, day)) return false;
    while (i < s.size() && (s[i] == ' ' || s[i] == ',')) ++i;
    if (!readInt(s, i, 4, year, 4)) return false;
    dt.year = year;
    dt.month = month;
    dt.day = day;
    std::string_view rest = trim(s.substr(i));
    if (!rest.empty() && !parseTimePart(rest, dt)) return false;
    return finish(dt, ole);
  }
  int a = 0;
  if (!readInt(s, i, 4, a)) return false;
  if (i < s.size() && s[i] == ':') return parseTimePart(s, dt) && finish(dt, ole);
  if (i >= s.size() || (s[i] != '-' && s[i] != '/' && s[i] != '.')) return false;
  char sep = s[i++];
  int b = 0, c = 0;
  if (!readInt(s, i, 2, b)) return false;
  if (i >= s.size() || s[i] != sep) return false;
  ++i;
  if (!readInt(s, i, 4, c)) return false;
  if (a >= 1000 || i - 0 > 0) {
    if (a >= 100) {
      dt.year = a; dt.month = b; dt.day = c;
    } else {
      // mm/dd/yyyy (us_english); two-digit years pivot at 50.
      dt.month = a; dt.day = b; dt.year = c < 100 ? (c < 50 ? 2000 + c : 1900 + c) : c;
    }
  }
  if (i < s.size()) {
    if (s[i] != ' ' && s[i] != 'T') return false;
    if (!parseTimePart(trim(s.substr(i + 1)), dt)) return false;
  }
  return finish(dt, ole);
}

bool validDateStyle(int style) {
  return style < 0 || (style >= 0 && style <= 14) || (style >= 20 && style <= 25) || (style >= 100 && style <= 114) ||
         style == 120 || style == 121 || style == 126 || style == 127;
}

std::string dateTextInStyle(std::string_view text, int style) {
  std::string_view s = trim(text);
  // The three numbers of a date written with separators: d1 sep d2 sep d3.
  size_t i = 0;
  auto number = [&](int& out) {
    size_t start = i;
    out = 0;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])) && i - start < 4) out = out * 10 + (s[i++] - '0');
    return i > start;
  };
  auto fullYear = [](int y, size_t digits) { return digits <= 2 ? (y < 50 ? 2000 + y : 1900 + y) : y; };
  int day = style % 100;
  bool dayFirst = day == 3 || day == 4 || day == 5;
  bool yearFirst = day == 2 || day == 11;
  bool monthName = day == 6 || day == 13;
  int a = 0, b = 0, c = 0;
  if (monthName) {
    // dd mon yy[yy] [time] -> mon dd yyyy [time]
    if (!number(a) || i >= s.size() || s[i] != ' ') return std::string(s);
    size_t m = ++i;
    while (i < s.size() && std::isalpha(static_cast<unsigned char>(s[i]))) ++i;
    std::string month(s.substr(m, i - m));
    while (i < s.size() && s[i] == ' ') ++i;
    size_t y = i;
    if (!number(c)) return std::string(s);
    return month + " " + std::to_string(a) + " " + std::to_string(fullYear(c, i - y)) + std::string(s.substr(i));
  }
  if (!dayFirst && !yearFirst) return std::string(s);
  size_t start = i;
  if (!number(a) || i - start > 2 || i >= s.size()) return std::string(s);
  char sep = s[i++];
  if (!number(b) || i >= s.size() || s[i] != sep) return std::string(s);
  ++i;
  size_t y = i;
  if (!number(c)) return std::string(s);
  std::string rest(s.substr(i));
  if (dayFirst) return std::to_string(b) + "/" + std::to_string(a) + "/" + std::to_string(fullYear(c, i - y)) + rest;
  return std::to_string(b) + "/" + std::to_string(c) + "/" + std::to_string(fullYear(a, 2)) + rest;
}

std::string formatSqlDateTime(double ole, int style) {
  if (!oleDateInRange(ole)) return {};
  DateTime dt = fromOleDate(ole);
  char buf[64];
  int yy = dt.year % 100;
  int h12 = dt.hour % 12 == 0 ? 12 : dt.hour % 12;
  const char* ampm = dt.hour < 12 ? "AM" : "PM";
  switch (style) {
    case 1: std::snprintf(buf, sizeof buf, "%02d/%02d/%02d", dt.month, dt.day, yy); break;
    case 101: std::snprintf(buf, sizeof buf, "%02d/%02d/%04d", dt.month, dt.day, dt.year); break;
    case 2: std::snprintf(buf, sizeof buf, "%02d.%02d.%02d", yy, dt.month, dt.day); break;
    case 102: std::snprintf(buf, sizeof buf, "%04d.%02d.%02d", dt.year, dt.month, dt.day); break;
    case 3: std::snprintf(buf, sizeof buf, "%02d/%02d/%02d", dt.day, dt.month, yy); break;
    case 103: std::snprintf(buf, sizeof buf, "%02d/%02d/%04d", dt.day, dt.month, dt.year); break;
    case 8:
    case 108: std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", dt.hour, dt.minute, dt.second); break;
    case 4: std::snprintf(buf, sizeof buf, "%02d.%02d.%02d", dt.day, dt.month, yy); break;
    case 104: std::snprintf(buf, sizeof buf, "%02d.%02d.%04d", dt.day, dt.month, dt.year); break;
    case 5: std::snprintf(buf, sizeof buf, "%02d-%02d-%02d", dt.day, dt.month, yy); break;
    case 105: std::snprintf(buf, sizeof buf, "%02d-%02d-%04d", dt.day, dt.month, dt.year); break;
    case 6: std::snprintf(buf, sizeof buf, "%02d %s %02d", dt.day, kMonths[dt.month - 1], yy); break;
    case 106: std::snprintf(buf, sizeof buf, "%02d %s %04d", dt.day, kMonths[dt.month - 1], dt.year); break;
    case 7: std::snprintf(buf, sizeof buf, "%s %02d, %02d", kMonths[dt.month - 1], dt.day, yy); break;
    case 107: std::snprintf(buf, sizeof buf, "%s %02d, %04d", kMonths[dt.month - 1], dt.day, dt.year); break;
    case 10: std::snprintf(buf, sizeof buf, "%02d-%02d-%02d", dt.month, dt.day, yy); break;
    case 110: std::snprintf(buf, sizeof buf, "%02d-%02d-%04d", dt.month, dt.day, dt.year); break;
    case 13:
    case 113:
      std::snprintf(buf, sizeof buf, "%02d %s %04d %02d:%02d:%02d:%03d", dt.day, kMonths[dt.month - 1], dt.year,
                    dt.hour, dt.minute, dt.second, dt.millisecond);
      break;
    case 22:
      std::snprintf(buf, sizeof buf, "%02d/%02d/%02d %2d:%02d:%02d %s", dt.month, dt.day, yy, h12, dt.minute,
                    dt.second, ampm);
      break;
    case 24: std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", dt.hour, dt.minute, dt.second); break;
    case 11: std::snprintf(buf, sizeof buf, "%02d/%02d/%02d", yy, dt.month, dt.day); break;
    case 111: std::snprintf(buf, sizeof buf, "%04d/%02d/%02d", dt.year, dt.month, dt.day); break;
    case 12: std::snprintf(buf, sizeof buf, "%02d%02d%02d", yy, dt.month, dt.day); break;
    case 112: std::snprintf(buf, sizeof buf, "%04d%02d%02d", dt.year, dt.month, dt.day); break;
    case 14:
    case 114:
      std::snprintf(buf, sizeof buf, "%02d:%02d:%02d:%03d", dt.hour, dt.minute, dt.second, dt.millisecond);
      break;
    case 20:
    case 120:
      std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", dt.year, dt.month, dt.day, dt.hour,
                    dt.minute, dt.second);
      break;
    case 21:
    case 121:
    case 25:
      std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", dt.year, dt.month, dt.day, dt.hour,
                    dt.minute, dt.second, dt.millisecond);
      break;
    case 23: std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", dt.year, dt.month, dt.day); break;
    case 126:
    case 127:
      // Milliseconds only when there are some.
      std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", dt.year, dt.month, dt.day, dt.hour, dt.minute,
                    dt.second);
      if (dt.millisecond) std::snprintf(buf + 19, sizeof buf - 19, ".%03d", dt.millisecond);
      break;
    case 9:
    case 109:
      std::snprintf(buf, sizeof buf, "%s %2d %04d %2d:%02d:%02d:%03d%s", kMonths[dt.month - 1], dt.day, dt.year,
                    h12, dt.minute, dt.second, dt.millisecond, ampm);
      break;
    default:
      std::snprintf(buf, sizeof buf, "%s %2d %04d %2d:%02d%s", kMonths[dt.month - 1], dt.day, dt.year, h12,
                    dt.minute, ampm);
      break;
  }
  return buf;
}

std::string formatFloatShort(double v) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.6g", v);
  return buf;
}

}  // namespace quill::tsql
