/*
 * Maps database field types to the FIELD spelling of data packets and back, gives every field a
 * usable XML attribute name, and writes and reads the text form of each value kind.
 * packetFieldType and readFieldType work as a pair: the writer spells a field with the first, and
 * the reader turns that spelling back into a field type with the second. The round trip is not
 * exact: ftFixedChar reads back as ftString, ftBytes as ftVarBytes, and ftTimeStamp as ftDateTime.
 * The format functions write into a caller's buffer and return its new end. The parse functions
 * report bad text by returning false, and throw nothing.
 */
#include "packet/packet_format.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <set>

#include "core/error.h"
#include "core/variant.h"

namespace quill::packet {

using db::FieldType;

// The aggregate fills fieldType, subtype, form, width and decimals in that order. Text and binary
// kinds put their size in WIDTH, and fixed kinds put precision in WIDTH and scale in DECIMALS.
// string.uni doubles the size, so a wide field of size 20 is written with WIDTH 40, and the reader
// halves it back to 20.
PacketFieldType packetFieldType(const db::FieldDef& def) {
  PacketFieldType t;
  switch (def.type) {
    case FieldType::ftString: case FieldType::ftFixedChar:
      t = {"string", nullptr, ValueForm::Text, def.size};
      break;
    case FieldType::ftGuid: t = {"string", "Guid", ValueForm::Text, def.size}; break;
    case FieldType::ftWideString: t = {"string.uni", nullptr, ValueForm::Text, 2 * def.size}; break;
    case FieldType::ftSmallint: t = {"i2", nullptr, ValueForm::Integer}; break;
    case FieldType::ftInteger: t = {"i4", nullptr, ValueForm::Integer}; break;
    case FieldType::ftWord: t = {"ui2", nullptr, ValueForm::Integer}; break;
    case FieldType::ftAutoInc:
      t = {"i4", "Autoinc", ValueForm::Integer};
      t.readOnly = true;
      break;
    case FieldType::ftLargeint: t = {"i8", nullptr, ValueForm::Integer}; break;
    case FieldType::ftBoolean: t = {"boolean", nullptr, ValueForm::Boolean}; break;
    case FieldType::ftFloat: t = {"r8", nullptr, ValueForm::Float}; break;
    case FieldType::ftCurrency: t = {"r8", "Money", ValueForm::Money}; break;
    case FieldType::ftBCD: t = {"fixed", nullptr, ValueForm::Fixed, def.precision, def.scale}; break;
    case FieldType::ftFMTBcd:
      t = {"fixedFMT", nullptr, ValueForm::Fixed, def.precision, def.scale};
      break;
    case FieldType::ftDate: t = {"date", nullptr, ValueForm::Date}; break;
    case FieldType::ftTime: t = {"time", nullptr, ValueForm::Time}; break;
    case FieldType::ftDateTime: case FieldType::ftTimeStamp:
      t = {"dateTime", nullptr, ValueForm::DateTime};
      break;
    case FieldType::ftBytes: case FieldType::ftVarBytes:
      t = {"bin.hex", nullptr, ValueForm::Binary, def.size};
      break;
    case FieldType::ftBlob: t = {"bin.hex", "Binary", ValueForm::Binary}; break;
    case FieldType::ftGraphic: t = {"bin.hex", "Graphics", ValueForm::Binary}; break;
    case FieldType::ftMemo: t = {"bin.hex", "Text", ValueForm::Memo}; break;
    case FieldType::ftFmtMemo: t = {"bin.hex", "Formatted", ValueForm::Memo}; break;
    // Any type without a case here cannot be written. The message names the field and its type.
    default: {
      std::string message = "Field '";
      message.append(def.name).append("' has type ").append(db::fieldTypeName(def.type));
      message.append(", which data packets do not carry");
      throw QuillError(message);
    }
  }
  // Negative sizes, precisions or scales become 0, which means the attribute is left out, so a
  // def.size of -1 yields no WIDTH.
  if (t.width < 0) t.width = 0;
  if (t.decimals < 0) t.decimals = 0;
  return t;
}

// The subtype only picks among types of the same fieldType, and an unknown subtype falls back to
// the plain type. Integer kinds carry the range their text must fall in, which can be narrower
// than the field type holds: i1 becomes ftSmallint but admits only -128..127. Any other fieldType
// gives nullopt, which the reader treats as an error.
std::optional<ReadFieldType> readFieldType(std::string_view fieldType, std::string_view subtype) {
  auto integer = [](FieldType type, int64_t lo, int64_t hi) {
    return ReadFieldType{type, ValueForm::Integer, lo, hi};
  };
  if (fieldType == "string") {
    return ReadFieldType{subtype == "Guid" ? FieldType::ftGuid : FieldType::ftString};
  }
  if (fieldType == "string.uni") {
    ReadFieldType t{FieldType::ftWideString};
    t.sizeDivisor = 2;
    return t;
  }
  if (fieldType == "i1") return integer(FieldType::ftSmallint, -128, 127);
  if (fieldType == "i2") return integer(FieldType::ftSmallint, INT16_MIN, INT16_MAX);
  if (fieldType == "i4") {
    return integer(subtype == "Autoinc" ? FieldType::ftAutoInc : FieldType::ftInteger, INT32_MIN,
                   INT32_MAX);
  }
  if (fieldType == "i8") return integer(FieldType::ftLargeint, INT64_MIN, INT64_MAX);
  if (fieldType == "ui1") return integer(FieldType::ftWord, 0, UINT8_MAX);
  if (fieldType == "ui2") return integer(FieldType::ftWord, 0, UINT16_MAX);
  // 4294967295 does not fit ftInteger, so ui4 widens to ftLargeint.
  if (fieldType == "ui4") return integer(FieldType::ftLargeint, 0, UINT32_MAX);
  if (fieldType == "boolean") return ReadFieldType{FieldType::ftBoolean, ValueForm::Boolean};
  if (fieldType == "r8") {
    if (subtype == "Money") return ReadFieldType{FieldType::ftCurrency, ValueForm::Money};
    return ReadFieldType{FieldType::ftFloat, ValueForm::Float};
  }
  if (fieldType == "fixed") return ReadFieldType{FieldType::ftBCD, ValueForm::Fixed};
  if (fieldType == "fixedFMT") return ReadFieldType{FieldType::ftFMTBcd, ValueForm::Fixed};
  if (fieldType == "date") return ReadFieldType{FieldType::ftDate, ValueForm::Date};
  if (fieldType == "time") return ReadFieldType{FieldType::ftTime, ValueForm::Time};
  if (fieldType == "dateTime") return ReadFieldType{FieldType::ftDateTime, ValueForm::DateTime};
  if (fieldType == "bin.hex") {
    if (subtype == "Text") return ReadFieldType{FieldType::ftMemo, ValueForm::Memo};
    if (subtype == "Formatted") return ReadFieldType{FieldType::ftFmtMemo, ValueForm::Memo};
    if (subtype == "Graphics") return ReadFieldType{FieldType::ftGraphic, ValueForm::Binary};
    if (subtype == "Binary") return ReadFieldType{FieldType::ftBlob, ValueForm::Binary};
    // This is the spelling packetFieldType gives ftBytes and ftVarBytes (no SUBTYPE), and any
    // unknown subtype reads the same way.
    return ReadFieldType{FieldType::ftVarBytes, ValueForm::Binary};
  }
  return std::nullopt;
}

// --- XML names.

namespace {

// Next code point of UTF-8 text, or -1 for a malformed sequence (one byte
// is then consumed).
long nextCodePoint(std::string_view s, size_t& pos) {
  // Precondition: pos < s.size(). Lead bytes 0xC2..0xDF, 0xE0..0xEF and 0xF0..0xF4 take 1, 2 or 3
  // continuation bytes. 0x80..0xC1 and 0xF5 and above start no valid sequence.
  unsigned char c = static_cast<unsigned char>(s[pos]);
  if (c < 0x80) {
    ++pos;
    return c;
  }
  size_t extra = c >= 0xC2 && c <= 0xDF ? 1 : c >= 0xE0 && c <= 0xEF ? 2 : c >= 0xF0 && c <= 0xF4 ? 3 : 0;
  // The sequence needs extra + 1 bytes counting the lead, so it fails when only extra or fewer
  // bytes remain.
  if (extra == 0 || s.size() - pos <= extra) {
    ++pos;
    return -1;
  }
  // The mask keeps 5, 4 or 3 payload bits of the lead. For example, C3 A9 gives 0x03, and then
  // 0x03 << 6 | 0x29 = 0xE9.
  long cp = c & (0x3F >> extra);
  for (size_t i = 1; i <= extra; ++i) {
    unsigned char d = static_cast<unsigned char>(s[pos + i]);
    if ((d & 0xC0) != 0x80) {
      ++pos;
      return -1;
    }
    cp = cp << 6 | (d & 0x3F);
  }
  static const long kMinimum[] = {0, 0x80, 0x800, 0x10000};
  // This rejects overlong forms (E0 80 80 decodes to 0, below 0x800), values past U+10FFFF and
  // surrogates. Consuming only one byte lets the caller go on at the next byte.
  if (cp < kMinimum[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++pos;
    return -1;
  }
  pos += extra + 1;
  return cp;
}

// These are the XML NameStartChar ranges without ":". The -1 for a malformed sequence falls in
// none of them.
bool isNameStart(long c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' ||
         (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) ||
         (c >= 0x370 && c <= 0x37D) || (c >= 0x37F && c <= 0x1FFF) ||
         (c >= 0x200C && c <= 0x200D) || (c >= 0x2070 && c <= 0x218F) ||
         (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) ||
         (c >= 0xF900 && c <= 0xFDCF) || (c >= 0xFDF0 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0xEFFFF);
}

bool isNameChar(long c) {
  return isNameStart(c) || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 0xB7 ||
         (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

// Names a ROW attribute cannot take: the row's own attributes, and the
// namespace declaration that namespace-aware parsers would not see as data.
bool isReservedRowAttribute(std::string_view name) {
  return name == "RowState" || name == "NULLFIELDS" || name == "xmlns";
}

// The name with every character an XML name may not hold replaced by "_".
std::string xmlSafeName(std::string_view name) {
  // Each code point, and each malformed byte, becomes one "_" when it is not allowed; allowed ones
  // are copied as their original UTF-8 bytes. For example, "2 Ort" becomes "_2_Ort": the leading
  // "2" is kept behind a "_", and the blank is replaced.
  std::string out;
  size_t pos = 0;
  while (pos < name.size()) {
    size_t start = pos;
    long c = nextCodePoint(name, pos);
    bool ok = out.empty() ? isNameStart(c) : isNameChar(c);
    if (out.empty() && !ok && isNameChar(c)) {
      out.push_back('_');  // keeps a leading digit, "-" or "."
      ok = true;
    }
    if (ok) {
      out.append(name, start, pos - start);
    } else {
      out.push_back('_');
    }
  }
  // Empty input still yields a name.
  if (out.empty()) out.push_back('_');
  return out;
}

}  // namespace

// Empty text and malformed UTF-8 are never names.
bool isXmlName(std::string_view utf8) {
  if (utf8.empty()) return false;
  size_t pos = 0;
  bool first = true;
  while (pos < utf8.size()) {
    long c = nextCodePoint(utf8, pos);
    if (c < 0 || !(first ? isNameStart(c) : isNameChar(c))) return false;
    first = false;
  }
  return true;
}

// There are two passes, so that valid, unreserved, first-seen names are claimed before any
// replacement is built. A replacement therefore never takes a name that a later field holds in its
// own right. Comparison is exact, byte for byte.
std::vector<std::string> attributeNames(const std::vector<db::FieldDef>& fields) {
  std::vector<std::string> names(fields.size());
  std::set<std::string, std::less<>> used;
  for (size_t i = 0; i < fields.size(); ++i) {
    const std::string& name = fields[i].name;
    if (isXmlName(name) && !isReservedRowAttribute(name) && used.insert(name).second)
      names[i] = name;
  }
  for (size_t i = 0; i < fields.size(); ++i) {
    if (!names[i].empty()) continue;
    // The replacement is the safe form, with "_2", "_3" and so on appended until it is unused and
    // not reserved. With fields "a b" and "a_b", the second keeps "a_b" and the first becomes
    // "a_b_2". A field named RowState becomes "RowState_2".
    std::string base = xmlSafeName(fields[i].name);
    std::string candidate = base;
    for (int n = 2; isReservedRowAttribute(candidate) || used.count(candidate); ++n)
      candidate = std::string(base).append("_").append(std::to_string(n));
    used.insert(candidate);
    names[i] = std::move(candidate);
  }
  return names;
}

// --- Text forms.

char* formatInteger(char* out, int64_t value) {
  // An int64 needs at most 20 characters, well within kMaxNumberText.
  return std::to_chars(out, out + kMaxNumberText, value).ptr;
}

char* formatUnsigned(char* out, uint64_t value) {
  return std::to_chars(out, out + kMaxNumberText, value).ptr;
}

char* formatDouble(char* out, double value) {
  // to_chars without a format gives the shortest text that reads back to the same value, with a
  // lowercase exponent such as "1e+300". This loop turns it into "1E+300".
  char* end = std::to_chars(out, out + kMaxNumberText, value).ptr;
  for (char* p = out; p < end; ++p)
    if (*p == 'e') *p = 'E';
  return end;
}

char* formatPlainDouble(char* out, double value) {
  // Fixed notation writes every integer digit, so values near 1e308 need over 300 characters. That
  // is why this function has the larger bound.
  return std::to_chars(out, out + kMaxPlainDoubleText, value, std::chars_format::fixed).ptr;
}

namespace {

// Digits of a magnitude, most significant first; returns their count.
int unsignedDigits(Int128 magnitude, char* digits) {
  // tmp collects digits least significant first and is then reversed. 48 places cover the 39
  // digits of a 128-bit magnitude below 10^38. The do-while writes "0" for a zero magnitude.
  char tmp[48];
  int n = 0;
  while (magnitude > static_cast<Int128>(UINT64_MAX)) {
    tmp[n++] = static_cast<char>('0' + static_cast<int>(magnitude % 10));
    magnitude /= 10;
  }
  // The common case stays in 64 bits, where division by 10 is cheap.
  uint64_t small = static_cast<uint64_t>(magnitude);
  do {
    tmp[n++] = static_cast<char>('0' + small % 10);
    small /= 10;
  } while (small);
  for (int i = 0; i < n; ++i) digits[i] = tmp[n - 1 - i];
  return n;
}

// Writes sign, integer part and fraction (trailing zeros dropped) of
// magnitude / 10^scale.
char* formatScaled(char* out, bool negative, Int128 magnitude, int scale) {
  // The value is magnitude / 10^scale, and only fraction zeros are trimmed. For example, 12500 at
  // scale 4 trims to digits "125" with 2 fraction places, giving "1.25". A magnitude of 5 at scale
  // 3 has intDigits -2, giving "0.005". 1200 at scale 0 stays "1200".
  if (magnitude == 0) {
    *out++ = '0';
    return out;
  }
  char digits[48];
  int n = unsignedDigits(magnitude, digits);
  int fraction = scale;
  while (fraction > 0 && digits[n - 1] == '0') {
    --n;
    --fraction;
  }
  if (negative) *out++ = '-';
  int intDigits = n - fraction;
  if (intDigits <= 0) {
    *out++ = '0';
  } else {
    std::memcpy(out, digits, static_cast<size_t>(intDigits));
    out += intDigits;
  }
  if (fraction > 0) {
    *out++ = '.';
    // When the digits are fewer than the fraction places, zeros fill the gap after the point.
    for (int i = intDigits; i < 0; ++i) *out++ = '0';
    int from = intDigits < 0 ? 0 : intDigits;
    std::memcpy(out, digits + from, static_cast<size_t>(n - from));
    out += n - from;
  }
  return out;
}

}  // namespace

char* formatDecimal(char* out, const Decimal& value) {
  bool negative = value.mantissa < 0;
  // Mantissas stay below 10^38, so the magnitude always fits.
  Int128 magnitude = negative ? -value.mantissa : value.mantissa;
  return formatScaled(out, negative, magnitude, value.scale);
}

char* formatCurrency(char* out, int64_t scaled) {
  bool negative = scaled < 0;
  // Negating in unsigned arithmetic also handles INT64_MIN, which has no positive int64.
  uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(scaled) : static_cast<uint64_t>(scaled);
  // Currency is held in units of 1/10000. For example, -12345 is written as "-1.2345", and 10000
  // as "1".
  return formatScaled(out, negative, static_cast<Int128>(magnitude), 4);
}

namespace {

char* digits2(char* out, int v) {
  // Precondition: v is in 0..99.
  out[0] = static_cast<char>('0' + v / 10);
  out[1] = static_cast<char>('0' + v % 10);
  return out + 2;
}

}  // namespace

char* formatPacketDate(char* out, const DateTime& dt) {
  // The year is split into two two-digit halves, so it must lie in 0..9999 to keep YYYYMMDD at 8
  // characters.
  out = digits2(out, dt.year / 100);
  out = digits2(out, dt.year % 100);
  out = digits2(out, dt.month);
  return digits2(out, dt.day);
}

char* formatPacketTime(char* out, const DateTime& dt) {
  out = digits2(out, dt.hour);
  *out++ = ':';
  out = digits2(out, dt.minute);
  *out++ = ':';
  // Seconds and milliseconds form one five-digit group with no separator. For example, 9:05:07.042
  // is written "09:05:07042".
  int ms = dt.second * 1000 + dt.millisecond;
  out = digits2(out, ms / 1000);
  out[0] = static_cast<char>('0' + ms / 100 % 10);
  out[1] = static_cast<char>('0' + ms / 10 % 10);
  out[2] = static_cast<char>('0' + ms % 10);
  return out + 3;
}

char* formatPacketDateTime(char* out, const DateTime& dt) {
  out = formatPacketDate(out, dt);
  // When there is no time part, only the 8 date characters are written, with no "T".
  if (!dt.hasTime()) return out;
  *out++ = 'T';
  return formatPacketTime(out, dt);
}

bool parseInteger(std::string_view text, int64_t& out) {
  // from_chars rejects a leading "+", so one is stripped. The next check then refuses "++5" and a
  // lone "+".
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '+') return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  // The whole text must be consumed, so "12a" fails, and out-of-range text fails through ec.
  return ec == std::errc() && end == text.data() + text.size();
}

bool parseDouble(std::string_view text, double& out) {
  // The automation reading also skips blanks; a packet holds none.
  if (text.empty() || text.front() == ' ' || text.back() == ' ') return false;
  // Infinite or NaN results are refused even when the text parses.
  return parseOleNumber(text, out) && std::isfinite(out);
}

namespace {

// This reads exactly count ASCII digits starting at pos. A text too short for them fails instead
// of reading past its end.
bool digitsAt(std::string_view s, size_t pos, size_t count, int& out) {
  if (pos + count > s.size()) return false;
  int v = 0;
  for (size_t i = pos; i < pos + count; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  out = v;
  return true;
}

// Only the first 8 characters are read; the callers check the full length. The number splits as
// year = ymd / 10000, month = the next two digits, day = the last two.
bool readDate(std::string_view s, DateTime& dt) {
  int ymd = 0;
  if (!digitsAt(s, 0, 8, ymd)) return false;
  dt.year = ymd / 10000;
  dt.month = ymd / 100 % 100;
  dt.day = ymd % 100;
  // Dates before the year 100 have no OLE date.
  return dt.year >= 100 && isValidDate(dt.year, dt.month, dt.day);
}

bool readTime(std::string_view s, DateTime& dt) {
  int ms = 0;
  // The text must be exactly "HH:MM:SSmmm", 11 characters.
  if (s.size() != 11 || s[2] != ':' || s[5] != ':') return false;
  if (!digitsAt(s, 0, 2, dt.hour) || !digitsAt(s, 3, 2, dt.minute) || !digitsAt(s, 6, 5, ms))
    return false;
  dt.second = ms / 1000;
  dt.millisecond = ms % 1000;
  // ms < 60000 caps the time at 59.999 seconds, so a leap second is refused.
  return dt.hour < 24 && dt.minute < 60 && ms < 60000;
}

}  // namespace

bool parsePacketDate(std::string_view text, double& ole) {
  DateTime dt;
  // A date must be exactly 8 characters.
  if (text.size() != 8 || !readDate(text, dt)) return false;
  ole = toOleDate(dt);
  return true;
}

bool parsePacketTime(std::string_view text, double& ole) {
  DateTime dt;
  if (!readTime(text, dt)) return false;
  ole = toOleDate(dt);
  return true;
}

bool parsePacketDateTime(std::string_view text, double& ole) {
  DateTime dt;
  if (text.size() < 8 || !readDate(text, dt)) return false;
  // Exactly 8 characters is a date alone. Anything longer needs "T" at index 8 followed by an
  // 11-character time, 20 characters in all.
  if (text.size() > 8 && (text[8] != 'T' || !readTime(text.substr(9), dt))) return false;
  ole = toOleDate(dt);
  return true;
}

// Only the first character counts: "TRUE", "true" and "Tx" all read as true. "1", "0" and empty
// text fail.
bool parseBoolean(std::string_view text, bool& out) {
  if (text.empty()) return false;
  char c = text.front();
  if (c == 'T' || c == 't') {
    out = true;
    return true;
  }
  if (c == 'F' || c == 'f') {
    out = false;
    return true;
  }
  return false;
}

}  // namespace quill::packet
