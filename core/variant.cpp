#include "core/variant.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include "core/error.h"
#include "core/ini_file.h"
#include "core/ole_date.h"

namespace quill {
namespace {

[[noreturn]] void typeMismatch() { throw QuillError("Type mismatch", kDispETypeMismatch); }
[[noreturn]] void overflow() { throw QuillError("Overflow", kDispEOverflow); }

int64_t doubleToInt64(double value) {
  if (!std::isfinite(value)) overflow();
  double r = roundHalfEven(value);
  // 2^63 is exactly representable; anything at or beyond it does not fit.
  if (r >= 9223372036854775808.0 || r < -9223372036854775808.0) overflow();
  return static_cast<int64_t>(r);
}

bool integerFits(VarType type, int64_t v) {
  switch (type) {
    case VarType::I1: return v >= -128 && v <= 127;
    case VarType::I2: return v >= -32768 && v <= 32767;
    case VarType::I4: return v >= INT32_MIN && v <= INT32_MAX;
    case VarType::I8: return true;
    case VarType::UI1: return v >= 0 && v <= 255;
    case VarType::UI2: return v >= 0 && v <= 65535;
    case VarType::UI4: return v >= 0 && v <= static_cast<int64_t>(UINT32_MAX);
    default: return false;
  }
}

}  // namespace

const char* varTypeName(VarType type) {
  switch (type) {
    case VarType::Empty: return "EMPTY";
    case VarType::Null: return "NULL";
    case VarType::I2: return "short";
    case VarType::I4: return "long";
    case VarType::R4: return "single";
    case VarType::R8: return "double";
    case VarType::CY: return "CURRENCY";
    case VarType::Date: return "DATE";
    case VarType::BStr: return "BSTR";
    case VarType::Bool: return "VARIANT_BOOL";
    case VarType::Decimal: return "DECIMAL";
    case VarType::I1: return "char";
    case VarType::UI1: return "unsigned char";
    case VarType::UI2: return "unsigned short";
    case VarType::UI4: return "unsigned long";
    case VarType::I8: return "int64";
    case VarType::UI8: return "uint64";
    case VarType::ByteArray: return "SAFEARRAY(unsigned char)";
    case VarType::VariantArray: return "SAFEARRAY(VARIANT)";
  }
  return "?";
}

double roundHalfEven(double value) {
  double floorValue = std::floor(value);
  double diff = value - floorValue;
  if (diff > 0.5) return floorValue + 1.0;
  if (diff < 0.5) return floorValue;
  return std::fmod(floorValue, 2.0) == 0.0 ? floorValue : floorValue + 1.0;
}

bool parseOleNumber(std::string_view text, double& out) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  if (text.empty()) return false;
  bool negative = false;
  if (text.front() == '+' || text.front() == '-') {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // from_chars takes no leading '+' and wants a digit or '.' first.
  if (text.empty() || !(text.front() == '.' || (text.front() >= '0' && text.front() <= '9')))
    return false;
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value,
                                   std::chars_format::general);
  if (ec == std::errc::result_out_of_range) {
    value = std::numeric_limits<double>::infinity();
  } else if (ec != std::errc()) {
    return false;
  }
  if (end != text.data() + text.size()) return false;
  out = negative ? -value : value;
  return true;
}

std::string formatOleDouble(double value, int significantDigits) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
  if (value == 0) return "0";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*e", significantDigits - 1, value);
  // buf: [-]d.ddddde[+-]xx
  std::string s(buf);
  bool negative = s[0] == '-';
  if (negative) s.erase(0, 1);
  size_t ePos = s.find('e');
  int exponent = std::stoi(s.substr(ePos + 1));
  std::string digits;
  digits.push_back(s[0]);
  digits.append(s, 2, ePos - 2);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  std::string result;
  if (negative) result.push_back('-');
  if (exponent >= significantDigits || exponent < -5) {
    result.push_back(digits[0]);
    if (digits.size() > 1) {
      result.push_back('.');
      result.append(digits, 1, std::string::npos);
    }
    result.push_back('E');
    result.push_back(exponent < 0 ? '-' : '+');
    result.append(std::to_string(std::abs(exponent)));
  } else if (exponent < 0) {
    result.append("0.");
    result.append(static_cast<size_t>(-exponent - 1), '0');
    result.append(digits);
  } else {
    size_t intDigits = static_cast<size_t>(exponent) + 1;
    if (digits.size() <= intDigits) {
      result.append(digits);
      result.append(intDigits - digits.size(), '0');
    } else {
      result.append(digits, 0, intDigits);
      result.push_back('.');
      result.append(digits, intDigits, std::string::npos);
    }
  }
  return result;
}

