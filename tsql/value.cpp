// Values and exact decimal arithmetic on scaled 64-bit integers.

#include "tsql/value.h"

#include <cmath>
#include <cstdio>

#include "core/ole_date.h"
#include "tsql/temporal.h"

namespace quill::tsql {

double Value::toDouble() const {
  switch (kind_) {
    case Repr::Integer: return static_cast<double>(i_);
    case Repr::Decimal: return static_cast<double>(i_) / static_cast<double>(pow10i(scale_));
    case Repr::Float:
    case Repr::DateTime: return d_;
    default: return 0.0;
  }
}

std::string formatFloatFull(double v);

std::string Value::toDisplay() const {
  switch (kind_) {
    case Repr::Null: return "NULL";
    case Repr::Integer: return std::to_string(i_);
    case Repr::Decimal: return formatDecimal(i_, scale_);
    case Repr::Float: return formatFloatFull(d_);
    case Repr::Text:
    case Repr::Guid: return s_;
    case Repr::Binary: {
      static const char kHex[] = "0123456789ABCDEF";
      std::string out = "0x";
      for (unsigned char c : s_) {
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 15]);
      }
      return out;
    }
    case Repr::Temporal: return temporalDefaultText(*this);
    case Repr::DateTime: {
      if (!oleDateInRange(d_)) return "NULL";
      DateTime dt = fromOleDate(d_);
      char buf[40];
      std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", dt.year, dt.month, dt.day,
                    dt.hour, dt.minute, dt.second, dt.millisecond);
      return buf;
    }
  }
  return {};
}

bool Value::operator==(const Value& o) const {
  return kind_ == o.kind_ && scale_ == o.scale_ && temporalType_ == o.temporalType_ && offset_ == o.offset_ &&
         i_ == o.i_ && d_ == o.d_ && s_ == o.s_;
}

// Shortest text that reads back as the same double.
std::string formatFloatFull(double v) {
  char buf[40];
  for (int digits = 15; digits <= 17; ++digits) {
    std::snprintf(buf, sizeof buf, "%.*g", digits, v);
    if (std::strtod(buf, nullptr) == v) break;
  }
  return buf;
}

bool rescaleDecimal(int64_t scaled, int fromScale, int toScale, int64_t& out) {
  if (toScale == fromScale) {
    out = scaled;
    return true;
  }
  if (toScale > fromScale) {
    Int128 v = static_cast<Int128>(scaled) * pow10i(toScale - fromScale);
    if (toScale - fromScale > 18 || v > INT64_MAX || v < INT64_MIN) return false;
    out = static_cast<int64_t>(v);
    return true;
  }
  int64_t div = pow10i(fromScale - toScale);
  int64_t q = scaled / div, r = scaled % div;
  if (r * 2 >= div) ++q;
  else if (r * 2 <= -div) --q;
  out = q;
  return true;
}

bool parseDecimal(std::string_view text, int scale, int64_t& out) {
  size_t i = 0, n = text.size();
  while (i < n && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n')) ++i;
  while (n > i && (text[n - 1] == ' ' || text[n - 1] == '\t' || text[n - 1] == '\r' || text[n - 1] == '\n')) --n;
  bool negative = false;
  if (i < n && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  Int128 value = 0;
  int fracDigits = 0;
  bool any = false, dot = false, roundUp = false, extraSeen = false;
  for (; i < n; ++i) {
    char c = text[i];
    if (c == '.' && !dot) {
      dot = true;
      continue;
    }
    if (c == 'e' || c == 'E') {
      double d;
      char* end = nullptr;
      std::string s(text.substr(0, n));
      d = std::strtod(s.c_str(), &end);
      if (!any || end != s.c_str() + s.size()) return false;
      return doubleToDecimal(d, scale, out);
    }
    if (c < '0' || c > '9') return false;
    any = true;
    if (dot && fracDigits >= scale) {
      if (!extraSeen) roundUp = c >= '5';
      extraSeen = true;
      continue;
    }
    value = value * 10 + (c - '0');
    if (value > static_cast<Int128>(INT64_MAX) * 10) return false;
    if (dot) ++fracDigits;
  }
  if (!any) return false;
  for (; fracDigits < scale; ++fracDigits) value *= 10;
  if (roundUp) ++value;
  if (negative) value = -value;
  if (value > INT64_MAX || value < INT64_MIN) return false;
  out = static_cast<int64_t>(value);
  return true;
}

bool doubleToDecimal(double v, int scale, int64_t& out) {
  if (!std::isfinite(v)) return false;
  double scaled = v * static_cast<double>(pow10i(scale));
  double r = std::round(scaled);
  // Undo binary noise: 1.005 * 100 is 100.49999...; a value that prints as
  // .5 at 15 digits rounds away from zero.
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.15g", scaled);
  double printed = std::strtod(buf, nullptr);
  r = std::round(printed);
  if (r >= 9.2233720368547758e18 || r <= -9.2233720368547758e18) return false;
  out = static_cast<int64_t>(r);
  return true;
}

std::string formatDecimal(int64_t scaled, int scale) {
  bool negative = scaled < 0;
  unsigned long long mag = negative ? 0ULL - static_cast<unsigned long long>(scaled) : scaled;
  char digits[24];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + mag % 10);
    mag /= 10;
  } while (mag);
  while (n <= scale) digits[n++] = '0';
  char out[48];
  int o = 0;
  if (negative) out[o++] = '-';
  for (int i = n - 1; i >= 0; --i) {
    out[o++] = digits[i];
    if (i == scale && scale > 0) out[o++] = '.';
  }
  return std::string(out, o);
}

bool decimalFits(int64_t scaled, int precision) {
  if (precision >= 19) return true;
  int64_t limit = pow10i(precision);
  return scaled < limit && scaled > -limit;
}

}  // namespace quill::tsql
