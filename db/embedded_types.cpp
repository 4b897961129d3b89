#include "db/embedded_types.h"

#include <limits>

#include "core/error.h"
#include "tsql/temporal.h"

namespace quill::db::embedded {
namespace {

using tsql::SqlType;

constexpr int kGuidSize = 38;  // "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}"

bool isMax(const tsql::TypeInfo& t) { return t.size == tsql::kMaxSize; }

int sizeOf(const tsql::TypeInfo& t, FieldType type) {
  switch (type) {
    case FieldType::ftString: case FieldType::ftFixedChar: case FieldType::ftWideString:
    case FieldType::ftBytes: case FieldType::ftVarBytes:
      return t.repr() == tsql::Repr::Temporal ? t.precision : t.size;
    case FieldType::ftGuid: return kGuidSize;
    case FieldType::ftBCD: return t.scale;
    default: return 0;
  }
}

int precisionOf(const tsql::TypeInfo& t, FieldType type) {
  if (type == FieldType::ftBCD || type == FieldType::ftCurrency) return t.precision;
  if (t.repr() == tsql::Repr::Integer || t.repr() == tsql::Repr::Float) return t.precision;
  return 0;
}

Variant decimalVariant(int64_t scaled, int scale) {
  return Variant::decimal(Decimal{Int128{scaled}, scale});
}

int64_t currencyFromScaled(int64_t scaled, int scale) {
  int64_t out = 0;
  if (!tsql::rescaleDecimal(scaled, scale, 4, out)) throw QuillError("Overflow", kDispEOverflow);
  return out;
}

std::string guidText(std::string_view canonical) {
  std::string out;
  out.reserve(canonical.size() + 2);
  out.push_back('{');
  out.append(canonical);
  out.push_back('}');
  return out;
}

// Values the engine holds as integers, floats or decimals, into the VARIANT
// of a numeric field.
Variant numericVariant(const tsql::Value& v, FieldType type) {
  switch (type) {
    case FieldType::ftSmallint: return Variant::integer(VarType::I2, v.asInteger());
    case FieldType::ftInteger: case FieldType::ftAutoInc: case FieldType::ftWord:
      return Variant(static_cast<int32_t>(v.asInteger()));
    case FieldType::ftLargeint: return Variant(v.asInteger());
    case FieldType::ftBoolean: return Variant(v.asInteger() != 0);
    default: break;
  }
  return Variant(v.toDouble());
}

}  // namespace

FieldType fieldTypeOf(const tsql::TypeInfo& type, bool identity) {
  switch (type.type) {
    case SqlType::Unknown: return FieldType::ftInteger;
    case SqlType::Bit: return FieldType::ftBoolean;
    case SqlType::TinyInt: return FieldType::ftWord;
    case SqlType::SmallInt: return FieldType::ftSmallint;
    case SqlType::Int: return identity ? FieldType::ftAutoInc : FieldType::ftInteger;
    case SqlType::BigInt: return FieldType::ftLargeint;
    case SqlType::Decimal: case SqlType::Numeric: return FieldType::ftBCD;
    case SqlType::Money: case SqlType::SmallMoney: return FieldType::ftCurrency;
    case SqlType::Float: case SqlType::Real: return FieldType::ftFloat;
    case SqlType::Char: return isMax(type) ? FieldType::ftMemo : FieldType::ftFixedChar;
    case SqlType::VarChar: return isMax(type) ? FieldType::ftMemo : FieldType::ftString;
    case SqlType::NChar: case SqlType::NVarChar:
      return isMax(type) ? FieldType::ftMemo : FieldType::ftWideString;
    case SqlType::Text: case SqlType::NText: return FieldType::ftMemo;
    case SqlType::DateTime: case SqlType::SmallDateTime: return FieldType::ftDateTime;
    case SqlType::Binary: return FieldType::ftBytes;
    case SqlType::VarBinary: return isMax(type) ? FieldType::ftBlob : FieldType::ftVarBytes;
    case SqlType::Image: return FieldType::ftBlob;
    case SqlType::UniqueIdentifier: return FieldType::ftGuid;
    // The nearest field types; a datetimeoffset goes as its text so that
    // the offset is not lost.
    case SqlType::Date: return FieldType::ftDate;
    case SqlType::Time: return FieldType::ftTime;
    case SqlType::DateTime2: return FieldType::ftDateTime;
    case SqlType::DateTimeOffset: return FieldType::ftWideString;
  }
  return FieldType::ftUnknown;
}

FieldDef fieldDefOf(const tsql::ResultColumn& column) {
  FieldDef def;
  def.name = column.name;
  def.type = fieldTypeOf(column.type, column.identity);
  def.size = sizeOf(column.type, def.type);
  def.precision = precisionOf(column.type, def.type);
  def.scale = def.type == FieldType::ftBCD || def.type == FieldType::ftCurrency ? column.type.scale : 0;
  def.required = !column.nullable && !column.identity;
  def.readOnly = column.identity;
  if (column.key) def.providerFlags |= pfInKey;
  def.baseTable = column.baseTable;
  def.baseColumn = column.baseColumn;
  return def;
}

ParamDesc paramDescOf(const tsql::ParameterInfo& info) {
  ParamDesc d;
  d.name = info.name;
  d.type = fieldTypeOf(info.type);
  d.size = sizeOf(info.type, d.type);
  d.precision = precisionOf(info.type, d.type);
  d.scale = d.type == FieldType::ftBCD || d.type == FieldType::ftCurrency ? info.type.scale : 0;
  d.direction = static_cast<ParamDirection>(info.direction);
  d.hasDefault = info.hasDefault;
  return d;
}

Variant variantOf(const tsql::Value& v, FieldType type) {
  using tsql::Repr;
  switch (v.kind()) {
    case Repr::Null: return Variant::null();
    case Repr::Integer: case Repr::Float:
      if (type == FieldType::ftBCD || type == FieldType::ftFMTBcd) {
        if (v.kind() == Repr::Integer) return Variant::decimal(Decimal::fromInt(v.asInteger()));
        auto d = Decimal::fromDouble(v.asDouble(), 15);
        return d ? Variant::decimal(*d) : Variant(v.asDouble());
      }
      if (type == FieldType::ftCurrency) return Variant::currency(v.toDouble());
      return numericVariant(v, type);
    case Repr::Decimal:
      if (type == FieldType::ftBCD || type == FieldType::ftFMTBcd) return decimalVariant(v.asInteger(), v.scale());
      if (type == FieldType::ftCurrency) return Variant::currencyScaled(currencyFromScaled(v.asInteger(), v.scale()));
      return numericVariant(v, type);
    case Repr::DateTime: return Variant::date(v.asDouble());
    case Repr::Binary: {
      const std::string& b = v.asString();
      return Variant(Variant::Bytes(b.begin(), b.end()));
    }
    case Repr::Guid: return Variant(guidText(v.asString()));
    case Repr::Text: return Variant(v.asString());
    case Repr::Temporal:
      if (v.temporalType() == SqlType::DateTimeOffset) return Variant(v.toDisplay());
      return Variant::date(tsql::temporalOleDate(v));
  }
  return Variant::null();
}

Variant variantOf(const tsql::RowReader& row, size_t column, FieldType type) {
  if (row.isNull(column)) return Variant::null();
  if (row.column(column).type.repr() == tsql::Repr::Temporal) return variantOf(row.value(column), type);
  switch (type) {
    case FieldType::ftSmallint: return Variant::integer(VarType::I2, row.integer(column));
    case FieldType::ftInteger: case FieldType::ftAutoInc: case FieldType::ftWord:
      return Variant(static_cast<int32_t>(row.integer(column)));
    case FieldType::ftLargeint: return Variant(row.integer(column));
    case FieldType::ftBoolean: return Variant(row.integer(column) != 0);
    case FieldType::ftDateTime: return Variant::date(row.real(column));
    case FieldType::ftString: case FieldType::ftFixedChar: case FieldType::ftWideString:
    case FieldType::ftMemo:
      return Variant(row.text(column));
    case FieldType::ftBytes: case FieldType::ftVarBytes: case FieldType::ftBlob: {
      std::string_view b = row.text(column);
      return Variant(Variant::Bytes(b.begin(), b.end()));
    }
    case FieldType::ftGuid: return Variant(guidText(row.text(column)));
    default: return variantOf(row.value(column), type);  // decimals, money, floats
  }
}

TypedValue engineValueOf(const Variant& v, FieldType type) {
  using tsql::TypeInfo;
  if (v.isEmptyOrNull()) return {TypeInfo::of(SqlType::Unknown), tsql::Value()};
  switch (type) {
    case FieldType::ftSmallint: case FieldType::ftInteger: case FieldType::ftWord:
    case FieldType::ftAutoInc:
      return {TypeInfo::of(SqlType::Int), tsql::Value::integer(v.toInt32())};
    case FieldType::ftLargeint: return {TypeInfo::of(SqlType::BigInt), tsql::Value::integer(v.toInt64())};
    case FieldType::ftBoolean: return {TypeInfo::of(SqlType::Bit), tsql::Value::integer(v.toBool() ? 1 : 0)};
    case FieldType::ftFloat: return {TypeInfo::of(SqlType::Float), tsql::Value::floating(v.toDouble())};
    case FieldType::ftCurrency:
      return {TypeInfo::of(SqlType::Money), tsql::Value::decimal(v.toCurrencyScaled(), 4)};
    case FieldType::ftBCD: case FieldType::ftFMTBcd: {
      Decimal d = v.toDecimal();
      // The engine holds a decimal in 64 bits: give up fraction digits first.
      while (d.scale > 0 && (d.mantissa > std::numeric_limits<int64_t>::max() ||
                             d.mantissa < std::numeric_limits<int64_t>::min() || d.scale > tsql::kMaxDecimalPrecision)) {
        auto smaller = d.rescale(d.scale - 1);
        if (!smaller) break;
        d = *smaller;
      }
      if (d.mantissa > std::numeric_limits<int64_t>::max() || d.mantissa < std::numeric_limits<int64_t>::min())
        throw QuillError("Overflow", kDispEOverflow);
      int64_t scaled = static_cast<int64_t>(d.mantissa);
      int digits = d.digits() < d.scale + 1 ? d.scale + 1 : d.digits();
      if (digits > tsql::kMaxDecimalPrecision) digits = tsql::kMaxDecimalPrecision;
      return {TypeInfo::decimal(digits, d.scale), tsql::Value::decimal(scaled, d.scale)};
    }
    case FieldType::ftDate: case FieldType::ftTime: case FieldType::ftDateTime:
    case FieldType::ftTimeStamp:
      return {TypeInfo::of(SqlType::DateTime), tsql::Value::dateTime(v.toDate())};
    case FieldType::ftBytes: case FieldType::ftVarBytes: case FieldType::ftBlob:
    case FieldType::ftGraphic: case FieldType::ftTypedBinary: {
      Variant::Bytes bytes = v.type() == VarType::BStr ? Variant::Bytes(v.rawString().begin(), v.rawString().end())
                                                        : v.toBytes();
      int32_t size = static_cast<int32_t>(bytes.size());
      return {TypeInfo{SqlType::VarBinary, size > 0 ? size : 1, 0, 0},
              tsql::Value::binary(std::string(bytes.begin(), bytes.end()))};
    }
    case FieldType::ftGuid: {
      std::string text = v.toString();
      if (text.size() == kGuidSize && text.front() == '{' && text.back() == '}') text = text.substr(1, text.size() - 2);
      return {TypeInfo::of(SqlType::UniqueIdentifier), tsql::Value::text(std::move(text))};
    }
    case FieldType::ftWideString: {
      std::string text = v.toString();
      int32_t size = static_cast<int32_t>(text.size());
      return {TypeInfo::nvarchar(size > 0 ? size : 1), tsql::Value::text(std::move(text))};
    }
    default: break;
  }
  // Strings, memos and types the layer passes through: by the VARIANT's own kind.
  switch (v.type()) {
    case VarType::Bool: return engineValueOf(v, FieldType::ftBoolean);
    case VarType::I1: case VarType::I2: case VarType::I4: case VarType::UI1: case VarType::UI2:
      return engineValueOf(v, FieldType::ftInteger);
    case VarType::I8: case VarType::UI4: return engineValueOf(v, FieldType::ftLargeint);
    case VarType::R4: case VarType::R8: return engineValueOf(v, FieldType::ftFloat);
    case VarType::CY: return engineValueOf(v, FieldType::ftCurrency);
    case VarType::Decimal: return engineValueOf(v, FieldType::ftBCD);
    case VarType::Date: return engineValueOf(v, FieldType::ftDateTime);
    case VarType::ByteArray: return engineValueOf(v, FieldType::ftVarBytes);
    default: break;
  }
  std::string text = v.toString();
  int32_t size = static_cast<int32_t>(text.size());
  return {TypeInfo::varchar(size > 0 ? size : 1), tsql::Value::text(std::move(text))};
}

}  // namespace quill::db::embedded
