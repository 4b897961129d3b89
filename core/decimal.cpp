#include "core/decimal.h"

#include <cmath>
#include <cstdio>

namespace quill {
namespace {

Int128 absValue(Int128 v) { return v < 0 ? -v : v; }

// The digits are collected least significant first, then reversed; for example, 120 collects 0, 2,
// 1 and returns "120".
std::string digitsOf(Int128 magnitude) {
  if (magnitude == 0) return "0";
  std::string s;
  while (magnitude > 0) {
    s.push_back(static_cast<char>('0' + static_cast<int>(magnitude % 10)));
    magnitude /= 10;
  }
  return std::string(s.rbegin(), s.rend());
}

const Int128 kLimit = pow10Int128(38);  // mantissas stay below 10^38

}  // namespace

Int128 pow10Int128(int exponent) {
  Int128 v = 1;
  for (int i = 0; i < exponent; ++i) v *= 10;
  return v;
}

std::optional<Decimal> Decimal::parse(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  if (text.empty()) return std::nullopt;
  bool negative = false;
  size_t pos = 0;
  if (text[0] == '+' || text[0] == '-') {
    negative = text[0] == '-';
    ++pos;
  }
  Int128 mantissa = 0;
  int scale = 0;
  int digitCount = 0;
  bool sawDigit = false, sawPoint = false;
  for (; pos < text.size(); ++pos) {
    char c = text[pos];
    if (c >= '0' && c <= '9') {
      sawDigit = true;
      // Zeros before the first nonzero digit do not count toward kMaxDigits, but they still raise
      // the scale after the point, so "0.005" becomes mantissa 5, scale 3.
      if (mantissa == 0 && c == '0') {
        if (sawPoint) ++scale;
        continue;  // leading zeros carry no digit
      }
      // A 39th significant digit makes parse fail rather than round.
      if (++digitCount > kMaxDigits) return std::nullopt;
      mantissa = mantissa * 10 + (c - '0');
      if (sawPoint) ++scale;
    } else if (c == '.' && !sawPoint) {
      sawPoint = true;
    } else {
      break;
    }
  }
  if (!sawDigit) return std::nullopt;
  if (pos < text.size()) {
    // Anything after the digits other than an exponent makes parse fail; for example, "12a" gives
    // nothing.
    if (text[pos] != 'e' && text[pos] != 'E') return std::nullopt;
    ++pos;
    bool expNegative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) expNegative = text[pos++] == '-';
    if (pos >= text.size()) return std::nullopt;
    int exponent = 0;
    for (; pos < text.size(); ++pos) {
      if (text[pos] < '0' || text[pos] > '9') return std::nullopt;
      exponent = exponent * 10 + (text[pos] - '0');
      // An exponent above 100 fails at once, so the int never overflows.
      if (exponent > 100) return std::nullopt;
    }
    // A positive exponent lowers the scale: "1.5e3" has mantissa 15 and scale 1 - 3 = -2.
    scale += expNegative ? exponent : -exponent;
  }
  // A negative scale is folded into the mantissa: 15 at scale -2 becomes 1500 at scale 0. Parsing
  // fails once the mantissa reaches 10^38.
  while (scale < 0) {
    mantissa *= 10;
    if (mantissa >= kLimit) return std::nullopt;
    ++scale;
  }
  // A scale above 38 is rounded to 38 fraction digits, half away from zero. For example, "1e-50"
  // has mantissa 1 at scale 50 and ends as 0 at scale 38.
  if (scale > kMaxDigits) {
    Decimal d{negative ? -mantissa : mantissa, scale};
    // Too many fraction digits: keep 38 of them.
    Int128 m = d.mantissa;
    while (d.scale > kMaxDigits) {
      Int128 rest = m % 10;
      m /= 10;
      if (rest >= 5) ++m;
      if (rest <= -5) --m;
      --d.scale;
    }
    d.mantissa = m;
    return d;
  }
  return Decimal{negative ? -mantissa : mantissa, scale};
}

std::optional<Decimal> Decimal::fromDouble(double value, int scale) {
  if (!std::isfinite(value) || scale < 0 || scale > kMaxDigits) return std::nullopt;
  // 17 significant digits reproduce the double; round that text to the scale.
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.17g", value);
  auto d = parse(buf);
  if (!d) return std::nullopt;
  // Drop the noise beyond the 15th significant digit first, as decimal text
  // of a double is usually meant (0.1 + 0.2 stays 0.3 at any scale).
  std::snprintf(buf, sizeof buf, "%.15g", value);
  // If the 15-digit text parses, it replaces the 17-digit one. For example, 0.1 + 0.2 prints as
  // 0.30000000000000004 with %.17g but as 0.3 with %.15g.
  auto shortForm = parse(buf);
  if (shortForm) d = shortForm;
  return d->rescale(scale);
}

std::string Decimal::toFixedString() const {
  std::string digits = digitsOf(absValue(mantissa));
  if (scale > 0) {
    // Leading zeros are padded so that one digit stays before the point: mantissa 5 at scale 3
    // becomes "0005", then "0.005".
    if (static_cast<int>(digits.size()) <= scale)
      digits.insert(0, static_cast<size_t>(scale - static_cast<int>(digits.size()) + 1), '0');
    digits.insert(digits.size() - static_cast<size_t>(scale), 1, '.');
  }
  if (mantissa < 0) digits.insert(0, 1, '-');
  return digits;
}

std::string Decimal::toString() const {
  std::string s = toFixedString();
  if (s.find('.') != std::string::npos) {
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
  }
  if (s == "-0") s = "0";
  return s;
}

double Decimal::toDouble() const {
  // Through text, so that the nearest double is found.
  return std::strtod(toFixedString().c_str(), nullptr);
}

std::optional<Decimal> Decimal::rescale(int newScale) const {
  if (newScale < 0 || newScale > kMaxDigits) return std::nullopt;
  Int128 m = mantissa;
  int s = scale;
  while (s < newScale) {
    // The check runs before each multiply, so the mantissa never reaches 10^38.
    if (absValue(m) >= kLimit / 10) return std::nullopt;
    m *= 10;
    ++s;
  }
  while (s > newScale) {
    // Int128 division truncates toward zero, so rest has m's sign and rounding moves away from
    // zero. For example, 25 at scale 1 becomes 3 at scale 0, and -25 becomes -3.
    Int128 rest = m % 10;
    m /= 10;
    if (rest >= 5) ++m;
    if (rest <= -5) --m;
    --s;
  }
  return Decimal{m, s};
}

int Decimal::digits() const { return static_cast<int>(digitsOf(absValue(mantissa)).size()); }

bool Decimal::operator==(const Decimal& other) const {
  // 1.50 and 1.5 both become 150 at scale 2. If rescaling overflows, the canonical texts decide
  // instead.
  int common = scale > other.scale ? scale : other.scale;
  auto a = rescale(common), b = other.rescale(common);
  if (a && b) return a->mantissa == b->mantissa;
  return toString() == other.toString();
}

bool Decimal::operator<(const Decimal& other) const {
  int common = scale > other.scale ? scale : other.scale;
  auto a = rescale(common), b = other.rescale(common);
  if (a && b) return a->mantissa < b->mantissa;
  // When rescaling overflows, the order comes from the two doubles, which can lose digits.
  return toDouble() < other.toDouble();
}

}  // namespace quill
