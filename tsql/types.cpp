// T-SQL type names, precedence and the result types of operators.

#include "tsql/types.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace quill::tsql {

namespace {

struct TypeName {
  const char* name;
  SqlType type;
};

constexpr TypeName kTypeNames[] = {
    {"bit", SqlType::Bit},
    {"tinyint", SqlType::TinyInt},
    {"smallint", SqlType::SmallInt},
    {"int", SqlType::Int},
    {"integer", SqlType::Int},
    {"bigint", SqlType::BigInt},
    {"decimal", SqlType::Decimal},
    {"dec", SqlType::Decimal},
    {"numeric", SqlType::Numeric},
    {"money", SqlType::Money},
    {"smallmoney", SqlType::SmallMoney},
    {"float", SqlType::Float},
    {"real", SqlType::Real},
    {"char", SqlType::Char},
    {"character", SqlType::Char},
    {"varchar", SqlType::VarChar},
    {"nchar", SqlType::NChar},
    {"nvarchar", SqlType::NVarChar},
    {"text", SqlType::Text},
    {"ntext", SqlType::NText},
    {"datetime", SqlType::DateTime},
    {"smalldatetime", SqlType::SmallDateTime},
    {"date", SqlType::Date},
    {"time", SqlType::Time},
    {"datetime2", SqlType::DateTime2},
    {"datetimeoffset", SqlType::DateTimeOffset},
    {"binary", SqlType::Binary},
    {"varbinary", SqlType::VarBinary},
    {"image", SqlType::Image},
    {"uniqueidentifier", SqlType::UniqueIdentifier},
    {"sysname", SqlType::NVarChar},
    {"timestamp", SqlType::Binary},
};

const char* baseName(SqlType t) {
  for (const auto& n : kTypeNames)
    if (n.type == t) return n.name;
  return "sql_variant";
}

bool lowerEquals(std::string_view a, const char* b) {
  size_t n = 0;
  for (; b[n]; ++n)
    if (n >= a.size() || std::tolower(static_cast<unsigned char>(a[n])) != b[n]) return false;
  return n == a.size();
}

uint8_t integerPrecision(SqlType t) {
  switch (t) {
    case SqlType::Bit: return 1;
    case SqlType::TinyInt: return 3;
    case SqlType::SmallInt: return 5;
    case SqlType::Int: return 10;
    case SqlType::BigInt: return 19;
    default: return 0;
  }
}

// time, datetime2 or datetimeoffset with n fractional digits: the
// precision is the length of its text.
TypeInfo withFraction(SqlType t, int n) {
  int base = t == SqlType::Time ? 8 : t == SqlType::DateTime2 ? 19 : 26;
  return {t, 0, static_cast<uint8_t>(base + (n ? n + 1 : 0)), static_cast<uint8_t>(n)};
}

bool isMoney(SqlType t) { return t == SqlType::Money || t == SqlType::SmallMoney; }

// Keeps a decimal result inside the 18 digits that the engine holds exactly:
// the integer digits stay, the scale gives way but not below 6 (or below the
// scale it had, when that was smaller).
TypeInfo fitDecimal(int p, int s) {
  if (p > kMaxDecimalPrecision) {
    int intDigits = p - s;
    int minScale = std::min(s, 6);
    s = std::max(minScale, kMaxDecimalPrecision - intDigits);
    p = kMaxDecimalPrecision;
    s = std::min(s, p);
  }
  return TypeInfo::decimal(std::max(p, 1), std::max(s, 0));
}

}  // namespace

std::string lowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

