#pragma once
// A T-SQL value as the engine hands it to callers and takes it from them:
// NULL, an integer (tinyint..bigint, bit), a float, an exact decimal (a
// scaled 64-bit integer with its scale), text (UTF-8), binary, a datetime (an
// OLE date: days since 1899-12-30 local time, the fraction the time of day)
// a uniqueidentifier (canonical upper-case text) or a date/time of 100 ns
// ticks (temporal.h). A Value does not carry a
// declared type: the column or parameter it belongs to does (TypeInfo).

#include <cstdint>
#include <string>
#include <string_view>

#include "tsql/types.h"

namespace quill::tsql {

class Value {
 public:
  Value() = default;  // NULL
  static Value integer(int64_t v) { return Value(Repr::Integer, v, 0.0, 0, {}); }
  static Value floating(double v) { return Value(Repr::Float, 0, v, 0, {}); }
  // The exact number scaled / 10^scale.
  static Value decimal(int64_t scaled, int scale) {
    return Value(Repr::Decimal, scaled, 0.0, static_cast<uint8_t>(scale), {});
  }
  static Value text(std::string v) { return Value(Repr::Text, 0, 0.0, 0, std::move(v)); }
  static Value binary(std::string bytes) { return Value(Repr::Binary, 0, 0.0, 0, std::move(bytes)); }
  static Value dateTime(double oleDate) { return Value(Repr::DateTime, 0, oleDate, 0, {}); }
  static Value guid(std::string canonical) { return Value(Repr::Guid, 0, 0.0, 0, std::move(canonical)); }
  // date, time, datetime2 or datetimeoffset: ticks of 100 ns since
  // 0001-01-01 (local time), `scale` fractional digits, the offset in
  // minutes (datetimeoffset). See temporal.h.
  static Value temporal(SqlType type, int64_t ticks, int scale, int offsetMinutes = 0) {
    Value v(Repr::Temporal, ticks, 0.0, static_cast<uint8_t>(scale), {});
    v.temporalType_ = type;
    v.offset_ = static_cast<int16_t>(offsetMinutes);
    return v;
  }

  Repr kind() const { return kind_; }
  bool isNull() const { return kind_ == Repr::Null; }
  int64_t asInteger() const { return i_; }         // Integer; Decimal: the scaled value
  int scale() const { return scale_; }             // Decimal, Temporal
  SqlType temporalType() const { return temporalType_; }  // Temporal
  int offset() const { return offset_; }           // Temporal: minutes east of UTC
  double asDouble() const { return d_; }           // Float, DateTime
  const std::string& asString() const { return s_; }  // Text, Binary (bytes), Guid

  // The value as a double (NULL gives 0).
  double toDouble() const;
  // The text sqlcmd would print (NULL as "NULL", datetime as
  // "yyyy-mm-dd hh:mi:ss.mmm", binary as 0x..., decimals at their scale).
  std::string toDisplay() const;
  // Same kind and value (NULL equals NULL here).
  bool operator==(const Value& other) const;

 private:
  Value(Repr kind, int64_t i, double d, uint8_t scale, std::string s)
      : kind_(kind), scale_(scale), i_(i), d_(d), s_(std::move(s)) {}

  Repr kind_ = Repr::Null;
  uint8_t scale_ = 0;
  SqlType temporalType_ = SqlType::Unknown;
  int16_t offset_ = 0;
  int64_t i_ = 0;
  double d_ = 0.0;
  std::string s_;
};

// Exact decimal helpers on scaled 64-bit integers. Rounding is half away
// from zero, as SQL Server rounds on conversion. false on overflow.
bool rescaleDecimal(int64_t scaled, int fromScale, int toScale, int64_t& out);
bool parseDecimal(std::string_view text, int scale, int64_t& out);  // false: not a number / overflow
bool doubleToDecimal(double v, int scale, int64_t& out);
std::string formatDecimal(int64_t scaled, int scale);
// Does the scaled value fit decimal(precision, scale)?
bool decimalFits(int64_t scaled, int precision);

}  // namespace quill::tsql
