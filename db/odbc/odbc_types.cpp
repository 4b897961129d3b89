/*
 * Converts between what SQL Server reports or expects through ODBC and the data layer's FieldType
 * and Variant values, in both directions. fieldTypeOf and fieldDefOf turn a described result
 * column into a field definition, and readColumn then fetches one column of the current row in the
 * C type that field type calls for. bindingOf builds a BoundParam for a call parameter: its
 * buffer, indicator, C and SQL types, and T-SQL declaration. After execution, outputValue reads an
 * output parameter back out of that same buffer. Decimal, money and GUID text passes through
 * variantFromText, whether it comes from a column or an output parameter.
 */
#include "db/odbc/odbc_types.h"

#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/error.h"
#include "core/ole_date.h"

namespace quill::db::odbc {
namespace {

// A GUID in braced text form is 36 characters plus two braces, so bindingOf strips braces only
// from text of exactly this length.
constexpr int kGuidSize = 38;
// These are SQL Server's largest non-max lengths: 8000 bytes for char and binary, 4000 characters
// for wide text. Anything beyond them counts as a long type, a memo or blob column or a max
// declaration.
constexpr SQLULEN kMaxVarChar = 8000;
constexpr SQLULEN kMaxNVarChar = 4000;
// Each getData call in readPieces fills a stack buffer of this size, so long values arrive in 16
// KiB steps.
constexpr size_t kPiece = 16384;
// Room for an output parameter whose size nobody told us.
constexpr size_t kDefaultOutputChars = 8000;
// Output buffers grow to fit the declared size but never past 1 MiB.
constexpr size_t kMaxOutputBytes = 1 << 20;
// SQL Server's own types the standard headers do not name.
constexpr SQLSMALLINT kSsTime2 = -154;
constexpr SQLSMALLINT kSsTimestampOffset = -155;
constexpr SQLSMALLINT kSsXml = -152;

// The match is case-insensitive and anywhere in the name, so "smallmoney" matches "money" too.
bool containsNoCase(const std::string& text, const char* part) { return strcasestr(text.c_str(), part) != nullptr; }

// A size of 0, meaning no size was reported, counts as long just as a size above the limit does.
bool isLong(SQLULEN size, SQLULEN limit) { return size == 0 || size > limit; }

// An OLE date from the parts of a timestamp, the fraction kept to the
// nanosecond (datetime counts in 1/300 s).
double oleDateOf(const SQL_TIMESTAMP_STRUCT& ts) {
  // In the OLE format, days before the base date are negative, and the time of day is still added
  // away from zero.
  double day = static_cast<double>(oleDayNumber(ts.year, ts.month, ts.day));
  // The ODBC fraction field holds nanoseconds, so dividing by 1e9 keeps sub-millisecond parts.
  double seconds = ts.hour * 3600.0 + ts.minute * 60.0 + ts.second + ts.fraction / 1e9;
  double fraction = seconds / 86400.0;
  // For a negative day the fraction is subtracted. For example, day -1 at 06:00 gives -1.25, not
  // -0.75.
  return day < 0 ? day - fraction : day + fraction;
}

// Only milliseconds survive the round trip, since the fraction is the millisecond times 1000000
// nanoseconds.
SQL_TIMESTAMP_STRUCT timestampOf(double ole) {
  DateTime dt = fromOleDate(ole);
  SQL_TIMESTAMP_STRUCT ts{};
  ts.year = static_cast<SQLSMALLINT>(dt.year);
  ts.month = static_cast<SQLUSMALLINT>(dt.month);
  ts.day = static_cast<SQLUSMALLINT>(dt.day);
  ts.hour = static_cast<SQLUSMALLINT>(dt.hour);
  ts.minute = static_cast<SQLUSMALLINT>(dt.minute);
  ts.second = static_cast<SQLUSMALLINT>(dt.second);
  ts.fraction = static_cast<SQLUINTEGER>(dt.millisecond) * 1000000u;
  return ts;
}

// Integers always arrive as 64-bit values and are narrowed here by field type. ftInteger,
// ftAutoInc, ftWord and any other type fall to a 32-bit Variant.
Variant integerVariant(int64_t v, FieldType type) {
  switch (type) {
    case FieldType::ftSmallint: return Variant::integer(VarType::I2, v);
    case FieldType::ftLargeint: return Variant(v);
    case FieldType::ftBoolean: return Variant(v != 0);
    case FieldType::ftFloat: return Variant(static_cast<double>(v));
    case FieldType::ftBCD: case FieldType::ftFMTBcd: return Variant::decimal(Decimal::fromInt(v));
    // A currency Variant holds an integer scaled by 10000, so 5 becomes 50000.
    case FieldType::ftCurrency: return Variant::currencyScaled(v * 10000);
    default: return Variant(static_cast<int32_t>(v));
  }
}

// Braces are added only when the text lacks a leading one; empty text stays empty.
std::string guidText(std::string text) {
  if (!text.empty() && text.front() != '{') text = "{" + text + "}";
  return text;
}

// Reads a character or binary column in pieces; false on a driver failure.
bool readPieces(const DriverApi& api, SQLHSTMT stmt, SQLUSMALLINT column, SQLSMALLINT cType, std::string& out,
                bool& isNull) {
  out.clear();
  isNull = false;
  char piece[kPiece];
  // For SQL_C_CHAR the driver spends one byte on a terminating null, so only kPiece - 1 bytes of
  // each piece are data.
  const size_t room = cType == SQL_C_CHAR ? kPiece - 1 : kPiece;
  for (;;) {
    SQLLEN indicator = 0;
    SQLRETURN rc = api.getData(stmt, column, cType, piece, sizeof piece, &indicator);
    // SQL_NO_DATA means the previous pieces already held everything.
    if (rc == SQL_NO_DATA) return true;
    if (!SQL_SUCCEEDED(rc)) return false;
    if (indicator == SQL_NULL_DATA) {
      isNull = true;
      return true;
    }
    // Success with info and a length beyond the room means the piece was truncated and more
    // follows. Take a 40000-byte binary: 40000, then 23616, are above 16384, so two full pieces
    // are appended; the third call reports 7232, which is appended, and the loop ends.
    bool more = rc == SQL_SUCCESS_WITH_INFO && (indicator == SQL_NO_TOTAL || static_cast<size_t>(indicator) > room);
    size_t got = more ? room : static_cast<size_t>(indicator);
    // The min keeps a plain success with an oversized indicator from reading past the buffer.
    out.append(piece, std::min(got, room));
    if (!more) return true;
  }
}

}  // namespace

FieldType fieldTypeOf(SQLSMALLINT sqlType, const std::string& typeName, SQLULEN size) {
  // The name is checked before the ODBC type, so any type name containing "money" gives ftCurrency
  // whatever sqlType says.
  if (containsNoCase(typeName, "money")) return FieldType::ftCurrency;
  switch (sqlType) {
    case SQL_INTEGER: return FieldType::ftInteger;
    case SQL_SMALLINT: return FieldType::ftSmallint;
    // tinyint's range of 0 to 255 fits the unsigned ftWord.
    case SQL_TINYINT: return FieldType::ftWord;
    case SQL_BIGINT: return FieldType::ftLargeint;
    case SQL_BIT: return FieldType::ftBoolean;
    case SQL_DECIMAL: case SQL_NUMERIC: return FieldType::ftBCD;
    case SQL_FLOAT: case SQL_REAL: case SQL_DOUBLE: return FieldType::ftFloat;
    case SQL_CHAR: return isLong(size, kMaxVarChar) ? FieldType::ftMemo : FieldType::ftFixedChar;
    case SQL_VARCHAR: return isLong(size, kMaxVarChar) ? FieldType::ftMemo : FieldType::ftString;
    case SQL_WCHAR: case SQL_WVARCHAR:
      return isLong(size, kMaxNVarChar) ? FieldType::ftMemo : FieldType::ftWideString;
    case SQL_LONGVARCHAR: case SQL_WLONGVARCHAR: case kSsXml: return FieldType::ftMemo;
    // Every date and time kind becomes ftDateTime, so readColumn reads them all as a full
    // timestamp.
    case SQL_TYPE_TIMESTAMP: case SQL_TIMESTAMP: case SQL_TYPE_DATE: case SQL_DATE: case SQL_TYPE_TIME:
    case SQL_TIME: case kSsTime2: case kSsTimestampOffset:
      return FieldType::ftDateTime;
    case SQL_BINARY: return isLong(size, kMaxVarChar) ? FieldType::ftBlob : FieldType::ftBytes;
    case SQL_VARBINARY: return isLong(size, kMaxVarChar) ? FieldType::ftBlob : FieldType::ftVarBytes;
    case SQL_LONGVARBINARY: return FieldType::ftBlob;
    case SQL_GUID: return FieldType::ftGuid;
    // Any unlisted type maps to ftString, which readColumn fetches as text.
    default: return FieldType::ftString;
  }
}

FieldType fieldTypeOf(const ColumnInfo& column) {
  FieldType type = fieldTypeOf(column.sqlType, column.typeName, column.size);
  // Only an identity int becomes ftAutoInc; a bigint identity stays ftLargeint.
  if (type == FieldType::ftInteger && column.identity) return FieldType::ftAutoInc;
  return type;
}

FieldDef fieldDefOf(const ColumnInfo& column) {
  FieldDef def;
  def.name = column.name;
  def.type = fieldTypeOf(column);
  // Size is set only for sized types. For ftBCD it holds the column's digits, the same value as
  // scale.
  switch (def.type) {
    case FieldType::ftString: case FieldType::ftFixedChar: case FieldType::ftWideString:
    case FieldType::ftBytes: case FieldType::ftVarBytes:
      def.size = static_cast<int>(column.size);
      break;
    case FieldType::ftGuid: def.size = kGuidSize; break;
    case FieldType::ftBCD: def.size = column.digits; break;
    default: break;
  }
  switch (def.type) {
    case FieldType::ftBCD: case FieldType::ftCurrency: case FieldType::ftSmallint: case FieldType::ftInteger:
    case FieldType::ftAutoInc: case FieldType::ftWord: case FieldType::ftLargeint: case FieldType::ftFloat:
    case FieldType::ftBoolean:
      def.precision = static_cast<int>(column.size);
      break;
    default: break;
  }
  if (def.type == FieldType::ftBCD || def.type == FieldType::ftCurrency) def.scale = column.digits;
  // An identity column is never marked required, because the server fills it in; it is marked
  // read-only instead.
  def.required = !column.nullable && !column.identity;
  def.readOnly = column.identity;
  def.baseTable = column.baseTable;
  def.baseColumn = column.baseColumn;
  return def;
}

// The text is parsed as a decimal once. If that parse fails, a numeric type falls through and the
// raw text is returned.
Variant variantFromText(const std::string& text, FieldType type) {
  auto d = Decimal::parse(text);
  switch (type) {
    case FieldType::ftBCD: case FieldType::ftFMTBcd:
      if (d) return Variant::decimal(*d);
      break;
    case FieldType::ftCurrency:
      if (d) {
        // Rescaling to four places gives the scaled integer directly: "12.5" becomes mantissa
        // 125000. A value too large to rescale throws an overflow error.
        auto scaled = d->rescale(4);
        if (!scaled) throw QuillError("Overflow", kDispEOverflow);
        return Variant::currencyScaled(static_cast<int64_t>(scaled->mantissa));
      }
      break;
    case FieldType::ftFloat:
      if (d) return Variant(d->toDouble());
      break;
    case FieldType::ftGuid: return Variant(guidText(text));
    default: break;
  }
  return Variant(text);
}

bool readColumn(const DriverApi& api, SQLHSTMT stmt, SQLUSMALLINT column, FieldType type, Variant& out) {
  // Starting from null means a SQL NULL leaves out null without any further step.
  out = Variant::null();
  SQLLEN indicator = 0;
  switch (type) {
    case FieldType::ftSmallint: case FieldType::ftInteger: case FieldType::ftAutoInc: case FieldType::ftWord:
    case FieldType::ftLargeint: case FieldType::ftBoolean: {
      SQLBIGINT v = 0;
      if (!SQL_SUCCEEDED(api.getData(stmt, column, SQL_C_SBIGINT, &v, sizeof v, &indicator))) return false;
      if (indicator != SQL_NULL_DATA) out = integerVariant(v, type);
      return true;
    }
    case FieldType::ftFloat: {
      double v = 0;
      if (!SQL_SUCCEEDED(api.getData(stmt, column, SQL_C_DOUBLE, &v, sizeof v, &indicator))) return false;
      if (indicator != SQL_NULL_DATA) out = Variant(v);
      return true;
    }
    case FieldType::ftDate: case FieldType::ftTime: case FieldType::ftDateTime: case FieldType::ftTimeStamp: {
      SQL_TIMESTAMP_STRUCT ts{};
      if (!SQL_SUCCEEDED(api.getData(stmt, column, SQL_C_TYPE_TIMESTAMP, &ts, sizeof ts, &indicator))) return false;
      if (indicator != SQL_NULL_DATA) out = Variant::date(oleDateOf(ts));
      return true;
    }
    case FieldType::ftBytes: case FieldType::ftVarBytes: case FieldType::ftBlob: case FieldType::ftGraphic:
    case FieldType::ftTypedBinary: {
      std::string bytes;
      bool isNull = false;
      if (!readPieces(api, stmt, column, SQL_C_BINARY, bytes, isNull)) return false;
      if (!isNull) out = Variant(Variant::Bytes(bytes.begin(), bytes.end()));
      return true;
    }
    // Every type not handled above, including BCD, currency, GUID and all strings and memos, is
    // read as text.
    default: break;
  }
  std::string text;
  bool isNull = false;
  if (!readPieces(api, stmt, column, SQL_C_CHAR, text, isNull)) return false;
  if (isNull) return true;
  switch (type) {
    case FieldType::ftBCD: case FieldType::ftFMTBcd: case FieldType::ftCurrency: case FieldType::ftGuid:
      out = variantFromText(text, type);
      break;
    default: out = Variant(std::move(text));
  }
  return true;
}

std::unique_ptr<BoundParam> bindingOf(const CallParam& param, bool output) {
  auto b = std::make_unique<BoundParam>();
  b->name = param.name;
  // An output parameter is bound as input/output, so its value is also sent in.
  b->ioType = output ? SQL_PARAM_INPUT_OUTPUT : SQL_PARAM_INPUT;
  const Variant& v = param.value;
  bool isNull = v.isEmptyOrNull();
  FieldType type = param.type;
  // Strings, memos and unknown types: by the VARIANT's own kind.
  bool byKind = type == FieldType::ftUnknown || type == FieldType::ftString || type == FieldType::ftFixedChar ||
                type == FieldType::ftMemo || type == FieldType::ftFmtMemo || type == FieldType::ftVariant;
  if (byKind && !isNull) {
    switch (v.type()) {
      case VarType::Bool: type = FieldType::ftBoolean; break;
      case VarType::I1: case VarType::I2: case VarType::I4: case VarType::UI1: case VarType::UI2:
        type = FieldType::ftInteger;
        break;
      case VarType::I8: case VarType::UI4: type = FieldType::ftLargeint; break;
      case VarType::R4: case VarType::R8: type = FieldType::ftFloat; break;
      case VarType::CY: type = FieldType::ftCurrency; break;
      case VarType::Decimal: type = FieldType::ftBCD; break;
      case VarType::Date: type = FieldType::ftDateTime; break;
      case VarType::ByteArray: type = FieldType::ftVarBytes; break;
      default: break;
    }
  }
  // A NULL of unknown type is bound as an int NULL, so the server still gets a typed parameter.
  if (type == FieldType::ftUnknown && isNull) type = FieldType::ftInteger;
  b->type = type;
  b->indicator = isNull ? SQL_NULL_DATA : 0;

  // An output buffer is padded with nulls to at least the text plus one byte and at least
  // outputBytes (capped at kMaxOutputBytes), leaving the driver room to write the returned value.
  auto setText = [&](std::string text, SQLSMALLINT sqlType, size_t outputBytes) {
    b->cType = SQL_C_CHAR;
    b->sqlType = sqlType;
    if (!isNull) b->indicator = static_cast<SQLLEN>(text.size());
    b->buffer = std::move(text);
    if (output) b->buffer.resize(std::max(b->buffer.size() + 1, std::min(outputBytes, kMaxOutputBytes)), '\0');
    // An empty NULL input still gets one byte, so the bound buffer is never zero-length.
    if (b->buffer.empty()) b->buffer.push_back('\0');
  };
  auto setFixed = [&](const void* data, size_t size, SQLSMALLINT cType, SQLSMALLINT sqlType) {
    b->cType = cType;
    b->sqlType = sqlType;
    b->buffer = std::string(static_cast<const char*>(data), size);
    if (!isNull) b->indicator = static_cast<SQLLEN>(size);
  };

  // The declared size matters only for output parameters; without one they get room for 8000
  // characters.
  size_t declaredChars = param.size > 0 ? static_cast<size_t>(param.size) : kDefaultOutputChars;
  switch (type) {
    case FieldType::ftSmallint: case FieldType::ftInteger: case FieldType::ftWord: case FieldType::ftAutoInc:
    case FieldType::ftLargeint: {
      // All integer kinds travel as a 64-bit C value. Only ftLargeint takes the full 64-bit
      // conversion; the others go through toInt32.
      SQLBIGINT n = isNull ? 0 : (type == FieldType::ftLargeint ? v.toInt64() : v.toInt32());
      bool big = type == FieldType::ftLargeint;
      setFixed(&n, sizeof n, SQL_C_SBIGINT, big ? SQL_BIGINT : SQL_INTEGER);
      b->columnSize = big ? 19 : 10;
      b->declaration = big ? "bigint" : "int";
      break;
    }
    case FieldType::ftBoolean: {
      unsigned char bit = isNull ? 0 : (v.toBool() ? 1 : 0);
      setFixed(&bit, 1, SQL_C_BIT, SQL_BIT);
      b->declaration = "bit";
      break;
    }
    case FieldType::ftFloat: {
      double d = isNull ? 0 : v.toDouble();
      setFixed(&d, sizeof d, SQL_C_DOUBLE, SQL_FLOAT);
      b->columnSize = 53;
      b->declaration = "float";
      break;
    }
    case FieldType::ftCurrency: {
      // Currency is sent as fixed-point text with four decimals and declared as money.
      std::string text = isNull ? std::string() : Decimal{v.toCurrencyScaled(), 4}.toFixedString();
      setText(std::move(text), SQL_DECIMAL, 64);
      b->columnSize = 19;
      b->digits = 4;
      b->declaration = "money";
      break;
    }
    case FieldType::ftBCD: case FieldType::ftFMTBcd: {
      // With no declared precision, a NULL is declared as decimal(18,4).
      int precision = param.precision > 0 ? param.precision : 18;
      int scale = param.precision > 0 ? param.scale : 4;
      std::string text;
      if (!isNull) {
        Decimal d = v.toDecimal();
        if (param.precision <= 0) {
          // As the value needs it, as the embedded engine declares it.
          scale = d.scale;
          // Precision and scale come from the value itself: 123.45 has scale 2 and 5 digits,
          // giving decimal(5,2).
          precision = std::max(d.digits(), scale + 1);
        } else {
          // A declared precision is widened until the integer part fits at the declared scale.
          // Declared (10,2) with 123456789.5 (10 digits, scale 1) gives max(10, 10-1+2) = 11, so
          // decimal(11,2).
          precision = std::max(precision, std::max(d.digits() - d.scale + scale, scale + 1));
        }
        if (precision > Decimal::kMaxDigits) precision = Decimal::kMaxDigits;
        text = d.toString();
      }
      setText(std::move(text), SQL_DECIMAL, 64);
      b->columnSize = static_cast<SQLULEN>(precision);
      b->digits = static_cast<SQLSMALLINT>(scale);
      b->declaration = "decimal(" + std::to_string(precision) + "," + std::to_string(scale) + ")";
      break;
    }
    case FieldType::ftDate: case FieldType::ftTime: case FieldType::ftDateTime: case FieldType::ftTimeStamp: {
      // A NULL binds a zeroed struct. Values are declared as datetime, 23 characters with three
      // fractional digits.
      SQL_TIMESTAMP_STRUCT ts = isNull ? SQL_TIMESTAMP_STRUCT{} : timestampOf(v.toDate());
      setFixed(&ts, sizeof ts, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP);
      b->columnSize = 23;
      b->digits = 3;
      b->declaration = "datetime";
      break;
    }
    case FieldType::ftBytes: case FieldType::ftVarBytes: case FieldType::ftBlob: case FieldType::ftGraphic:
    case FieldType::ftTypedBinary: {
      Variant::Bytes bytes;
      if (!isNull)
        bytes = v.type() == VarType::BStr ? Variant::Bytes(v.rawString().begin(), v.rawString().end()) : v.toBytes();
      b->cType = SQL_C_BINARY;
      b->buffer.assign(bytes.begin(), bytes.end());
      if (!isNull) b->indicator = static_cast<SQLLEN>(bytes.size());
      // An input is sized by its bytes, but at least 1. An output is sized at least its declared
      // size, capped at 1 MiB in the buffer but not in the declaration.
      size_t size = std::max<size_t>(bytes.size(), output ? declaredChars : 1);
      if (output) b->buffer.resize(std::min(std::max(size, b->buffer.size()), kMaxOutputBytes));
      if (b->buffer.empty()) b->buffer.push_back('\0');
      b->sqlType = size > kMaxVarChar ? SQL_LONGVARBINARY : SQL_VARBINARY;
      b->columnSize = size;
      // A NULL gets varbinary(8000). Anything over 8000 bytes is declared varbinary(max) and bound
      // as long binary.
      b->declaration = isNull ? "varbinary(8000)"
                              : size > kMaxVarChar ? "varbinary(max)" : "varbinary(" + std::to_string(size) + ")";
      break;
    }
    case FieldType::ftGuid: {
      std::string text = isNull ? std::string() : v.toString();
      // A braced 38-character GUID is bound as its bare 36 characters.
      if (text.size() == kGuidSize && text.front() == '{' && text.back() == '}') text = text.substr(1, text.size() - 2);
      setText(std::move(text), SQL_GUID, 64);
      b->columnSize = 36;
      b->declaration = "uniqueidentifier";
      break;
    }
    // This branch handles strings, memos, wide strings and any remaining type. The output buffer
    // allows four bytes per character plus a terminator: a declared size of 50 gives 201 bytes.
    default: {
      bool wide = type == FieldType::ftWideString;
      std::string text = isNull ? std::string() : v.toString();
      size_t size = std::max<size_t>(text.size(), output ? declaredChars : 1);
      SQLULEN limit = wide ? kMaxNVarChar : kMaxVarChar;
      setText(std::move(text), wide ? (size > limit ? SQL_WLONGVARCHAR : SQL_WVARCHAR)
                                    : (size > limit ? SQL_LONGVARCHAR : SQL_VARCHAR),
              size * 4 + 1);
      b->columnSize = size;
      // Sized by the value, as the embedded engine declares it; a NULL
      // gets room for whatever the batch puts into it.
      std::string length = size > limit ? "max" : isNull ? std::to_string(limit) : std::to_string(size);
      b->declaration = (wide ? "nvarchar(" : "varchar(") + length + ")";
      break;
    }
  }
  return b;
}

// The driver writes into the buffer and indicator that bindingOf prepared. b.type is the resolved
// type, so integers narrow and text parses as they were bound.
Variant outputValue(const BoundParam& b) {
  if (b.indicator == SQL_NULL_DATA) return Variant::null();
  switch (b.cType) {
    case SQL_C_SBIGINT: {
      SQLBIGINT n = 0;
      std::memcpy(&n, b.buffer.data(), sizeof n);
      return integerVariant(n, b.type);
    }
    case SQL_C_BIT: return Variant(b.buffer[0] != 0);
    case SQL_C_DOUBLE: {
      double d = 0;
      std::memcpy(&d, b.buffer.data(), sizeof d);
      return Variant(d);
    }
    case SQL_C_TYPE_TIMESTAMP: {
      SQL_TIMESTAMP_STRUCT ts{};
      std::memcpy(&ts, b.buffer.data(), sizeof ts);
      return Variant::date(oleDateOf(ts));
    }
    case SQL_C_BINARY: {
      // A negative indicator counts as 0, and the length never exceeds the buffer.
      size_t n = std::min(static_cast<size_t>(std::max<SQLLEN>(b.indicator, 0)), b.buffer.size());
      return Variant(Variant::Bytes(b.buffer.begin(), b.buffer.begin() + static_cast<std::ptrdiff_t>(n)));
    }
    default: break;
  }
  // With SQL_NTS the length comes from the terminating null. Otherwise the indicator is clamped
  // and trailing nulls are stripped, before money, decimal and GUID text is parsed back by type.
  size_t n = b.indicator == SQL_NTS ? std::strlen(b.buffer.c_str())
                                    : std::min(static_cast<size_t>(std::max<SQLLEN>(b.indicator, 0)), b.buffer.size());
  std::string text = b.buffer.substr(0, n);
  while (!text.empty() && text.back() == '\0') text.pop_back();
  return variantFromText(text, b.type);
}

}  // namespace quill::db::odbc
