#include "tds/type_map.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "core/ole_date.h"
#include "tsql/error.h"
#include "tsql/temporal.h"

namespace quill::tds {

using tsql::Repr;
using tsql::SqlType;
using tsql::TypeInfo;
using tsql::Value;
using Kind = WireType::Kind;

namespace {

constexpr uint32_t kLobMaxLength = 0x7FFFFFFF;
constexpr uint32_t kMaxInlineBytes = 8000;
constexpr char kTextPointer[16] = {'d', 'u', 'm', 'm', 'y', ' ', 't', 'e', 'x', 't', 'p', 't', 'r', 0, 0, 0};
constexpr char kTextTimestamp[8] = {'d', 'u', 'm', 'm', 'y', 'T', 'S', 0};
constexpr int kTicksPerDay = 300 * 86400;

uint8_t decimalBytes(int precision) { return precision <= 9 ? 5 : precision <= 19 ? 9 : precision <= 28 ? 13 : 17; }

WireType make(Kind kind, uint8_t type, uint32_t maxLength) {
  WireType w;
  w.kind = kind;
  w.type = type;
  w.maxLength = maxLength;
  return w;
}

// A character or binary type of `bytes` bytes; past 8000 or (max) it goes
// in PLP chunks, or as the legacy large type before TDS 7.2.
WireType sized(Kind kind, uint8_t inlineType, uint8_t lobType, int64_t bytes, bool isMax, uint32_t tdsVersion) {
  if (isMax || bytes > kMaxInlineBytes) {
    if (tdsVersion >= kTds72) {
      WireType w = make(kind, inlineType, kPlpMarker);
      w.plp = true;
      return w;
    }
    WireType w = make(kind, lobType, kLobMaxLength);
    w.legacyLob = true;
    return w;
  }
  return make(kind, inlineType, static_cast<uint32_t>(std::max<int64_t>(bytes, kind == Kind::Unicode ? 2 : 1)));
}

int64_t toInteger(const Value& v) {
  switch (v.kind()) {
    case Repr::Integer: return v.asInteger();
    case Repr::Decimal: return v.asInteger() / tsql::pow10i(v.scale());
    case Repr::Float:
    case Repr::DateTime: return static_cast<int64_t>(v.asDouble());
    case Repr::Text: return std::strtoll(v.asString().c_str(), nullptr, 10);
    default: return 0;
  }
}

// The value as a scaled integer at `scale`; false when it cannot be one.
bool toScaled(const Value& v, int scale, int64_t& out) {
  switch (v.kind()) {
    case Repr::Integer: return tsql::rescaleDecimal(v.asInteger(), 0, scale, out);
    case Repr::Decimal: return tsql::rescaleDecimal(v.asInteger(), v.scale(), scale, out);
    case Repr::Float:
    case Repr::DateTime: return tsql::doubleToDecimal(v.asDouble(), scale, out);
    case Repr::Text: return tsql::parseDecimal(v.asString(), scale, out);
    default: return false;
  }
}

double toDouble(const Value& v) {
  if (v.kind() == Repr::Text) return std::strtod(v.asString().c_str(), nullptr);
  return v.toDouble();
}

std::string toText(const Value& v) {
  switch (v.kind()) {
    case Repr::Text:
    case Repr::Guid:
    case Repr::Binary: return v.asString();
    default: return v.toDisplay();
  }
}

void putDecimal(std::string& out, const WireType& w, int64_t scaled) {
  uint8_t len = decimalBytes(w.precision);
  putU8(out, len);
  putU8(out, scaled < 0 ? 0 : 1);
  uint64_t magnitude = scaled < 0 ? 0 - static_cast<uint64_t>(scaled) : static_cast<uint64_t>(scaled);
  for (int i = 0; i < len - 1; ++i) putU8(out, i < 8 ? static_cast<uint8_t>(magnitude >> (8 * i)) : 0);
}

void putDateTime(std::string& out, const WireType& w, double ole) {
  int32_t days;
  uint32_t ticks;
  oleToTdsDateTime(ole, days, ticks);
  if (w.maxLength == 4) {
    // smalldatetime: whole minutes, rounded.
    uint32_t minutes = (ticks + 30 * 300) / (60 * 300);
    if (minutes >= 1440) {
      minutes -= 1440;
      ++days;
    }
    putU8(out, 4);
    putU16(out, static_cast<uint16_t>(days));
    putU16(out, static_cast<uint16_t>(minutes));
    return;
  }
  putU8(out, 8);
  putU32(out, static_cast<uint32_t>(days));
  putU32(out, ticks);
}

// date, time, datetime2, datetimeoffset: the time as 10^-scale second
// units in 3 to 5 bytes, the days since 0001-01-01 in 3, the offset in 2;
// a datetimeoffset's date and time are UTC.
void putTemporal(std::string& out, const WireType& w, const Value& v) {
  int64_t ticks = v.asInteger();
  if (w.type == kTypeDateTimeOffsetN) ticks -= static_cast<int64_t>(v.offset()) * 60 * tsql::kTicksPerSecond;
  int64_t days = ticks / tsql::kTicksPerDay;
  int64_t time = (ticks % tsql::kTicksPerDay) / tsql::pow10i(7 - w.scale);
  int timeBytes = w.scale <= 2 ? 3 : w.scale <= 4 ? 4 : 5;
  putU8(out, static_cast<uint8_t>(w.maxLength));
  if (w.type != kTypeDateN)
    for (int k = 0; k < timeBytes; ++k) putU8(out, static_cast<uint8_t>(static_cast<uint64_t>(time) >> (8 * k)));
  if (w.type != kTypeTimeN)
    for (int k = 0; k < 3; ++k) putU8(out, static_cast<uint8_t>(static_cast<uint64_t>(days) >> (8 * k)));
  if (w.type == kTypeDateTimeOffsetN) putU16(out, static_cast<uint16_t>(static_cast<int16_t>(v.offset())));
}

// Character or binary bytes in the form of the wire type; an inline value
// never passes its declared length, so the stream stays well formed.
void putBytes(std::string& out, const WireType& w, std::string_view bytes) {
  if (w.plp) {
    putU64(out, bytes.size());
    if (!bytes.empty()) {
      putU32(out, static_cast<uint32_t>(bytes.size()));
      out.append(bytes);
    }
    putU32(out, 0);
    return;
  }
  if (w.legacyLob) {
    putU8(out, sizeof kTextPointer);
    out.append(kTextPointer, sizeof kTextPointer);
    out.append(kTextTimestamp, sizeof kTextTimestamp);
    putU32(out, static_cast<uint32_t>(bytes.size()));
    out.append(bytes);
    return;
  }
  size_t n = std::min<size_t>(bytes.size(), w.maxLength);
  if (w.kind == Kind::Unicode) n &= ~size_t{1};
  putU16(out, static_cast<uint16_t>(n));
  out.append(bytes.substr(0, n));
}

// Appends text converted for the wire type and writes it with its length.
void putText(std::string& out, const WireType& w, std::string_view utf8, NarrowText& narrow) {
  // Convert into the output buffer after room for the length, then fix up:
  // no copy of the converted text.
  size_t lengthAt = out.size();
  size_t prefix = w.plp ? 8 + 4 : w.legacyLob ? 1 + 16 + 8 + 4 : 2;
  out.resize(lengthAt + prefix);
  size_t dataAt = out.size();
  if (w.kind == Kind::Unicode) appendUtf16(out, utf8);
  else narrow.appendFromUtf8(out, utf8);
  size_t n = out.size() - dataAt;
  char* p = out.data() + lengthAt;
  auto put = [&p](uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) *p++ = static_cast<char>(v >> (8 * i));
  };
  if (w.plp) {
    put(n, 8);
    if (n == 0) {
      out.resize(lengthAt + 8);  // no chunk for an empty value
    } else {
      put(n, 4);
    }
    putU32(out, 0);
  } else if (w.legacyLob) {
    *p++ = sizeof kTextPointer;
    std::copy(kTextPointer, kTextPointer + sizeof kTextPointer, p);
    p += sizeof kTextPointer;
    std::copy(kTextTimestamp, kTextTimestamp + sizeof kTextTimestamp, p);
    p += sizeof kTextTimestamp;
    put(n, 4);
  } else {
    if (n > w.maxLength) {
      n = w.maxLength;
      if (w.kind == Kind::Unicode) n &= ~size_t{1};
      out.resize(dataAt + n);
    }
    put(n, 2);
  }
}

void putGuid(std::string& out, const Value& v) {
  uint8_t bytes[16];
  if (!guidToBytes(toText(v), bytes)) {
    putU8(out, 0);
    return;
  }
  putU8(out, 16);
  out.append(reinterpret_cast<const char*>(bytes), 16);
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

int codePageOfCollation(const Collation& c, int fallback) {
  uint32_t lcid = c[0] | c[1] << 8 | (c[2] & 0x0F) << 16;
  switch (lcid) {
    case 0x0804:
    case 0x1004: return 936;
    case 0x0404:
    case 0x0C04:
    case 0x1404: return 950;
    case 0:
      return fallback;
    default: return fallback == 936 || fallback == 950 ? 1252 : fallback;
  }
}

tsql::SqlException unsupportedType(uint8_t type) {
  return tsql::errors::raise(8016, {std::string(1, "0123456789ABCDEF"[type >> 4]), std::string(1, "0123456789ABCDEF"[type & 15])});
}

// Days since 0001-01-01 in three bytes, and a time of day in 10^-scale
// seconds in three to five: the newer date and time types.
// The time of day in 100 ns ticks from its 10^-scale second units (3 to 5
// bytes).
int64_t timeTicks(ByteReader& in, uint8_t scale) {
  size_t n = scale <= 2 ? 3 : scale <= 4 ? 4 : 5;
  std::string_view b = in.bytes(n);
  uint64_t units = 0;
  for (size_t i = n; i-- > 0;) units = units << 8 | static_cast<uint8_t>(b[i]);
  if (units >= static_cast<uint64_t>(86400 * tsql::pow10i(scale))) throw ProtocolError("time of day out of range");
  return static_cast<int64_t>(units) * tsql::pow10i(7 - scale);
}

TypeInfo temporalTypeOf(const WireType& w) {
  switch (w.type) {
    case kTypeDateN: return TypeInfo::of(SqlType::Date);
    case kTypeTimeN: return *tsql::typeFromName("time", w.scale);
    case kTypeDateTime2N: return *tsql::typeFromName("datetime2", w.scale);
    default: return *tsql::typeFromName("datetimeoffset", w.scale);
  }
}

uint32_t read3(ByteReader& in) {
  std::string_view b = in.bytes(3);
  return static_cast<uint8_t>(b[0]) | static_cast<uint8_t>(b[1]) << 8 | static_cast<uint32_t>(static_cast<uint8_t>(b[2])) << 16;
}

double withTime(double day, double fraction) { return day >= 0 ? day + fraction : day - fraction; }

std::string readPlp(ByteReader& in, bool& isNull) {
  uint64_t total = in.u64();
  isNull = total == kPlpNull;
  std::string out;
  if (isNull) return out;
  if (total != kPlpUnknownLength && total > in.remaining()) throw ProtocolError("PLP length past the message");
  for (;;) {
    uint32_t chunk = in.u32();
    if (chunk == 0) break;
    out.append(in.bytes(chunk));
  }
  if (total != kPlpUnknownLength && total != out.size()) throw ProtocolError("PLP chunks do not add up");
  return out;
}

}  // namespace

WireType wireTypeOf(const TypeInfo& t, uint32_t tdsVersion) {
  bool isMax = t.size == tsql::kMaxSize;
  switch (t.type) {
    case SqlType::Bit: return make(Kind::Bit, kTypeBitN, 1);
    case SqlType::TinyInt: return make(Kind::Int, kTypeIntN, 1);
    case SqlType::SmallInt: return make(Kind::Int, kTypeIntN, 2);
    case SqlType::Int: return make(Kind::Int, kTypeIntN, 4);
    case SqlType::BigInt: return make(Kind::Int, kTypeIntN, 8);
    case SqlType::Decimal:
    case SqlType::Numeric: {
      int precision = t.precision ? t.precision : tsql::kMaxDecimalPrecision;
      WireType w = make(Kind::Decimal, t.type == SqlType::Numeric ? kTypeNumericN : kTypeDecimalN, decimalBytes(precision));
      w.precision = static_cast<uint8_t>(precision);
      w.scale = std::min(t.scale, w.precision);
      return w;
    }
    case SqlType::Money: {
      WireType w = make(Kind::Money, kTypeMoneyN, 8);
      w.precision = 19;
      w.scale = 4;
      return w;
    }
    case SqlType::SmallMoney: {
      WireType w = make(Kind::Money, kTypeMoneyN, 4);
      w.precision = 10;
      w.scale = 4;
      return w;
    }
    case SqlType::Float: return make(Kind::Float, kTypeFloatN, 8);
    case SqlType::Real: return make(Kind::Float, kTypeFloatN, 4);
    case SqlType::DateTime: return make(Kind::DateTime, kTypeDateTimeN, 8);
    case SqlType::SmallDateTime: return make(Kind::DateTime, kTypeDateTimeN, 4);
    case SqlType::Char: return sized(Kind::Narrow, kTypeBigChar, kTypeText, t.size, isMax, tdsVersion);
    case SqlType::VarChar: return sized(Kind::Narrow, kTypeBigVarChar, kTypeText, t.size, isMax, tdsVersion);
    case SqlType::NChar:
      return sized(Kind::Unicode, kTypeNChar, kTypeNText, int64_t{2} * t.size, isMax, tdsVersion);
    case SqlType::NVarChar:
      return sized(Kind::Unicode, kTypeNVarChar, kTypeNText, int64_t{2} * t.size, isMax, tdsVersion);
    case SqlType::Binary: return sized(Kind::Binary, kTypeBigBinary, kTypeImage, t.size, isMax, tdsVersion);
    case SqlType::VarBinary: return sized(Kind::Binary, kTypeBigVarBinary, kTypeImage, t.size, isMax, tdsVersion);
    case SqlType::Text: {
      WireType w = make(Kind::Narrow, kTypeText, kLobMaxLength);
      w.legacyLob = true;
      return w;
    }
    case SqlType::NText: {
      WireType w = make(Kind::Unicode, kTypeNText, kLobMaxLength - 1);
      w.legacyLob = true;
      return w;
    }
    case SqlType::Image: {
      WireType w = make(Kind::Binary, kTypeImage, kLobMaxLength);
      w.legacyLob = true;
      return w;
    }
    case SqlType::UniqueIdentifier: return make(Kind::Guid, kTypeGuid, 16);
    case SqlType::Date:
    case SqlType::Time:
    case SqlType::DateTime2:
    case SqlType::DateTimeOffset: {
      // Older clients get the text, as long as the type's longest text.
      if (tdsVersion < kTds73A) return sized(Kind::Unicode, kTypeNVarChar, kTypeNText, int64_t{2} * t.precision, false, tdsVersion);
      uint8_t type = t.type == SqlType::Date ? kTypeDateN
                     : t.type == SqlType::Time ? kTypeTimeN
                     : t.type == SqlType::DateTime2 ? kTypeDateTime2N
                                                    : kTypeDateTimeOffsetN;
      WireType w = make(Kind::Temporal, type, static_cast<uint32_t>(t.byteSize()));
      w.scale = t.type == SqlType::Date ? 0 : t.scale;
      return w;
    }
    case SqlType::Unknown: break;
  }
  // The type of a bare NULL: int, as SQL Server describes it.
  return make(Kind::Int, kTypeIntN, 4);
}

void putTypeInfo(std::string& out, const WireType& w, const Collation& collation) {
  putU8(out, w.type);
  switch (w.type) {
    case kTypeDecimalN:
    case kTypeNumericN:
      putU8(out, static_cast<uint8_t>(w.maxLength));
      putU8(out, w.precision);
      putU8(out, w.scale);
      return;
    case kTypeBigChar:
    case kTypeBigVarChar:
    case kTypeNChar:
    case kTypeNVarChar:
      putU16(out, w.plp ? kPlpMarker : static_cast<uint16_t>(w.maxLength));
      out.append(reinterpret_cast<const char*>(collation.data()), collation.size());
      return;
    case kTypeBigBinary:
    case kTypeBigVarBinary: putU16(out, w.plp ? kPlpMarker : static_cast<uint16_t>(w.maxLength)); return;
    case kTypeText:
    case kTypeNText:
      putU32(out, w.maxLength);
      out.append(reinterpret_cast<const char*>(collation.data()), collation.size());
      return;
    case kTypeImage: putU32(out, w.maxLength); return;
    case kTypeDateN: return;
    case kTypeTimeN:
    case kTypeDateTime2N:
    case kTypeDateTimeOffsetN: putU8(out, w.scale); return;
    default: putU8(out, static_cast<uint8_t>(w.maxLength)); return;
  }
}

void putNull(std::string& out, const WireType& w) {
  if (w.plp) putU64(out, kPlpNull);
  else if (w.legacyLob) putU8(out, 0);
  else if (w.kind == Kind::Narrow || w.kind == Kind::Unicode || w.kind == Kind::Binary) putU16(out, 0xFFFF);
  else putU8(out, 0);
}

void putValue(std::string& out, const WireType& w, const Value& v, NarrowText& narrow) {
  if (v.isNull()) {
    putNull(out, w);
    return;
  }
  switch (w.kind) {
    case Kind::Null: putNull(out, w); return;
    case Kind::Int: {
      int64_t i = toInteger(v);
      putU8(out, static_cast<uint8_t>(w.maxLength));
      for (uint32_t k = 0; k < w.maxLength; ++k) putU8(out, static_cast<uint8_t>(static_cast<uint64_t>(i) >> (8 * k)));
      return;
    }
    case Kind::Bit:
      putU8(out, 1);
      putU8(out, toInteger(v) != 0 || (v.kind() == Repr::Float && v.asDouble() != 0) ? 1 : 0);
      return;
    case Kind::Decimal: {
      int64_t scaled;
      if (!toScaled(v, w.scale, scaled)) {
        putNull(out, w);
        return;
      }
      putDecimal(out, w, scaled);
      return;
    }
    case Kind::Money: {
      int64_t scaled;
      if (!toScaled(v, 4, scaled)) {
        putNull(out, w);
        return;
      }
      putU8(out, static_cast<uint8_t>(w.maxLength));
      if (w.maxLength == 4) {
        putU32(out, static_cast<uint32_t>(static_cast<int32_t>(scaled)));
      } else {
        putU32(out, static_cast<uint32_t>(static_cast<uint64_t>(scaled) >> 32));
        putU32(out, static_cast<uint32_t>(scaled));
      }
      return;
    }
    case Kind::Float:
      putU8(out, static_cast<uint8_t>(w.maxLength));
      if (w.maxLength == 4) putF32(out, static_cast<float>(toDouble(v)));
      else putF64(out, toDouble(v));
      return;
    case Kind::DateTime:
      if (v.kind() != Repr::DateTime && v.kind() != Repr::Float) {
        putNull(out, w);
        return;
      }
      putDateTime(out, w, v.asDouble());
      return;
    case Kind::Narrow:
    case Kind::Unicode: putText(out, w, toText(v), narrow); return;
    case Kind::Binary: putBytes(out, w, toText(v)); return;
    case Kind::Guid: putGuid(out, v); return;
    case Kind::Temporal:
      if (v.kind() != Repr::Temporal) {
        putNull(out, w);
        return;
      }
      putTemporal(out, w, v);
      return;
  }
}

void putColumn(std::string& out, const WireType& w, const tsql::RowReader& row, size_t i, NarrowText& narrow) {
  if (row.isNull(i)) {
    putNull(out, w);
    return;
  }
  Repr repr = row.column(i).type.repr();
  switch (w.kind) {
    case Kind::Int:
      if (repr == Repr::Integer) {
        int64_t v = row.integer(i);
        putU8(out, static_cast<uint8_t>(w.maxLength));
        for (uint32_t k = 0; k < w.maxLength; ++k) putU8(out, static_cast<uint8_t>(static_cast<uint64_t>(v) >> (8 * k)));
        return;
      }
      break;
    case Kind::Float:
      if (repr == Repr::Float) {
        putU8(out, static_cast<uint8_t>(w.maxLength));
        if (w.maxLength == 4) putF32(out, static_cast<float>(row.real(i)));
        else putF64(out, row.real(i));
        return;
      }
      break;
    case Kind::Narrow:
    case Kind::Unicode:
      if (repr == Repr::Text) {
        putText(out, w, row.text(i), narrow);
        return;
      }
      break;
    default: break;
  }
  putValue(out, w, row.value(i), narrow);
}

WireType readTypeInfo(ByteReader& in, Collation& collation) {
  uint8_t type = in.u8();
  auto fixed = [&](Kind kind, uint32_t size) {
    WireType w = make(kind, type, size);
    w.fixed = true;
    return w;
  };
  auto byteLength = [&](Kind kind, std::initializer_list<uint8_t> allowed) {
    uint8_t len = in.u8();
    if (std::find(allowed.begin(), allowed.end(), len) == allowed.end()) throw ProtocolError("bad length of a fixed type");
    return make(kind, type, len);
  };
  auto readCollation = [&] {
    std::string_view c = in.bytes(5);
    std::copy(c.begin(), c.end(), collation.begin());
  };
  switch (type) {
    case kTypeNull: return fixed(Kind::Null, 0);
    case kTypeInt1: return fixed(Kind::Int, 1);
    case kTypeBit: return fixed(Kind::Bit, 1);
    case kTypeInt2: return fixed(Kind::Int, 2);
    case kTypeInt4: return fixed(Kind::Int, 4);
    case kTypeInt8: return fixed(Kind::Int, 8);
    case kTypeFloat4: return fixed(Kind::Float, 4);
    case kTypeFloat8: return fixed(Kind::Float, 8);
    case kTypeMoney4: return fixed(Kind::Money, 4);
    case kTypeMoney: return fixed(Kind::Money, 8);
    case kTypeDateTime4: return fixed(Kind::DateTime, 4);
    case kTypeDateTime: return fixed(Kind::DateTime, 8);
    case kTypeIntN: return byteLength(Kind::Int, {1, 2, 4, 8});
    case kTypeBitN: return byteLength(Kind::Bit, {1});
    case kTypeFloatN: return byteLength(Kind::Float, {4, 8});
    case kTypeMoneyN: return byteLength(Kind::Money, {4, 8});
    case kTypeDateTimeN: return byteLength(Kind::DateTime, {4, 8});
    case kTypeGuid: return byteLength(Kind::Guid, {16});
    case kTypeDecimalN:
    case kTypeNumericN:
    case kTypeDecimalLegacy:
    case kTypeNumericLegacy: {
      WireType w = make(Kind::Decimal, type, in.u8());
      w.precision = in.u8();
      w.scale = in.u8();
      if (w.maxLength > 17 || w.precision < 1 || w.precision > 38 || w.scale > w.precision)
        throw ProtocolError("bad decimal type");
      return w;
    }
    case kTypeDateN: return make(Kind::Temporal, type, 3);
    case kTypeTimeN:
    case kTypeDateTime2N:
    case kTypeDateTimeOffsetN: {
      WireType w = make(Kind::Temporal, type, 0);
      w.scale = in.u8();
      if (w.scale > 7) throw ProtocolError("bad time scale");
      return w;
    }
    case kTypeBigChar:
    case kTypeBigVarChar:
    case kTypeNChar:
    case kTypeNVarChar:
    case kTypeBigBinary:
    case kTypeBigVarBinary: {
      bool unicode = type == kTypeNChar || type == kTypeNVarChar;
      bool binary = type == kTypeBigBinary || type == kTypeBigVarBinary;
      WireType w = make(unicode ? Kind::Unicode : binary ? Kind::Binary : Kind::Narrow, type, in.u16());
      w.plp = w.maxLength == kPlpMarker && (type == kTypeBigVarChar || type == kTypeNVarChar || type == kTypeBigVarBinary);
      if (!w.plp && (w.maxLength > kMaxInlineBytes || w.maxLength == 0)) throw ProtocolError("bad length of a character type");
      if (!binary) readCollation();
      return w;
    }
    case kTypeText:
    case kTypeNText:
    case kTypeImage: {
      WireType w = make(type == kTypeNText ? Kind::Unicode : type == kTypeText ? Kind::Narrow : Kind::Binary, type, in.u32());
      w.legacyLob = true;
      if (type != kTypeImage) readCollation();
      return w;
    }
    default: throw unsupportedType(type);
  }
}

void readValue(ByteReader& in, const WireType& w, const Collation& collation, NarrowText& narrow, TypeInfo& type,
               Value& value) {
  value = Value();
  // The engine type first: a NULL still has one.
  switch (w.kind) {
    case Kind::Null: type = TypeInfo::of(SqlType::Unknown); break;
    case Kind::Temporal: type = temporalTypeOf(w); break;
    case Kind::Int:
      type = TypeInfo::of(w.maxLength == 1 ? SqlType::TinyInt : w.maxLength == 2 ? SqlType::SmallInt
                          : w.maxLength == 4 ? SqlType::Int : SqlType::BigInt);
      break;
    case Kind::Bit: type = TypeInfo::of(SqlType::Bit); break;
    case Kind::Float: type = TypeInfo::of(w.maxLength == 4 ? SqlType::Real : SqlType::Float); break;
    case Kind::Money: type = TypeInfo::of(w.maxLength == 4 ? SqlType::SmallMoney : SqlType::Money); break;
    case Kind::DateTime:
      type = TypeInfo::of(w.type == kTypeDateTime4 || (w.type == kTypeDateTimeN && w.maxLength == 4)
                              ? SqlType::SmallDateTime : SqlType::DateTime);
      break;
    case Kind::Guid: type = TypeInfo::of(SqlType::UniqueIdentifier); break;
    case Kind::Decimal: {
      int scale = std::min<int>(w.scale, tsql::kMaxDecimalPrecision);
      type = TypeInfo::decimal(std::min<int>(w.precision, tsql::kMaxDecimalPrecision), scale);
      if (type.precision < type.scale) type = TypeInfo::decimal(tsql::kMaxDecimalPrecision, scale);
      type.type = w.type == kTypeNumericN || w.type == kTypeNumericLegacy ? SqlType::Numeric : SqlType::Decimal;
      break;
    }
    case Kind::Narrow:
      if (w.legacyLob) type = TypeInfo::of(SqlType::Text);
      else type = {w.type == kTypeBigChar ? SqlType::Char : SqlType::VarChar,
                   w.plp ? tsql::kMaxSize : static_cast<int32_t>(w.maxLength), 0, 0};
      break;
    case Kind::Unicode:
      if (w.legacyLob) type = TypeInfo::of(SqlType::NText);
      else type = {w.type == kTypeNChar ? SqlType::NChar : SqlType::NVarChar,
                   w.plp ? tsql::kMaxSize : static_cast<int32_t>(w.maxLength / 2), 0, 0};
      break;
    case Kind::Binary:
      if (w.legacyLob) type = TypeInfo::of(SqlType::Image);
      else type = {w.type == kTypeBigBinary ? SqlType::Binary : SqlType::VarBinary,
                   w.plp ? tsql::kMaxSize : static_cast<int32_t>(w.maxLength), 0, 0};
      break;
  }

  // Then the value.
  std::string bytes;
  bool isNull = false;
  if (w.plp) {
    bytes = readPlp(in, isNull);
  } else if (w.legacyLob) {
    uint32_t len = in.u32();
    if (len == 0xFFFFFFFF) return;
    bytes = std::string(in.bytes(len));
  } else if (w.kind == Kind::Narrow || w.kind == Kind::Unicode || w.kind == Kind::Binary) {
    uint16_t len = in.u16();
    if (len == 0xFFFF) return;
    if (len > w.maxLength) throw ProtocolError("value longer than its type");
    bytes = std::string(in.bytes(len));
  } else if (w.kind == Kind::Null) {
    return;
  } else {
    uint8_t len = w.fixed ? static_cast<uint8_t>(w.maxLength) : in.u8();
    if (len == 0) return;
    if (w.kind == Kind::Temporal) {
      ByteReader part(in.bytes(len));
      int64_t ticks = w.type == kTypeDateN ? 0 : timeTicks(part, w.scale);
      int offset = 0;
      if (w.type != kTypeTimeN) {
        uint32_t days = read3(part);
        if (days > tsql::kMaxTemporalDays) throw ProtocolError("date out of range");
        ticks += static_cast<int64_t>(days) * tsql::kTicksPerDay;
      }
      if (w.type == kTypeDateTimeOffsetN) {
        // The date and time came in UTC; the engine keeps the local time.
        offset = static_cast<int16_t>(part.u16());
        if (offset < -tsql::kMaxOffsetMinutes || offset > tsql::kMaxOffsetMinutes) throw ProtocolError("bad time zone offset");
        ticks += static_cast<int64_t>(offset) * 60 * tsql::kTicksPerSecond;
      }
      if (!part.atEnd()) throw ProtocolError("bad length of a date or time value");
      value = Value::temporal(type.type, ticks, type.scale, offset);
      return;
    }
    if (len > w.maxLength && !w.fixed) throw ProtocolError("value longer than its type");
    bytes = std::string(in.bytes(len));
  }
  if (isNull) return;

  ByteReader b(bytes);
  switch (w.kind) {
    case Kind::Int: {
      if (bytes.size() != 1 && bytes.size() != 2 && bytes.size() != 4 && bytes.size() != 8)
        throw ProtocolError("bad integer length");
      uint64_t raw = bytes.size() == 1 ? b.u8() : bytes.size() == 2 ? b.u16() : bytes.size() == 4 ? b.u32() : b.u64();
      int64_t v = bytes.size() == 1 ? static_cast<int64_t>(raw)
                  : bytes.size() == 2 ? static_cast<int16_t>(raw)
                  : bytes.size() == 4 ? static_cast<int32_t>(raw) : static_cast<int64_t>(raw);
      value = Value::integer(v);
      return;
    }
    case Kind::Bit: value = Value::integer(b.u8() ? 1 : 0); return;
    case Kind::Float:
      if (bytes.size() == 4) {
        uint32_t bits = b.u32();
        float f;
        std::memcpy(&f, &bits, 4);
        value = Value::floating(f);
      } else if (bytes.size() == 8) {
        uint64_t bits = b.u64();
        double d;
        std::memcpy(&d, &bits, 8);
        value = Value::floating(d);
      } else {
        throw ProtocolError("bad float length");
      }
      return;
    case Kind::Money:
      if (bytes.size() == 4) {
        value = Value::decimal(static_cast<int32_t>(b.u32()), 4);
      } else if (bytes.size() == 8) {
        uint64_t high = b.u32();
        uint64_t low = b.u32();
        value = Value::decimal(static_cast<int64_t>(high << 32 | low), 4);
      } else {
        throw ProtocolError("bad money length");
      }
      return;
    case Kind::DateTime:
      if (bytes.size() == 8) {
        int32_t days = static_cast<int32_t>(b.u32());
        uint32_t ticks = b.u32();
        if (ticks >= static_cast<uint32_t>(kTicksPerDay)) throw ProtocolError("datetime ticks out of range");
        value = Value::dateTime(tdsDateTimeToOle(days, ticks));
      } else if (bytes.size() == 4) {
        uint16_t days = b.u16();
        uint16_t minutes = b.u16();
        if (minutes >= 1440) throw ProtocolError("smalldatetime minutes out of range");
        value = Value::dateTime(tdsDateTimeToOle(days, static_cast<uint32_t>(minutes) * 60 * 300));
      } else {
        throw ProtocolError("bad datetime length");
      }
      return;
    case Kind::Guid:
      if (bytes.size() != 16) throw ProtocolError("bad uniqueidentifier length");
      value = Value::guid(guidFromBytes(reinterpret_cast<const uint8_t*>(bytes.data())));
      return;
    case Kind::Decimal: {
      if (bytes.empty()) throw ProtocolError("bad decimal length");
      bool positive = b.u8() != 0;
      tsql::Int128 magnitude = 0;
      std::string_view digits = b.bytes(b.remaining());
      for (size_t i = digits.size(); i-- > 0;) {
        if (magnitude >> 100) throw tsql::errors::overflow(type.name());
        magnitude = magnitude << 8 | static_cast<uint8_t>(digits[i]);
      }
      // The engine keeps at most 18 digits at a scale of at most 18.
      int scale = w.scale;
      while (scale > type.scale && magnitude % 10 == 0) {
        magnitude /= 10;
        --scale;
      }
      bool fits = scale <= type.scale && magnitude < static_cast<tsql::Int128>(tsql::pow10i(tsql::kMaxDecimalPrecision));
      // Money's 19 digits at scale 4 (the form ODBC gives it) fit a 64-bit
      // scaled value too; the engine holds those as money.
      if (!fits && scale <= 4 && magnitude <= static_cast<tsql::Int128>(INT64_MAX) / tsql::pow10i(4 - scale)) {
        type = tsql::TypeInfo::of(SqlType::Money);
        fits = true;
      }
      if (!fits) throw tsql::errors::overflow(type.name());
      int64_t scaled = static_cast<int64_t>(magnitude);
      if (scale < type.scale) tsql::rescaleDecimal(scaled, scale, type.scale, scaled);
      value = Value::decimal(positive ? scaled : -scaled, type.scale);
      return;
    }
    case Kind::Narrow: {
      int codePage = codePageOfCollation(collation, narrow.codePage());
      if (codePage == narrow.codePage()) {
        value = Value::text(narrow.toUtf8(bytes));
      } else {
        NarrowText other(codePage);
        value = Value::text(other.toUtf8(bytes));
      }
      return;
    }
    case Kind::Unicode: value = Value::text(utf16ToUtf8(bytes)); return;
    case Kind::Binary: value = Value::binary(std::move(bytes)); return;
    case Kind::Null:
    case Kind::Temporal: return;  // read above
  }
}

void oleToTdsDateTime(double ole, int32_t& days, uint32_t& ticks) {
  double whole = std::trunc(ole);
  double fraction = std::fabs(ole - whole);
  auto t = static_cast<int64_t>(std::llround(fraction * kTicksPerDay));
  int64_t d = static_cast<int64_t>(whole) - 2;
  if (t >= kTicksPerDay) {
    t -= kTicksPerDay;
    ++d;
  }
  days = static_cast<int32_t>(d);
  ticks = static_cast<uint32_t>(t);
}

double tdsDateTimeToOle(int32_t days, uint32_t ticks) {
  double day = static_cast<double>(days) + 2.0;
  return withTime(day, static_cast<double>(ticks) / kTicksPerDay);
}

bool guidToBytes(std::string_view text, uint8_t out[16]) {
  if (text.size() == 38 && text.front() == '{' && text.back() == '}') text = text.substr(1, 36);
  if (text.size() != 36 || text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-') return false;
  uint8_t raw[16];
  size_t k = 0;
  for (size_t i = 0; i < text.size();) {
    if (text[i] == '-') {
      ++i;
      continue;
    }
    int hi = hexDigit(text[i]), lo = hexDigit(text[i + 1]);
    if (hi < 0 || lo < 0) return false;
    raw[k++] = static_cast<uint8_t>(hi << 4 | lo);
    i += 2;
  }
  static const int kOrder[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  for (int i = 0; i < 16; ++i) out[i] = raw[kOrder[i]];
  return true;
}

std::string guidFromBytes(const uint8_t b[16]) {
  static const int kOrder[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    uint8_t v = b[kOrder[i]];
    out.push_back(kHex[v >> 4]);
    out.push_back(kHex[v & 15]);
  }
  return out;
}

}  // namespace quill::tds
