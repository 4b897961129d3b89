#pragma once
// Engine types and values on the wire: the TYPE_INFO that describes a
// column, parameter or return value of an engine type, the encoding of its
// values, and the reading of the typed values clients send as RPC
// parameters.
//
//   bit                          BITN           int family        INTN 1/2/4/8
//   decimal/numeric(p,s)         DECIMALN/NUMERICN (p at most 18 here)
//   money/smallmoney             MONEYN 8/4      float/real        FLTN 8/4
//   datetime/smalldatetime       DATETIMN 8/4    uniqueidentifier  GUID
//   char/varchar(n), (max)       BIGCHAR/BIGVARCHAR, narrow code page; (max) in PLP chunks
//   nchar/nvarchar(n), (max)     NCHAR/NVARCHAR, UTF-16LE; (max) in PLP chunks
//   binary/varbinary(n), (max)   BIGBINARY/BIGVARBINARY; (max) in PLP chunks
//   text/ntext/image             TEXT/NTEXT/IMAGE with a text pointer
//   date, time(n), datetime2(n), datetimeoffset(n)
//                                DATEN, TIMEN, DATETIME2N, DATETIMEOFFSETN
//                                (TDS 7.3 on; before it nvarchar text as
//                                SQL Server sends them)
// Before TDS 7.2 there are no PLP chunks: (max) types go as text, ntext and
// image.
//
// Plain functions; the NarrowText passed in belongs to the calling thread.

#include <array>
#include <cstdint>
#include <string>

#include "tds/bytes.h"
#include "tds/narrow_text.h"
#include "tsql/result.h"
#include "tsql/types.h"
#include "tsql/value.h"

namespace quill::tds {

using Collation = std::array<uint8_t, 5>;

struct WireType {
  enum class Kind : uint8_t { Int, Bit, Decimal, Money, Float, DateTime, Narrow, Unicode, Binary, Guid, Null, Temporal };
  Kind kind = Kind::Null;
  uint8_t type = kTypeIntN;  // DataType
  uint32_t maxLength = 0;     // bytes; kPlpMarker for (max)
  uint8_t precision = 0;
  uint8_t scale = 0;
  bool plp = false;        // (max): values in PLP chunks
  bool legacyLob = false;  // text, ntext, image: values with a text pointer
  // Fixed-length types a client may send (INT4, FLT8, ...): no length byte.
  bool fixed = false;
};

// The wire form of an engine type for a client of this TDS version.
WireType wireTypeOf(const tsql::TypeInfo& type, uint32_t tdsVersion);

// TYPE_INFO of a column or parameter (without the table name that text
// columns carry in COLMETADATA).
void putTypeInfo(std::string& out, const WireType& wire, const Collation& collation);
void putNull(std::string& out, const WireType& wire);
// The value in the wire type; a value of another kind is converted first.
void putValue(std::string& out, const WireType& wire, const tsql::Value& value, NarrowText& narrow);
// A column of the current row, read in place where the types allow.
void putColumn(std::string& out, const WireType& wire, const tsql::RowReader& row, size_t column, NarrowText& narrow);

// Reads a parameter's TYPE_INFO. Types the engine cannot hold (xml, UDT,
// sql_variant, TVP) are a ProtocolError, as is anything malformed.
WireType readTypeInfo(ByteReader& in, Collation& collation);
// Reads the value that follows and gives its engine type and value.
void readValue(ByteReader& in, const WireType& wire, const Collation& collation, NarrowText& narrow,
               tsql::TypeInfo& type, tsql::Value& value);

// TDS datetime (days since 1900-01-01, 1/300 s ticks) and OLE dates.
void oleToTdsDateTime(double ole, int32_t& days, uint32_t& ticks);
double tdsDateTimeToOle(int32_t days, uint32_t ticks);

// uniqueidentifier text ("6F9619FF-8B86-D011-B42D-00C04FC964FF") and its
// 16 wire bytes (the first three groups little-endian). false: not a GUID.
bool guidToBytes(std::string_view text, uint8_t out[16]);
std::string guidFromBytes(const uint8_t bytes[16]);

}  // namespace quill::tds
