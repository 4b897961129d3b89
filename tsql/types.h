#pragma once
// T-SQL data types as the engine keeps them for every column, variable and
// expression, and how each is represented inside SQLite:
//   integers and bit      INTEGER
//   decimal/numeric/money INTEGER holding the value times 10^scale (exact)
//   float/real            REAL
//   character types       TEXT (UTF-8)
//   binary types          BLOB
//   datetime types        REAL, an OLE date (days since 1899-12-30, local)
//   date, time, datetime2 INTEGER, 100 ns ticks since 0001-01-01 (temporal.h)
//   datetimeoffset        TEXT, UTC ticks and offset (temporal.h)
//   uniqueidentifier      TEXT, upper-case canonical form
// Decimals are exact while the scaled value fits 64 bits; arithmetic whose
// T-SQL precision would pass 18 digits gives up scale the way SQL Server does
// past 38.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/decimal.h"

namespace quill::tsql {

enum class SqlType : uint8_t {
  Unknown,  // the type of a bare NULL
  Bit,
  TinyInt,
  SmallInt,
  Int,
  BigInt,
  Decimal,
  Numeric,
  Money,
  SmallMoney,
  Float,
  Real,
  Char,
  VarChar,
  NChar,
  NVarChar,
  Text,
  NText,
  DateTime,
  SmallDateTime,
  Binary,
  VarBinary,
  Image,
  UniqueIdentifier,
  // Appended: the catalogue stores these numbers.
  Date,
  Time,
  DateTime2,
  DateTimeOffset,
};

// How a value of a type is held in SQLite and in Value.
enum class Repr : uint8_t { Null, Integer, Decimal, Float, Text, Binary, DateTime, Guid, Temporal };

inline constexpr int kMaxSize = -1;          // (max), text, ntext, image
// The engine keeps its own exact decimal rather than core's Decimal (a
// 128-bit mantissa of up to 38 digits): a decimal is stored in SQLite as a
// scaled 64-bit integer, so that SQLite's own integer compare, sort, sum and
// index work on it unchanged. That caps precision at 18 digits; the
// engine's SQL functions widen to Int128 only inside one multiplication or
// division. Values leave the engine (db/) as core Decimals.
inline constexpr int kMaxDecimalPrecision = 18;

struct TypeInfo {
  SqlType type = SqlType::Unknown;
  int32_t size = 0;       // characters or bytes; kMaxSize for (max)
  uint8_t precision = 0;  // decimal digits (decimal kinds, integers, float)
  uint8_t scale = 0;      // also the fractional digits of time, datetime2, datetimeoffset

  Repr repr() const;
  bool isString() const { return repr() == Repr::Text; }
  bool isNumeric() const;  // integer, decimal or float kinds
  bool isUnicode() const;
  bool operator==(const TypeInfo&) const = default;
  // "varchar(10)", "decimal(18,2)", "int": the form of CREATE TABLE.
  std::string name() const;
  // Bytes one value of the type takes in SQL Server (column size in metadata).
  int32_t byteSize() const;

  static TypeInfo of(SqlType type);
  static TypeInfo varchar(int32_t size) { return {SqlType::VarChar, size, 0, 0}; }
  static TypeInfo nvarchar(int32_t size) { return {SqlType::NVarChar, size, 0, 0}; }
  static TypeInfo decimal(int precision, int scale);
};

inline constexpr int kMaxArgument = -2;  // "(max)" as an argument of typeFromName

// Type from its T-SQL name and arguments; nullopt for an unknown name.
// An absent argument is -1, "max" is kMaxArgument.
std::optional<TypeInfo> typeFromName(std::string_view name, int arg1 = -1, int arg2 = -1);

// ASCII lower case: the key form of names and keywords.
std::string lowerAscii(std::string_view s);

// SQL Server's data type precedence: the operand with the higher one wins.
int typePrecedence(SqlType type);
// The common type of two operands of a comparison, CASE, UNION or COALESCE.
TypeInfo commonType(const TypeInfo& a, const TypeInfo& b);
// Result of + - * / % on two numeric operands, with SQL Server's rules.
TypeInfo arithmeticType(char op, const TypeInfo& a, const TypeInfo& b);
// A numeric operand seen as decimal (integers as decimal(p,0)).
TypeInfo asDecimal(const TypeInfo& t);

// The SQLite column type of a stored column of this T-SQL type.
const char* sqliteColumnType(const TypeInfo& t);

int64_t pow10i(int n);

using quill::Int128;  // core/decimal.h: the intermediate of exact arithmetic

}  // namespace quill::tsql
