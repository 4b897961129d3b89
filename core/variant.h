#pragma once
// The VARIANT value that travels between clients and server objects, with the
// conversions of OLE Automation (VariantChangeType) under the process-wide
// lenient null rule: Null, like Empty, converts to empty text, 0 or false.
//
// Texts are UTF-8. Booleans are automation Booleans: true converts to -1.
// Failed conversions throw QuillError with DISP_E_TYPEMISMATCH (0x80020005)
// or DISP_E_OVERFLOW (0x8002000A).

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/decimal.h"

namespace quill {

enum class VarType : uint16_t {
  Empty = 0,
  Null = 1,
  I2 = 2,
  I4 = 3,
  R4 = 4,
  R8 = 5,
  CY = 6,
  Date = 7,
  BStr = 8,
  Bool = 11,
  Decimal = 14,  // exact decimal; travels to clients as R8
  I1 = 16,
  UI1 = 17,
  UI2 = 18,
  UI4 = 19,
  I8 = 20,
  UI8 = 21,
  ByteArray = 0x2011,     // VT_ARRAY | VT_UI1, lower bound 0
  VariantArray = 0x200C,  // VT_ARRAY | VT_VARIANT, one dimension, lower bound 0
};

// Name of a type as the type library spells it ("BSTR", "long", ...).
const char* varTypeName(VarType type);

class Variant {
 public:
  using Bytes = std::vector<uint8_t>;
  using Array = std::vector<Variant>;

  Variant() = default;  // Empty
  Variant(bool value) : type_(VarType::Bool), value_(value) {}
  Variant(int32_t value) : type_(VarType::I4), value_(int64_t{value}) {}
  Variant(int64_t value) : type_(VarType::I8), value_(value) {}
  Variant(double value) : type_(VarType::R8), value_(value) {}
  Variant(const char* utf8) : type_(VarType::BStr), value_(std::string(utf8)) {}
  Variant(std::string utf8) : type_(VarType::BStr), value_(std::move(utf8)) {}
  Variant(std::string_view utf8) : type_(VarType::BStr), value_(std::string(utf8)) {}
  Variant(Bytes bytes) : type_(VarType::ByteArray), value_(std::move(bytes)) {}
  Variant(Array items) : type_(VarType::VariantArray), value_(std::move(items)) {}

  static Variant null();
  // Any integer type (I1, I2, I4, I8, UI1, UI2, UI4); the value must fit it.
  static Variant integer(VarType type, int64_t value);
  static Variant ui8(uint64_t value);
  static Variant r4(float value);
  // Currency from its scaled form (value times 10000).
  static Variant currencyScaled(int64_t scaled);
  // Currency from a number, rounded half to even at the fourth decimal.
  static Variant currency(double value);
  static Variant date(double oleDate);
  static Variant decimal(const Decimal& value);

  VarType type() const { return type_; }
  bool isEmpty() const { return type_ == VarType::Empty; }
  bool isNull() const { return type_ == VarType::Null; }
  bool isEmptyOrNull() const { return isEmpty() || isNull(); }
  bool isArray() const { return type_ == VarType::VariantArray; }
  bool isIntegral() const;
  bool isNumeric() const;  // integers, R4, R8, CY, Decimal

  // Raw access; the type must match (checked with an exception).
  int64_t rawInt() const;           // integer types, CY scaled
  uint64_t rawUInt64() const;       // UI8
  double rawDouble() const;         // R4, R8, Date
  bool rawBool() const;
  const std::string& rawString() const;
  const Decimal& rawDecimal() const;
  const Bytes& rawBytes() const;
  const Array& rawArray() const;
  Array& rawArray();

  // Conversions by the OLE rules (lenient on Null).
  int32_t toInt32() const;
  int64_t toInt64() const;
  double toDouble() const;
  int64_t toCurrencyScaled() const;
  double toDate() const;
  Decimal toDecimal() const;
  bool toBool() const;
  std::string toString() const;
  Bytes toBytes() const;  // byte array as is; Empty/Null give no bytes
  Variant changeType(VarType target) const;

  // Same type and value (arrays element by element).
  bool operator==(const Variant& other) const;

  // A short readable form for logs and the command-line client.
  std::string debugString() const;

 private:
  Variant(VarType type, std::variant<std::monostate, int64_t, uint64_t, double, bool, std::string,
                                     Bytes, Array, Decimal>
                            value)
      : type_(type), value_(std::move(value)) {}

  VarType type_ = VarType::Empty;
  std::variant<std::monostate, int64_t, uint64_t, double, bool, std::string, Bytes, Array,
               Decimal>
      value_;
};

// Text to number by the automation rules: blanks around, sign, digits, one
// ".", an exponent. Returns false when the text is no number.
bool parseOleNumber(std::string_view text, double& out);
// Number to text: 15 significant digits, trailing zeros dropped, the exponent
// form ("1.5E+20", "1E-7") when the decimal form would need it.
std::string formatOleDouble(double value, int significantDigits = 15);
std::string formatCurrencyScaled(int64_t scaled);
// Rounds half to even to an integer.
double roundHalfEven(double value);

}  // namespace quill