Repr TypeInfo::repr() const {
  switch (type) {
    case SqlType::Unknown: return Repr::Null;
    case SqlType::Bit:
    case SqlType::TinyInt:
    case SqlType::SmallInt:
    case SqlType::Int:
    case SqlType::BigInt: return Repr::Integer;
    case SqlType::Decimal:
    case SqlType::Numeric:
    case SqlType::Money:
    case SqlType::SmallMoney: return Repr::Decimal;
    case SqlType::Float:
    case SqlType::Real: return Repr::Float;
    case SqlType::Char:
    case SqlType::VarChar:
    case SqlType::NChar:
    case SqlType::NVarChar:
    case SqlType::Text:
    case SqlType::NText: return Repr::Text;
    case SqlType::DateTime:
    case SqlType::SmallDateTime: return Repr::DateTime;
    case SqlType::Binary:
    case SqlType::VarBinary:
    case SqlType::Image: return Repr::Binary;
    case SqlType::UniqueIdentifier: return Repr::Guid;
    case SqlType::Date:
    case SqlType::Time:
    case SqlType::DateTime2:
    case SqlType::DateTimeOffset: return Repr::Temporal;
  }
  return Repr::Null;
}

bool TypeInfo::isNumeric() const {
  Repr r = repr();
  return r == Repr::Integer || r == Repr::Decimal || r == Repr::Float;
}

bool TypeInfo::isUnicode() const {
  return type == SqlType::NChar || type == SqlType::NVarChar || type == SqlType::NText;
}

std::string TypeInfo::name() const {
  std::string out = baseName(type);
  switch (type) {
    case SqlType::Decimal:
    case SqlType::Numeric:
      out.append("(").append(std::to_string(precision)).append(",").append(std::to_string(scale)).append(")");
      break;
    case SqlType::Char:
    case SqlType::VarChar:
    case SqlType::NChar:
    case SqlType::NVarChar:
    case SqlType::Binary:
    case SqlType::VarBinary:
      out.append("(").append(size == kMaxSize ? std::string("max") : std::to_string(size)).append(")");
      break;
    case SqlType::Time:
    case SqlType::DateTime2:
    case SqlType::DateTimeOffset: out.append("(").append(std::to_string(scale)).append(")"); break;
    default: break;
  }
  return out;
}

int32_t TypeInfo::byteSize() const {
  switch (type) {
    case SqlType::Bit:
    case SqlType::TinyInt: return 1;
    case SqlType::SmallInt: return 2;
    case SqlType::Int:
    case SqlType::Real:
    case SqlType::SmallMoney:
    case SqlType::SmallDateTime: return 4;
    case SqlType::BigInt:
    case SqlType::Float:
    case SqlType::Money:
    case SqlType::DateTime: return 8;
    case SqlType::Decimal:
    case SqlType::Numeric: return precision <= 9 ? 5 : precision <= 19 ? 9 : precision <= 28 ? 13 : 17;
    case SqlType::UniqueIdentifier: return 16;
    case SqlType::Date: return 3;
    case SqlType::Time: return scale <= 2 ? 3 : scale <= 4 ? 4 : 5;
    case SqlType::DateTime2: return scale <= 2 ? 6 : scale <= 4 ? 7 : 8;
    case SqlType::DateTimeOffset: return scale <= 2 ? 8 : scale <= 4 ? 9 : 10;
    case SqlType::Text:
    case SqlType::Image: return 2147483647;
    case SqlType::NText: return 1073741823;
    case SqlType::NChar:
    case SqlType::NVarChar: return size == kMaxSize ? 1073741823 : size;
    default: return size == kMaxSize ? 2147483647 : size;
  }
}

TypeInfo TypeInfo::of(SqlType t) {
  TypeInfo info{t, 0, 0, 0};
  switch (t) {
    case SqlType::Money: info.precision = 19; info.scale = 4; break;
    case SqlType::SmallMoney: info.precision = 10; info.scale = 4; break;
    case SqlType::Decimal:
    case SqlType::Numeric: info.precision = 18; break;
    case SqlType::Float: info.precision = 53; break;
    case SqlType::Real: info.precision = 24; break;
    case SqlType::DateTime: info.precision = 23; info.scale = 3; break;
    case SqlType::SmallDateTime: info.precision = 16; break;
    case SqlType::Date: info.precision = 10; break;
    case SqlType::Time:
    case SqlType::DateTime2:
    case SqlType::DateTimeOffset: info = withFraction(t, 7); break;
    case SqlType::Char:
    case SqlType::VarChar:
    case SqlType::NChar:
    case SqlType::NVarChar:
    case SqlType::Binary:
    case SqlType::VarBinary: info.size = 1; break;
    case SqlType::Text:
    case SqlType::NText:
    case SqlType::Image: info.size = kMaxSize; break;
    default: info.precision = integerPrecision(t); break;
  }
  return info;
}

