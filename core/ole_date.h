#pragma once
// OLE Automation dates: days since 1899-12-30 as a double, the fraction the
// time of day, local time without zone. For negative values the fraction
// still counts forward from midnight (-1.25 is 1899-12-29 06:00).
// Also the process-wide text formats: "yyyy-mm-dd" and "hh:nn:ss".

#include <optional>
#include <string>
#include <string_view>

namespace quill {

struct DateTime {
  int year = 1899;
  int month = 12;
  int day = 30;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millisecond = 0;

  bool operator==(const DateTime&) const = default;
  bool hasTime() const { return hour || minute || second || millisecond; }
};

inline constexpr double kOleDateMin = -657434.0;   // 0100-01-01
inline constexpr double kOleDateMax = 2958465.99999999;  // 9999-12-31 23:59:59.999

bool isValidDate(int year, int month, int day);
// Days from 1899-12-30 to the given civil date (proleptic Gregorian).
long long oleDayNumber(int year, int month, int day);

double toOleDate(const DateTime& dt);
// Rounds to the millisecond. Precondition: the value lies in the OLE range.
DateTime fromOleDate(double ole);
bool oleDateInRange(double ole);

// The current local date and time.
DateTime nowLocal();
double nowOle();

std::string formatDate(const DateTime& dt);          // yyyy-mm-dd
std::string formatTime(const DateTime& dt);          // hh:nn:ss
std::string formatDateTime(const DateTime& dt);      // yyyy-mm-dd hh:nn:ss
std::string formatCompactDate(const DateTime& dt);   // yyyymmdd
// The form of a date converted to text: the date alone at midnight, the time
// alone on day zero, otherwise both.
std::string formatOleDateText(double ole);

// Reads "yyyy-mm-dd", "yyyy/mm/dd" or "yyyy.mm.dd" (one-digit month and day
// allowed), optionally followed by a blank or "T" and "hh:nn[:ss[.zzz]]", or
// a time alone (which lies on day zero). Surrounding blanks are ignored.
std::optional<DateTime> parseDateTime(std::string_view text);

}  // namespace quill
