// .NET number and date format strings for FORMAT.

#include "tsql/common/net_format.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <strings.h>

#include <vector>

namespace quill::tsql {

struct Culture {
  const char* name;
  // Date patterns of the standard formats d, D, t, T, M, Y.
  const char* shortDate;
  const char* longDate;
  const char* shortTime;
  const char* longTime;
  const char* monthDay;
  const char* yearMonth;
  const char* am;
  const char* pm;
  const char* const* months;
  const char* const* shortMonths;
  const char* const* days;
  const char* const* shortDays;
  // Number patterns: "n" stands for the number, "$" for the symbol.
  const char* currency;
  const char* currencyPositive;
  const char* currencyNegative;
  const char* percentPositive;
  const char* percentNegative;
};

namespace {

const char* const kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                               "July",    "August",   "September", "October", "November", "December"};
const char* const kShortMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const kDays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
const char* const kShortDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kZhMonths[] = {"一月", "二月", "三月", "四月",   "五月",   "六月",
                                 "七月", "八月", "九月", "十月", "十一月", "十二月"};
const char* const kZhShortMonths[] = {"1月", "2月", "3月", "4月", "5月", "6月", "7月", "8月", "9月", "10月", "11月", "12月"};
const char* const kZhDays[] = {"星期日", "星期一", "星期二", "星期三", "星期四", "星期五", "星期六"};
const char* const kZhShortDays[] = {"周日", "周一", "周二", "周三", "周四", "周五", "周六"};

const Culture kCultures[] = {
    {"", "MM/dd/yyyy", "dddd, dd MMMM yyyy", "HH:mm", "HH:mm:ss", "MMMM dd", "yyyy MMMM", "AM", "PM", kMonths,
     kShortMonths, kDays, kShortDays, "\xC2\xA4", "$n", "($n)", "n %", "-n %"},
    {"en-us", "M/d/yyyy", "dddd, MMMM d, yyyy", "h:mm tt", "h:mm:ss tt", "MMMM dd", "MMMM, yyyy", "AM", "PM", kMonths,
     kShortMonths, kDays, kShortDays, "$", "$n", "($n)", "n %", "-n %"},
    {"zh-cn", "yyyy/M/d", "yyyy'年'M'月'd'日'", "H:mm", "H:mm:ss", "M'月'd'日'", "yyyy'年'M'月'", "上午", "下午",
     kZhMonths, kZhShortMonths, kZhDays, kZhShortDays, "\xC2\xA5", "$n", "$-n", "n%", "-n%"},
};

// ---- numbers ----

// The digits rounded half away from zero to `decimals` places.
FormatNumber roundTo(FormatNumber n, int decimals) {
  if (n.scale <= decimals) {
    n.digits.append(static_cast<size_t>(decimals - n.scale), '0');
    n.scale = decimals;
    return n;
  }
  int drop = n.scale - decimals;
  if (drop > static_cast<int>(n.digits.size())) {
    n.digits = "0";
    n.scale = decimals;
    n.digits.append(static_cast<size_t>(decimals), '0');
    return n;
  }
  bool up = n.digits[n.digits.size() - static_cast<size_t>(drop)] >= '5';
  n.digits.resize(n.digits.size() - static_cast<size_t>(drop));
  if (n.digits.empty()) n.digits = "0";
  if (up) {
    int i = static_cast<int>(n.digits.size()) - 1;
    for (; i >= 0 && n.digits[static_cast<size_t>(i)] == '9'; --i) n.digits[static_cast<size_t>(i)] = '0';
    if (i < 0) n.digits.insert(n.digits.begin(), '1');
    else ++n.digits[static_cast<size_t>(i)];
  }
  n.scale = decimals;
  return n;
}

// Integer and fraction digits of a number at its scale; the integer part
// without leading zeros ("" for zero).
void split(const FormatNumber& n, std::string& whole, std::string& fraction) {
  std::string d = n.digits;
  if (static_cast<int>(d.size()) <= n.scale) d.insert(0, static_cast<size_t>(n.scale + 1) - d.size(), '0');
  whole = d.substr(0, d.size() - static_cast<size_t>(n.scale));
  fraction = d.substr(d.size() - static_cast<size_t>(n.scale));
  size_t nz = whole.find_first_not_of('0');
  whole = nz == std::string::npos ? "" : whole.substr(nz);
}

bool isZero(const FormatNumber& n) { return n.digits.find_first_not_of('0') == std::string::npos; }

std::string grouped(const std::string& whole) {
  std::string out;
  for (size_t i = 0; i < whole.size(); ++i) {
    if (i && (whole.size() - i) % 3 == 0) out.push_back(',');
    out.push_back(whole[i]);
  }
  return out;
}

std::string fixed(const FormatNumber& n, int decimals, bool group) {
  FormatNumber r = roundTo(n, decimals);
  std::string whole, fraction;
  split(r, whole, fraction);
  if (whole.empty()) whole = "0";
  std::string out = group ? grouped(whole) : whole;
  if (decimals > 0) out.append(".").append(fraction);
  return out;
}

std::string applyPattern(const char* pattern, const std::string& number, const char* symbol) {
  std::string out;
  for (const char* p = pattern; *p; ++p) {
    if (*p == 'n') out += number;
    else if (*p == '$') out += symbol;
    else out.push_back(*p);
  }
  return out;
}

std::optional<std::string> standardNumber(const FormatNumber& n, char kind, int precision, const Culture& c) {
  bool negative = n.negative;
  switch (kind) {
    case 'N':
    case 'F': {
      FormatNumber r = roundTo(n, precision < 0 ? 2 : precision);
      std::string s = fixed(r, r.scale, kind == 'N');
      return (negative && !isZero(r) ? "-" : "") + s;
    }
    case 'C': {
      FormatNumber r = roundTo(n, precision < 0 ? 2 : precision);
      std::string s = fixed(r, r.scale, true);
      return applyPattern(negative && !isZero(r) ? c.currencyNegative : c.currencyPositive, s, c.currency);
    }
    case 'P': {
      FormatNumber p = n;
      p.scale -= 2;
      if (p.scale < 0) {
        p.digits.append(static_cast<size_t>(-p.scale), '0');
        p.scale = 0;
      }
      FormatNumber r = roundTo(p, precision < 0 ? 2 : precision);
      std::string s = fixed(r, r.scale, true);
      return applyPattern(negative && !isZero(r) ? c.percentNegative : c.percentPositive, s, "");
    }
    case 'D': {
      if (!n.integral) return std::nullopt;
      std::string whole, fraction;
      split(n, whole, fraction);
      if (whole.empty()) whole = "0";
      if (precision > static_cast<int>(whole.size())) whole.insert(0, static_cast<size_t>(precision) - whole.size(), '0');
      return (negative ? "-" : "") + whole;
    }
    case 'X': {
      if (!n.integral) return std::nullopt;
      uint64_t v = std::stoull(n.digits);
      if (negative) v = 0 - v;
      if (n.bits < 64) v &= (uint64_t{1} << n.bits) - 1;
      char buf[24];
      std::snprintf(buf, sizeof buf, "%llX", static_cast<unsigned long long>(v));
      std::string s = buf;
      if (precision > static_cast<int>(s.size())) s.insert(0, static_cast<size_t>(precision) - s.size(), '0');
      return s;
    }
    case 'G': {
      if (precision > 0) return std::nullopt;
      std::string whole, fraction;
      split(n, whole, fraction);
      if (whole.empty()) whole = "0";
      std::string s = (negative && !isZero(n) ? "-" : "") + whole;
      if (!fraction.empty()) s.append(".").append(fraction);
      return s;
    }
    default: return std::nullopt;
  }
}

// The last index of the quoted text or escaped character that starts at
// f[i] (past the end when a quote is not closed); i when none starts there.
size_t literalEnd(std::string_view f, size_t i) {
  char ch = f[i];
  if (ch == '\'' || ch == '"') {
    size_t end = f.find(ch, i + 1);
    return end == std::string_view::npos ? f.size() : end;
  }
  return ch == '\\' ? i + 1 : i;
}

// A custom format section such as "#,0.00" or "0.0#%" or "'¥'#,##0".
std::string customNumber(FormatNumber n, std::string_view f, bool sign) {
  int decimals = 0, requiredDecimals = 0, minWhole = 0;
  bool group = false, percent = false, seenDot = false, seenDigit = false;
  for (size_t i = 0; i < f.size(); ++i) {
    if (size_t end = literalEnd(f, i); end != i) {
      i = end;
      continue;
    }
    char ch = f[i];
    if (ch == '.') {
      seenDot = true;
    } else if (ch == '0' || ch == '#') {
      if (seenDot) {
        ++decimals;
        if (ch == '0') requiredDecimals = decimals;
      } else {
        if (ch == '0' || minWhole > 0) ++minWhole;
        seenDigit = true;
      }
    } else if (ch == ',' && !seenDot && seenDigit) {
      group = true;
    } else if (ch == '%') {
      percent = true;
    }
  }
  if (percent) {
    n.scale -= 2;
    if (n.scale < 0) {
      n.digits.append(static_cast<size_t>(-n.scale), '0');
      n.scale = 0;
    }
  }
  FormatNumber r = roundTo(n, decimals);
  std::string whole, fraction;
  split(r, whole, fraction);
  if (static_cast<int>(whole.size()) < minWhole) whole.insert(0, static_cast<size_t>(minWhole) - whole.size(), '0');
  while (static_cast<int>(fraction.size()) > requiredDecimals && fraction.back() == '0') fraction.pop_back();
  std::string wholeText = group ? grouped(whole) : whole;
  std::string out;
  if (sign && n.negative && !isZero(r)) out.push_back('-');
  bool wholeDone = false, dotDone = false;
  size_t fractionAt = 0;
  for (size_t i = 0; i < f.size(); ++i) {
    char ch = f[i];
    if (ch == '\'' || ch == '"') {
      size_t end = f.find(ch, i + 1);
      if (end == std::string_view::npos) end = f.size();
      out.append(f.substr(i + 1, end - i - 1));
      i = end;
    } else if (ch == '\\') {
      if (i + 1 < f.size()) out.push_back(f[++i]);
    } else if ((ch == '0' || ch == '#') && !dotDone) {
      if (!wholeDone) out += wholeText;
      wholeDone = true;
    } else if (ch == ',' && !dotDone) {
      // grouping: placed with the digits
    } else if (ch == '.') {
      if (!wholeDone) out += wholeText, wholeDone = true;
      dotDone = true;
      if (!fraction.empty()) out.push_back('.');
    } else if ((ch == '0' || ch == '#') && dotDone) {
      if (fractionAt < fraction.size()) out.push_back(fraction[fractionAt++]);
    } else {
      out.push_back(ch);
    }
  }
  return out;
}

// Splits a custom format at its unquoted ';'.
std::vector<std::string_view> sections(std::string_view f) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (size_t i = 0; i < f.size(); ++i) {
    if (size_t end = literalEnd(f, i); end != i) {
      i = end;
      continue;
    }
    if (f[i] == ';') {
      out.push_back(f.substr(start, i - start));
      start = i + 1;
    }
  }
  out.push_back(f.substr(start));
  return out;
}

