#include "core/ole_date.h"

#include <cmath>
#include <cstdio>
#include <ctime>

namespace quill {
namespace {

// Howard Hinnant's days_from_civil: days since 1970-01-01.
long long daysFromCivil(long long y, unsigned m, unsigned d) {
  y -= m <= 2;
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long long>(doe) - 719468;
}

void civilFromDays(long long z, int& year, int& month, int& day) {
  z += 719468;
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long long y = static_cast<long long>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(y + (month <= 2));
}

const long long kOleEpoch = daysFromCivil(1899, 12, 30);
constexpr long long kMsPerDay = 86400000;

bool readInt(std::string_view s, size_t& pos, int minDigits, int maxDigits, int& out) {
  int digits = 0;
  int value = 0;
  while (pos < s.size() && digits < maxDigits && s[pos] >= '0' && s[pos] <= '9') {
    value = value * 10 + (s[pos] - '0');
    ++pos;
    ++digits;
  }
  if (digits < minDigits) return false;
  out = value;
  return true;
}

bool readTime(std::string_view s, size_t& pos, DateTime& dt) {
  if (!readInt(s, pos, 1, 2, dt.hour)) return false;
  if (pos >= s.size() || s[pos] != ':') return false;
  ++pos;
  if (!readInt(s, pos, 1, 2, dt.minute)) return false;
  if (pos < s.size() && s[pos] == ':') {
    ++pos;
    if (!readInt(s, pos, 1, 2, dt.second)) return false;
    if (pos < s.size() && s[pos] == '.') {
      ++pos;
      size_t start = pos;
      int frac = 0;
      if (!readInt(s, pos, 1, 3, frac)) return false;
      for (size_t n = pos - start; n < 3; ++n) frac *= 10;
      while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') ++pos;  // beyond ms
      dt.millisecond = frac;
    }
  }
  return dt.hour < 24 && dt.minute < 60 && dt.second < 60;
}

}  // namespace

bool isValidDate(int year, int month, int day) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) return false;
  int limit = kDays[month - 1];
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (month == 2 && leap) limit = 29;
  return day <= limit;
}

long long oleDayNumber(int year, int month, int day) {
  return daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) - kOleEpoch;
}

double toOleDate(const DateTime& dt) {
  double days = static_cast<double>(oleDayNumber(dt.year, dt.month, dt.day));
  double frac = (dt.hour * 3600000.0 + dt.minute * 60000.0 + dt.second * 1000.0 + dt.millisecond) /
                static_cast<double>(kMsPerDay);
  return days >= 0 ? days + frac : days - frac;
}

bool oleDateInRange(double ole) {
  return std::isfinite(ole) && ole >= kOleDateMin - 0.99999999 && ole <= kOleDateMax;
}

DateTime fromOleDate(double ole) {
  double whole = std::trunc(ole);
  long long days = static_cast<long long>(whole);
  long long ms = std::llround(std::fabs(ole - whole) * kMsPerDay);
  if (ms >= kMsPerDay) {
    ms -= kMsPerDay;
    days += 1;
  }
  DateTime dt;
  civilFromDays(days + kOleEpoch, dt.year, dt.month, dt.day);
  dt.hour = static_cast<int>(ms / 3600000);
  dt.minute = static_cast<int>(ms / 60000 % 60);
  dt.second = static_cast<int>(ms / 1000 % 60);
  dt.millisecond = static_cast<int>(ms % 1000);
  return dt;
}

DateTime nowLocal() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  tm local{};
  localtime_r(&ts.tv_sec, &local);
  DateTime dt;
  dt.year = local.tm_year + 1900;
  dt.month = local.tm_mon + 1;
  dt.day = local.tm_mday;
  dt.hour = local.tm_hour;
  dt.minute = local.tm_min;
  dt.second = local.tm_sec > 59 ? 59 : local.tm_sec;
  dt.millisecond = static_cast<int>(ts.tv_nsec / 1000000);
  return dt;
}

double nowOle() { return toOleDate(nowLocal()); }

std::string formatDate(const DateTime& dt) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", dt.year, dt.month, dt.day);
  return buf;
}

std::string formatTime(const DateTime& dt) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", dt.hour, dt.minute, dt.second);
  return buf;
}

std::string formatDateTime(const DateTime& dt) { return formatDate(dt) + " " + formatTime(dt); }

std::string formatCompactDate(const DateTime& dt) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d%02d%02d", dt.year, dt.month, dt.day);
  return buf;
}

std::string formatOleDateText(double ole) {
  DateTime dt = fromOleDate(ole);
  bool dayZero = dt.year == 1899 && dt.month == 12 && dt.day == 30;
  if (dayZero && dt.hasTime()) return formatTime(dt);
  if (!dt.hasTime()) return formatDate(dt);
  return formatDateTime(dt);
}

std::optional<DateTime> parseDateTime(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  if (text.empty()) return std::nullopt;
  DateTime dt;
  size_t pos = 0;
  // A time alone: digits then ':' within the first three characters.
  size_t colon = text.find(':');
  if (colon != std::string_view::npos && colon <= 2) {
    if (!readTime(text, pos, dt) || pos != text.size()) return std::nullopt;
    return dt;
  }
  if (!readInt(text, pos, 4, 4, dt.year)) return std::nullopt;
  if (pos >= text.size()) return std::nullopt;
  char sep = text[pos];
  if (sep != '-' && sep != '/' && sep != '.') return std::nullopt;
  ++pos;
  if (!readInt(text, pos, 1, 2, dt.month)) return std::nullopt;
  if (pos >= text.size() || text[pos] != sep) return std::nullopt;
  ++pos;
  if (!readInt(text, pos, 1, 2, dt.day)) return std::nullopt;
  if (!isValidDate(dt.year, dt.month, dt.day)) return std::nullopt;
  if (pos == text.size()) return dt;
  if (text[pos] != ' ' && text[pos] != 'T') return std::nullopt;
  while (pos < text.size() && (text[pos] == ' ' || text[pos] == 'T')) ++pos;
  if (!readTime(text, pos, dt) || pos != text.size()) return std::nullopt;
  return dt;
}

}  // namespace quill
