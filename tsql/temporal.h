#pragma once
// The date and time types of 100-nanosecond resolution: date, time(n),
// datetime2(n) and datetimeoffset(n). A value is a count of ticks (100 ns)
// since 0001-01-01 00:00 (a time lies on that day); a datetimeoffset also
// has its offset in minutes and its ticks are the local time.
//
// In SQLite date, time and datetime2 are INTEGER ticks, so that compare,
// sort, MIN/MAX and indexes work unchanged. A datetimeoffset is TEXT: the
// UTC ticks in 19 digits, then the offset ("0638412345678901234+0480"),
// which sorts by the instant.

#include <cstdint>
#include <string>
#include <string_view>

#include "tsql/types.h"
#include "tsql/value.h"

namespace quill::tsql {

inline constexpr int64_t kTicksPerSecond = 10'000'000;
inline constexpr int64_t kTicksPerDay = 86'400 * kTicksPerSecond;
inline constexpr int64_t kMaxTemporalDays = 3'652'059;  // 9999-12-31
inline constexpr int kMaxOffsetMinutes = 14 * 60;

bool isTemporalType(SqlType t);

// Days since 0001-01-01 of a civil date (proleptic Gregorian) and back.
int64_t daysFromCivil(int year, int month, int day);
void civilFromDays(int64_t days, int& year, int& month, int& day);

struct TemporalParts {
  int year = 1, month = 1, day = 1, hour = 0, minute = 0, second = 0;
  int64_t fraction = 0;  // ticks within the second
};
TemporalParts splitTicks(int64_t ticks);
int64_t joinTicks(const TemporalParts& p);

// Ticks rounded half up to `scale` fractional digits of a second.
int64_t roundToScale(int64_t ticks, int scale);

// A value of type t (date, time, datetime2, datetimeoffset) from ticks.
Value makeTemporal(const TypeInfo& t, int64_t ticks, int offsetMinutes = 0);

// The value as an OLE date (days since 1899-12-30, local time; a time lies
// on day zero), to the 100 ns the double holds. No range check.
double temporalOleDate(const Value& v);

// SQLite's form of a value and back (see above).
std::string encodeOffsetValue(const Value& v);
Value decodeOffsetValue(std::string_view stored, int scale);
// A stored value of a temporal column: INTEGER ticks or the TEXT form.
Value temporalFromStored(const TypeInfo& t, int64_t integer, std::string_view text, bool isText);

// The canonical text of a value (CAST's form, what sqlcmd shows):
// "2024-01-31", "10:30:00.1234567", "2024-01-31 10:30:00.123",
// "2024-01-31 10:30:00.1234567 +08:00"; fractions at the value's scale.
std::string temporalDefaultText(const Value& v);
// Reads "yyyy-mm-dd", "yyyymmdd", each with an optional "T" or blank and a
// time "hh:mm[:ss[.fffffff]]" [AM|PM], a time alone, and an offset
// "+hh:mm", "-hh:mm" or "Z". false when the text has another form.
struct ParsedTemporal {
  TemporalParts parts;
  bool hasDate = false, hasTime = false, hasOffset = false;
  int offset = 0;
};
bool parseIsoTemporal(std::string_view text, ParsedTemporal& out);

// "+hh:mm" offsets as SWITCHOFFSET and TODATETIMEOFFSET take them; false
// when the text is none or out of -14:00..+14:00.
bool parseOffset(std::string_view text, int& minutes);

}  // namespace quill::tsql