std::string formatCurrencyScaled(int64_t scaled) {
  bool negative = scaled < 0;
  uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(scaled) : static_cast<uint64_t>(scaled);
  std::string result = negative ? "-" : "";
  result += std::to_string(magnitude / 10000);
  uint64_t frac = magnitude % 10000;
  if (frac) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%04u", static_cast<unsigned>(frac));
    std::string f(buf);
    while (f.back() == '0') f.pop_back();
    result += "." + f;
  }
  return result;
}

Variant Variant::null() { return Variant(VarType::Null, std::monostate{}); }

Variant Variant::integer(VarType type, int64_t value) {
  if (!integerFits(type, value)) overflow();
  return Variant(type, value);
}

Variant Variant::ui8(uint64_t value) { return Variant(VarType::UI8, value); }
Variant Variant::r4(float value) { return Variant(VarType::R4, static_cast<double>(value)); }
Variant Variant::currencyScaled(int64_t scaled) { return Variant(VarType::CY, scaled); }

Variant Variant::currency(double value) {
  if (!std::isfinite(value)) overflow();
  double scaled = roundHalfEven(value * 10000.0);
  if (scaled >= 9223372036854775808.0 || scaled < -9223372036854775808.0) overflow();
  return Variant(VarType::CY, static_cast<int64_t>(scaled));
}

Variant Variant::date(double oleDate) { return Variant(VarType::Date, oleDate); }
Variant Variant::decimal(const Decimal& value) { return Variant(VarType::Decimal, value); }

bool Variant::isIntegral() const {
  switch (type_) {
    case VarType::I1: case VarType::I2: case VarType::I4: case VarType::I8:
    case VarType::UI1: case VarType::UI2: case VarType::UI4: case VarType::UI8:
      return true;
    default:
      return false;
  }
}

bool Variant::isNumeric() const {
  return isIntegral() || type_ == VarType::R4 || type_ == VarType::R8 || type_ == VarType::CY ||
         type_ == VarType::Decimal;
}

int64_t Variant::rawInt() const {
  if (auto p = std::get_if<int64_t>(&value_)) return *p;
  typeMismatch();
}
uint64_t Variant::rawUInt64() const {
  if (auto p = std::get_if<uint64_t>(&value_)) return *p;
  typeMismatch();
}
double Variant::rawDouble() const {
  if (auto p = std::get_if<double>(&value_)) return *p;
  typeMismatch();
}
bool Variant::rawBool() const {
  if (auto p = std::get_if<bool>(&value_)) return *p;
  typeMismatch();
}
const std::string& Variant::rawString() const {
  if (auto p = std::get_if<std::string>(&value_)) return *p;
  typeMismatch();
}
const Decimal& Variant::rawDecimal() const {
  if (auto p = std::get_if<Decimal>(&value_)) return *p;
  typeMismatch();
}
const Variant::Bytes& Variant::rawBytes() const {
  if (auto p = std::get_if<Bytes>(&value_)) return *p;
  typeMismatch();
}
const Variant::Array& Variant::rawArray() const {
  if (auto p = std::get_if<Array>(&value_)) return *p;
  typeMismatch();
}
Variant::Array& Variant::rawArray() {
  if (auto p = std::get_if<Array>(&value_)) return *p;
  typeMismatch();
}

