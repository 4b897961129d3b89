#pragma once
// Conversions between T-SQL types with SQL Server's rules and errors: CAST,
// CONVERT with a style, implicit conversions on assignment and comparison.
// Throws SqlException (245, 8114, 8115, 241, 8169, 529, 8152).

#include <string>
#include <string_view>

#include "tsql/types.h"
#include "tsql/value.h"

namespace quill::tsql {

struct ConvertOptions {
  int style = -1;          // CONVERT's style; -1: the default for the pair of types
  bool failOnTruncate = false;  // assignment to a column: 8152 instead of cutting
};

// v converted to type `to`. `from` is the declared type of v where known
// (it names the source in messages and picks the text form of bit etc.).
Value convertValue(const Value& v, const TypeInfo& from, const TypeInfo& to,
                   const ConvertOptions& options = {});

// The declared type a bare value would have (for messages and parameters).
TypeInfo typeOfValue(const Value& v);

// Length of text as the column type counts it: bytes of the narrow code page
// for char/varchar (two for every non-ASCII character), UTF-16 units for
// nchar/nvarchar.
int storageLength(std::string_view utf8, bool unicode);
// Number of characters (code points) of UTF-8 text.
int charLength(std::string_view utf8);
// Byte offset of the code point with index `chars` (or the end).
size_t charOffset(std::string_view utf8, int chars);

// Datetimes: text to OLE date by the forms SQL Server reads (us_english);
// false when the text is no date.
bool parseSqlDateTime(std::string_view text, double& ole);
// OLE date to text in a CONVERT style (0-14, 20-25, 100-114, 120, 121,
// 126, 127).
std::string formatSqlDateTime(double ole, int style);
// Is style one CONVERT knows for datetime and text (-1: none given)?
bool validDateStyle(int style);
// Date text written in a CONVERT style (day first, year first, month
// name second) rewritten in the form parseSqlDateTime reads.
std::string dateTextInStyle(std::string_view text, int style);
// T-SQL's cast of a float to text (style 0: at most six digits).
std::string formatFloatShort(double v);
std::string formatFloatFull(double v);

// Days between 1900-01-01 (datetime 0) and 1899-12-30 (OLE date 0).
inline constexpr double kSqlDateZero = 2.0;

}  // namespace quill::tsql