TypeInfo TypeInfo::decimal(int precision, int scale) {
  return {SqlType::Decimal, 0, static_cast<uint8_t>(precision), static_cast<uint8_t>(scale)};
}

std::optional<TypeInfo> typeFromName(std::string_view name, int arg1, int arg2) {
  for (const auto& n : kTypeNames) {
    if (!lowerEquals(name, n.name)) continue;
    TypeInfo t = TypeInfo::of(n.type);
    if (lowerEquals(name, "sysname")) t.size = 128;
    switch (n.type) {
      case SqlType::Decimal:
      case SqlType::Numeric:
        if (arg1 > 0) t.precision = static_cast<uint8_t>(arg1);
        t.scale = static_cast<uint8_t>(arg2 > 0 ? arg2 : 0);
        break;
      case SqlType::Char:
      case SqlType::VarChar:
      case SqlType::NChar:
      case SqlType::NVarChar:
      case SqlType::Binary:
      case SqlType::VarBinary:
        if (arg1 == kMaxArgument) t.size = kMaxSize;
        else if (arg1 >= 0) t.size = arg1;
        break;
      case SqlType::Float:
        if (arg1 > 0 && arg1 <= 24) t = TypeInfo::of(SqlType::Real);
        break;
      case SqlType::Time:
      case SqlType::DateTime2:
      case SqlType::DateTimeOffset:
        if (arg1 >= 0) t = withFraction(n.type, arg1);
        break;
      default: break;
    }
    return t;
  }
  return std::nullopt;
}

int typePrecedence(SqlType t) {
  switch (t) {
    case SqlType::DateTimeOffset: return 34;
    case SqlType::DateTime2: return 33;
    case SqlType::DateTime: return 32;
    case SqlType::SmallDateTime: return 31;
    case SqlType::Date: return 30;
    case SqlType::Time: return 29;
    case SqlType::Float: return 28;
    case SqlType::Real: return 27;
    case SqlType::Decimal:
    case SqlType::Numeric: return 26;
    case SqlType::Money: return 25;
    case SqlType::SmallMoney: return 24;
    case SqlType::BigInt: return 23;
    case SqlType::Int: return 22;
    case SqlType::SmallInt: return 21;
    case SqlType::TinyInt: return 20;
    case SqlType::Bit: return 19;
    case SqlType::NText: return 18;
    case SqlType::Text: return 17;
    case SqlType::Image: return 16;
    case SqlType::UniqueIdentifier: return 15;
    case SqlType::NVarChar: return 14;
    case SqlType::NChar: return 13;
    case SqlType::VarChar: return 12;
    case SqlType::Char: return 11;
    case SqlType::VarBinary: return 10;
    case SqlType::Binary: return 9;
    case SqlType::Unknown: return 0;
  }
  return 0;
}

TypeInfo asDecimal(const TypeInfo& t) {
  if (t.repr() == Repr::Integer) return TypeInfo::decimal(integerPrecision(t.type), 0);
  if (t.repr() == Repr::Decimal) return TypeInfo::decimal(t.precision, t.scale);
  return TypeInfo::decimal(18, 0);
}