int64_t Variant::toInt64() const {
  switch (type_) {
    case VarType::Empty: case VarType::Null: return 0;
    case VarType::Bool: return rawBool() ? -1 : 0;
    case VarType::I1: case VarType::I2: case VarType::I4: case VarType::I8:
    case VarType::UI1: case VarType::UI2: case VarType::UI4:
      return rawInt();
    case VarType::UI8:
      if (rawUInt64() > static_cast<uint64_t>(INT64_MAX)) overflow();
      return static_cast<int64_t>(rawUInt64());
    case VarType::R4: case VarType::R8: case VarType::Date:
      return doubleToInt64(rawDouble());
    case VarType::Decimal:
      return doubleToInt64(rawDecimal().toDouble());
    case VarType::CY: {
      int64_t scaled = rawInt();
      int64_t whole = scaled / 10000;
      int64_t rest = scaled % 10000;
      if (rest > 5000 || (rest == 5000 && (whole & 1))) ++whole;
      if (rest < -5000 || (rest == -5000 && (whole & 1))) --whole;
      return whole;
    }
    case VarType::BStr: {
      double d;
      if (!parseOleNumber(rawString(), d)) typeMismatch();
      return doubleToInt64(d);
    }
    case VarType::ByteArray: case VarType::VariantArray:
      typeMismatch();
  }
  typeMismatch();
}

int32_t Variant::toInt32() const {
  int64_t v = toInt64();
  if (v < INT32_MIN || v > INT32_MAX) overflow();
  return static_cast<int32_t>(v);
}

double Variant::toDouble() const {
  switch (type_) {
    case VarType::Empty: case VarType::Null: return 0;
    case VarType::Bool: return rawBool() ? -1 : 0;
    case VarType::I1: case VarType::I2: case VarType::I4: case VarType::I8:
    case VarType::UI1: case VarType::UI2: case VarType::UI4:
      return static_cast<double>(rawInt());
    case VarType::UI8: return static_cast<double>(rawUInt64());
    case VarType::R4: case VarType::R8: case VarType::Date: return rawDouble();
    case VarType::CY: return static_cast<double>(rawInt()) / 10000.0;
    case VarType::Decimal: return rawDecimal().toDouble();
    case VarType::BStr: {
      double d;
      if (!parseOleNumber(rawString(), d)) typeMismatch();
      if (std::isinf(d)) overflow();
      return d;
    }
    case VarType::ByteArray: case VarType::VariantArray:
      typeMismatch();
  }
  typeMismatch();
}

int64_t Variant::toCurrencyScaled() const {
  if (type_ == VarType::CY) return rawInt();
  if (type_ == VarType::Decimal) {
    auto d = rawDecimal().rescale(4);
    if (!d || d->mantissa > INT64_MAX || d->mantissa < INT64_MIN) overflow();
    return static_cast<int64_t>(d->mantissa);
  }
  if (isIntegral() && type_ != VarType::UI8) {
    int64_t v = rawInt();
    if (v > INT64_MAX / 10000 || v < INT64_MIN / 10000) overflow();
    return v * 10000;
  }
  return currency(toDouble()).rawInt();
}

double Variant::toDate() const {
  if (type_ == VarType::BStr) {
    auto dt = parseDateTime(rawString());
    if (!dt) typeMismatch();
    return toOleDate(*dt);
  }
  double d = toDouble();
  if (!oleDateInRange(d)) overflow();
  return d;
}

Decimal Variant::toDecimal() const {
  switch (type_) {
    case VarType::Decimal: return rawDecimal();
    case VarType::CY: return Decimal{rawInt(), 4};
    case VarType::UI8: return Decimal{static_cast<Int128>(rawUInt64()), 0};
    case VarType::BStr: {
      auto d = Decimal::parse(rawString());
      if (!d) typeMismatch();
      return *d;
    }
    case VarType::R4: case VarType::R8: case VarType::Date: {
      double v = rawDouble();
      if (!std::isfinite(v)) overflow();
      auto d = Decimal::parse(formatOleDouble(v, type_ == VarType::R4 ? 7 : 15));
      if (!d) overflow();
      return *d;
    }
    case VarType::ByteArray: case VarType::VariantArray:
      typeMismatch();
    default:
      return Decimal::fromInt(toInt64());
  }
}

bool Variant::toBool() const {
  switch (type_) {
    case VarType::Empty: case VarType::Null: return false;
    case VarType::Bool: return rawBool();
    case VarType::UI8: return rawUInt64() != 0;
    case VarType::Decimal: return rawDecimal().mantissa != 0;
    case VarType::BStr: {
      const std::string& s = rawString();
      std::string_view t = s;
      while (!t.empty() && t.front() == ' ') t.remove_prefix(1);
      while (!t.empty() && t.back() == ' ') t.remove_suffix(1);
      if (equalsNoCase(t, "true")) return true;
      if (equalsNoCase(t, "false")) return false;
      double d;
      if (!parseOleNumber(t, d)) typeMismatch();
      return d != 0;
    }
    case VarType::ByteArray: case VarType::VariantArray:
      typeMismatch();
    default:
      return toDouble() != 0;
  }
}