// ---- dates ----

std::string padded(int64_t v, int width) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%0*lld", width, static_cast<long long>(v));
  return buf;
}

// Length of the run of ch starting at i.
size_t runOf(std::string_view f, size_t i) {
  size_t n = 1;
  while (i + n < f.size() && f[i + n] == f[i]) ++n;
  return n;
}

std::optional<std::string> customDate(const FormatDate& d, std::string_view f, const Culture& c) {
  std::string out;
  for (size_t i = 0; i < f.size();) {
    char ch = f[i];
    size_t n = runOf(f, i);
    int hour12 = d.hour % 12 == 0 ? 12 : d.hour % 12;
    switch (ch) {
      case 'y':
        out += n == 1 ? std::to_string(d.year % 100) : n == 2 ? padded(d.year % 100, 2) : padded(d.year, static_cast<int>(n));
        break;
      case 'M':
        out += n == 1 ? std::to_string(d.month) : n == 2 ? padded(d.month, 2) : n == 3 ? c.shortMonths[d.month - 1] : c.months[d.month - 1];
        break;
      case 'd':
        out += n == 1 ? std::to_string(d.day) : n == 2 ? padded(d.day, 2) : n == 3 ? c.shortDays[d.dayOfWeek] : c.days[d.dayOfWeek];
        break;
      case 'H': out += n == 1 ? std::to_string(d.hour) : padded(d.hour, 2); break;
      case 'h': out += n == 1 ? std::to_string(hour12) : padded(hour12, 2); break;
      case 'm': out += n == 1 ? std::to_string(d.minute) : padded(d.minute, 2); break;
      case 's': out += n == 1 ? std::to_string(d.second) : padded(d.second, 2); break;
      case 'f':
      case 'F': {
        if (n > 7) return std::nullopt;
        std::string digits = padded(d.fraction, 7).substr(0, n);
        if (ch == 'F') {
          while (!digits.empty() && digits.back() == '0') digits.pop_back();
          if (digits.empty() && !out.empty() && out.back() == '.') out.pop_back();
        }
        out += digits;
        break;
      }
      case 't': {
        std::string marker = d.hour < 12 ? c.am : c.pm;
        out += n == 1 ? marker.substr(0, marker[0] & 0x80 ? marker.size() : 1) : marker;
        break;
      }
      case 'z':
      case 'K': {
        if (ch == 'K' && !d.hasOffset) break;
        int a = d.offset < 0 ? -d.offset : d.offset;
        std::string s(1, d.offset < 0 ? '-' : '+');
        if (ch == 'K' || n >= 3) s += padded(a / 60, 2) + ":" + padded(a % 60, 2);
        else s += n == 1 ? std::to_string(a / 60) : padded(a / 60, 2);
        out += s;
        if (ch == 'K') n = 1;
        break;
      }
      case '\'':
      case '"': {
        size_t end = f.find(ch, i + 1);
        if (end == std::string_view::npos) return std::nullopt;
        out.append(f.substr(i + 1, end - i - 1));
        n = end - i + 1;
        break;
      }
      case '\\':
        if (i + 1 >= f.size()) return std::nullopt;
        out.push_back(f[i + 1]);
        n = 2;
        break;
      case '%': n = 1; break;  // "%d": a one-letter custom format
      default: out.append(f.substr(i, n)); break;
    }
    i += n;
  }
  return out;
}

}  // namespace

