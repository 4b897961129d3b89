#pragma once
// An exact decimal number: a 128-bit integer mantissa and a scale (digits
// after the point), as SQL decimal/numeric/money columns hold it. At most 38
// significant digits.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quill {

__extension__ typedef __int128 Int128;

struct Decimal {
  Int128 mantissa = 0;
  int scale = 0;  // 0..38

  static constexpr int kMaxDigits = 38;

  // "-12.3400", "+5", ".5", "1e3" (an exponent is folded into the scale).
  static std::optional<Decimal> parse(std::string_view text);
  // Rounds half away from zero to the given scale. Nothing when out of range.
  static std::optional<Decimal> fromDouble(double value, int scale);
  static Decimal fromInt(int64_t value) { return Decimal{value, 0}; }

  // Plain decimal text with ".", no exponent, trailing fraction zeros dropped.
  std::string toString() const;
  // Plain decimal text with exactly `scale` fraction digits.
  std::string toFixedString() const;
  double toDouble() const;
  // Rounds half away from zero when the scale shrinks. Nothing on overflow.
  std::optional<Decimal> rescale(int newScale) const;
  // Number of significant integer + fraction digits of the mantissa.
  int digits() const;

  // Compares values, not representations (1.50 == 1.5).
  bool operator==(const Decimal& other) const;
  bool operator<(const Decimal& other) const;
};

Int128 pow10Int128(int exponent);  // 0..38

}  // namespace quill