std::string Variant::toString() const {
  switch (type_) {
    case VarType::Empty: case VarType::Null: return {};
    case VarType::Bool: return rawBool() ? "True" : "False";
    case VarType::I1: case VarType::I2: case VarType::I4: case VarType::I8:
    case VarType::UI1: case VarType::UI2: case VarType::UI4:
      return std::to_string(rawInt());
    case VarType::UI8: return std::to_string(rawUInt64());
    case VarType::R4: return formatOleDouble(rawDouble(), 7);
    case VarType::R8: return formatOleDouble(rawDouble(), 15);
    case VarType::CY: return formatCurrencyScaled(rawInt());
    case VarType::Decimal: return rawDecimal().toString();
    case VarType::Date:
      if (!oleDateInRange(rawDouble())) overflow();
      return formatOleDateText(rawDouble());
    case VarType::BStr: return rawString();
    case VarType::ByteArray: case VarType::VariantArray:
      typeMismatch();
  }
  typeMismatch();
}

Variant::Bytes Variant::toBytes() const {
  if (type_ == VarType::ByteArray) return rawBytes();
  if (isEmptyOrNull()) return {};
  typeMismatch();
}

Variant Variant::changeType(VarType target) const {
  if (target == type_) return *this;
  switch (target) {
    case VarType::Empty: return Variant();
    case VarType::Null: return null();
    case VarType::I1: case VarType::I2: case VarType::I4: case VarType::I8:
    case VarType::UI1: case VarType::UI2: case VarType::UI4:
      return integer(target, toInt64());
    case VarType::UI8: {
      if (type_ == VarType::BStr) {
        std::string t = rawString();
        while (!t.empty() && t.front() == ' ') t.erase(0, 1);
        while (!t.empty() && t.back() == ' ') t.pop_back();
        uint64_t u = 0;
        auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), u);
        if (ec == std::errc() && end == t.data() + t.size()) return ui8(u);
      }
      if (type_ == VarType::BStr || type_ == VarType::R4 || type_ == VarType::R8) {
        double d = roundHalfEven(toDouble());
        if (d < 0 || d >= 18446744073709551616.0) overflow();
        return ui8(static_cast<uint64_t>(d));
      }
      int64_t v = toInt64();
      if (v < 0) overflow();
      return ui8(static_cast<uint64_t>(v));
    }
    case VarType::R4: {
      double d = toDouble();
      if (std::fabs(d) > std::numeric_limits<float>::max()) overflow();
      return r4(static_cast<float>(d));
    }
    case VarType::R8: return Variant(toDouble());
    case VarType::CY: return currencyScaled(toCurrencyScaled());
    case VarType::Decimal: return decimal(toDecimal());
    case VarType::Date: return date(toDate());
    case VarType::BStr: return Variant(toString());
    case VarType::Bool: return Variant(toBool());
    case VarType::ByteArray: return Variant(toBytes());
    case VarType::VariantArray:
      if (isEmptyOrNull()) return Variant(Array{});
      typeMismatch();
  }
  typeMismatch();
}

bool Variant::operator==(const Variant& other) const {
  return type_ == other.type_ && value_ == other.value_;
}

std::string Variant::debugString() const {
  switch (type_) {
    case VarType::Empty: return "Empty";
    case VarType::Null: return "Null";
    case VarType::BStr: return "\"" + rawString() + "\"";
    case VarType::ByteArray: return "bytes[" + std::to_string(rawBytes().size()) + "]";
    case VarType::VariantArray: {
      std::string s = "[";
      const Array& items = rawArray();
      for (size_t i = 0; i < items.size(); ++i) {
        if (i) s += ", ";
        s += items[i].debugString();
      }
      return s + "]";
    }
    case VarType::I4: case VarType::R8: case VarType::Bool:
      return toString();
    default:
      return std::string(varTypeName(type_)) + ":" + toString();
  }
}

}  // namespace quill