TypeInfo commonType(const TypeInfo& a, const TypeInfo& b) {
  if (a.type == SqlType::Unknown) return b;
  if (b.type == SqlType::Unknown) return a;
  if (a.repr() == Repr::Decimal && b.repr() == Repr::Decimal && !(isMoney(a.type) && isMoney(b.type))) {
    int s = std::max(a.scale, b.scale);
    int intDigits = std::max(a.precision - a.scale, b.precision - b.scale);
    return fitDecimal(intDigits + s, s);
  }
  if (a.repr() == Repr::Decimal && b.repr() == Repr::Integer) return commonType(a, asDecimal(b));
  if (b.repr() == Repr::Decimal && a.repr() == Repr::Integer) return commonType(asDecimal(a), b);
  if (a.isString() && b.isString()) {
    TypeInfo t = typePrecedence(a.type) >= typePrecedence(b.type) ? a : b;
    if (t.type == SqlType::Char) t.type = SqlType::VarChar;
    if (t.type == SqlType::NChar) t.type = SqlType::NVarChar;
    if (a.size == kMaxSize || b.size == kMaxSize) t.size = kMaxSize;
    else t.size = std::max(a.size, b.size);
    return t;
  }
  if (a.type == b.type && a.repr() == Repr::Temporal) return a.scale >= b.scale ? a : b;
  return typePrecedence(a.type) >= typePrecedence(b.type) ? a : b;
}

TypeInfo arithmeticType(char op, const TypeInfo& a, const TypeInfo& b) {
  Repr ra = a.repr(), rb = b.repr();
  if (ra == Repr::Float || rb == Repr::Float) return TypeInfo::of(SqlType::Float);
  if (ra == Repr::Integer && rb == Repr::Integer) {
    TypeInfo t = typePrecedence(a.type) >= typePrecedence(b.type) ? a : b;
    if (t.type == SqlType::Bit || t.type == SqlType::TinyInt || t.type == SqlType::SmallInt)
      t = TypeInfo::of(SqlType::Int);
    return t;
  }
  // Money with money or with an integer stays money.
  bool moneyA = isMoney(a.type), moneyB = isMoney(b.type);
  if ((moneyA || ra == Repr::Integer) && (moneyB || rb == Repr::Integer))
    return TypeInfo::of(SqlType::Money);
  TypeInfo da = asDecimal(a), db = asDecimal(b);
  int p1 = da.precision, s1 = da.scale, p2 = db.precision, s2 = db.scale;
  switch (op) {
    case '+':
    case '-': {
      int s = std::max(s1, s2);
      return fitDecimal(s + std::max(p1 - s1, p2 - s2) + 1, s);
    }
    case '*': return fitDecimal(p1 + p2 + 1, s1 + s2);
    case '/': {
      int s = std::max(6, s1 + p2 + 1);
      return fitDecimal(p1 - s1 + s2 + s, s);
    }
    default: {
      int s = std::max(s1, s2);
      return fitDecimal(std::min(p1 - s1, p2 - s2) + s, s);
    }
  }
}

const char* sqliteColumnType(const TypeInfo& t) {
  switch (t.repr()) {
    case Repr::Integer:
    case Repr::Decimal: return "INTEGER";
    case Repr::Float:
    case Repr::DateTime: return "REAL";
    case Repr::Binary: return "BLOB";
    case Repr::Temporal: return t.type == SqlType::DateTimeOffset ? "TEXT" : "INTEGER";
    default: return "TEXT";
  }
}

int64_t pow10i(int n) {
  static constexpr int64_t kPowers[] = {1,
                                        10,
                                        100,
                                        1000,
                                        10000,
                                        100000,
                                        1000000,
                                        10000000,
                                        100000000,
                                        1000000000,
                                        10000000000,
                                        100000000000,
                                        1000000000000,
                                        10000000000000,
                                        100000000000000,
                                        1000000000000000,
                                        10000000000000000,
                                        100000000000000000,
                                        1000000000000000000};
  if (n < 0) return 1;
  if (n > 18) n = 18;
  return kPowers[n];
}

}  // namespace quill::tsql