const Culture* findCulture(std::string_view name) {
  for (const Culture& c : kCultures)
    if (name.size() == std::char_traits<char>::length(c.name) && strncasecmp(name.data(), c.name, name.size()) == 0)
      return &c;
  return nullptr;
}

FormatNumber formatNumberOf(int64_t v, int bits) {
  FormatNumber n;
  n.negative = v < 0;
  uint64_t m = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  n.digits = std::to_string(m);
  n.integral = true;
  n.bits = bits;
  return n;
}

FormatNumber formatNumberOf(int64_t scaled, int scale, bool) {
  FormatNumber n = formatNumberOf(scaled, 64);
  n.integral = false;
  n.scale = scale;
  return n;
}

FormatNumber formatNumberOf(double v) {
  // Fifteen significant digits, as .NET formats a double.
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.14e", v);
  FormatNumber n;
  std::string s = buf;
  n.negative = s[0] == '-';
  if (n.negative) s.erase(0, 1);
  size_t e = s.find('e');
  int exponent = std::stoi(s.substr(e + 1));
  std::string mantissa = s.substr(0, 1) + s.substr(2, e - 2);
  while (mantissa.size() > 1 && mantissa.back() == '0') mantissa.pop_back();
  // mantissa = d.ddd * 10^exponent
  int scale = static_cast<int>(mantissa.size()) - 1 - exponent;
  if (scale < 0) {
    mantissa.append(static_cast<size_t>(-scale), '0');
    scale = 0;
  }
  n.digits = mantissa;
  n.scale = scale;
  return n;
}

