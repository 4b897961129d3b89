#pragma once
// The .NET format strings of FORMAT(value, format [, culture]): standard
// and custom ones for numbers and for dates and times, in the cultures the
// engine knows (invariant "", en-US, zh-CN). A format .NET would reject
// gives nullopt (FORMAT returns NULL then).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quill::tsql {

struct Culture;
// The culture of a name (case-insensitive; "" is the invariant culture);
// null when the engine does not know it.
const Culture* findCulture(std::string_view name);

// An exact number: digits * 10^-scale, with its sign. `integral` marks the
// integer types, which alone take the D and X formats.
struct FormatNumber {
  bool negative = false;
  std::string digits;  // no sign, at least one digit
  int scale = 0;
  bool integral = false;
  int bits = 64;  // of an integer type, for X
};
FormatNumber formatNumberOf(int64_t v, int bits);
FormatNumber formatNumberOf(int64_t scaled, int scale, bool);
FormatNumber formatNumberOf(double v);

std::optional<std::string> formatNumber(const FormatNumber& n, std::string_view format, const Culture& culture);

struct FormatDate {
  int year = 1, month = 1, day = 1, hour = 0, minute = 0, second = 0;
  int64_t fraction = 0;  // 100 ns ticks within the second
  int dayOfWeek = 1;     // 0 = Sunday
  bool hasOffset = false;
  int offset = 0;        // minutes
};
std::optional<std::string> formatDate(const FormatDate& d, std::string_view format, const Culture& culture);

}  // namespace quill::tsql
