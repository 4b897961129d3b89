#pragma once
// The parts of the data-packet format (PACKET.md) that writer and reader
// share: how a field type is spelled in FIELD, the text form of each value
// kind, and which field names may stand as XML attribute names.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/decimal.h"
#include "core/ole_date.h"
#include "db/field.h"

namespace quill::packet {

// How a value is written as attribute text.
enum class ValueForm {
  Text,      // string, string.uni
  Integer,   // i1 ... i8, ui1 ... ui4
  Boolean,   // TRUE / FALSE
  Float,     // r8
  Money,     // r8 SUBTYPE Money
  Fixed,     // fixed, fixedFMT
  Date,      // YYYYMMDD
  Time,      // HH:MM:SSmmm
  DateTime,  // YYYYMMDD[THH:MM:SSmmm]
  Binary,    // bin.hex, Base64 of the bytes
  Memo,      // bin.hex SUBTYPE Text/Formatted: Base64 of narrow code page text
};

// A field as FIELD spells it.
struct PacketFieldType {
  const char* fieldType = "";
  const char* subtype = nullptr;  // nullptr: no SUBTYPE
  ValueForm form = ValueForm::Text;
  int width = 0;     // WIDTH, 0: left out
  int decimals = 0;  // DECIMALS, 0: left out
  bool readOnly = false;
};

// Throws QuillError for field types that data packets do not carry.
PacketFieldType packetFieldType(const db::FieldDef& def);

// The field a FIELD element describes, and how its values read. Integer
// kinds carry their range and the VARIANT type they are kept in.
struct ReadFieldType {
  db::FieldType type = db::FieldType::ftUnknown;
  ValueForm form = ValueForm::Text;
  int64_t minValue = 0;
  int64_t maxValue = 0;
  int sizeDivisor = 1;  // string.uni: WIDTH is twice the size
};
std::optional<ReadFieldType> readFieldType(std::string_view fieldType, std::string_view subtype);

// XML 1.0 (fifth edition) Name without ":", on UTF-8 text.
bool isXmlName(std::string_view utf8);

// The attribute name of every field: its own name where that is a valid
// XML name used by no earlier field and not one of RowState, NULLFIELDS and
// xmlns; otherwise a unique replacement built from it.
std::vector<std::string> attributeNames(const std::vector<db::FieldDef>& fields);

// Text forms. The format functions write at out and return the end; out
// must have room for kMaxNumberText characters (kMaxPlainDoubleText for
// formatPlainDouble).
inline constexpr size_t kMaxNumberText = 48;
inline constexpr size_t kMaxPlainDoubleText = 340;
char* formatInteger(char* out, int64_t value);
char* formatUnsigned(char* out, uint64_t value);
// Shortest text that reads back to the same double, exponent as "E";
// precondition: finite.
char* formatDouble(char* out, double value);
// Shortest round-trip digits without exponent; precondition: finite.
char* formatPlainDouble(char* out, double value);
// Plain decimal, trailing fraction zeros dropped.
char* formatDecimal(char* out, const Decimal& value);
char* formatCurrency(char* out, int64_t scaled);
char* formatPacketDate(char* out, const DateTime& dt);
char* formatPacketTime(char* out, const DateTime& dt);
char* formatPacketDateTime(char* out, const DateTime& dt);

bool parseInteger(std::string_view text, int64_t& out);
bool parseDouble(std::string_view text, double& out);
// Date, time and date-time texts to OLE dates.
bool parsePacketDate(std::string_view text, double& ole);
bool parsePacketTime(std::string_view text, double& ole);
bool parsePacketDateTime(std::string_view text, double& ole);
// TRUE/FALSE by the first letter, either case.
bool parseBoolean(std::string_view text, bool& out);

}  // namespace quill::packet