std::optional<std::string> formatNumber(const FormatNumber& n, std::string_view format, const Culture& culture) {
  if (format.empty()) return std::nullopt;
  char kind = static_cast<char>(std::toupper(static_cast<unsigned char>(format[0])));
  bool standard = std::isalpha(static_cast<unsigned char>(format[0])) && format.size() <= 3;
  for (size_t i = 1; standard && i < format.size(); ++i)
    if (!std::isdigit(static_cast<unsigned char>(format[i]))) standard = false;
  if (standard) {
    int precision = format.size() > 1 ? std::stoi(std::string(format.substr(1))) : -1;
    return standardNumber(n, kind, precision, culture);
  }
  std::vector<std::string_view> parts = sections(format);
  if (n.negative && !isZero(n) && parts.size() >= 2 && !parts[1].empty()) return customNumber(n, parts[1], false);
  if (isZero(n) && parts.size() >= 3 && !parts[2].empty()) return customNumber(n, parts[2], false);
  return customNumber(n, parts[0], true);
}

std::optional<std::string> formatDate(const FormatDate& d, std::string_view format, const Culture& c) {
  if (format.empty()) return std::nullopt;
  if (format.size() == 1) {
    switch (format[0]) {
      case 'd': return customDate(d, c.shortDate, c);
      case 'D': return customDate(d, c.longDate, c);
      case 't': return customDate(d, c.shortTime, c);
      case 'T': return customDate(d, c.longTime, c);
      case 'f': return customDate(d, std::string(c.longDate) + " " + c.shortTime, c);
      case 'F': return customDate(d, std::string(c.longDate) + " " + c.longTime, c);
      case 'g': return customDate(d, std::string(c.shortDate) + " " + c.shortTime, c);
      case 'G': return customDate(d, std::string(c.shortDate) + " " + c.longTime, c);
      case 'M':
      case 'm': return customDate(d, c.monthDay, c);
      case 'Y':
      case 'y': return customDate(d, c.yearMonth, c);
      case 's': return customDate(d, "yyyy'-'MM'-'dd'T'HH':'mm':'ss", c);
      case 'u': return customDate(d, "yyyy'-'MM'-'dd HH':'mm':'ss'Z'", c);
      case 'o':
      case 'O': return customDate(d, "yyyy'-'MM'-'dd'T'HH':'mm':'ss'.'fffffffK", c);
      default: return std::nullopt;
    }
  }
  return customDate(d, format, c);
}

}  // namespace quill::tsql
