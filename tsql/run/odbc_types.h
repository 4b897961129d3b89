#pragma once
// ODBC's view of a T-SQL type, as the catalogue procedures that ODBC
// drivers call answer it (sp_columns, sp_sproc_columns): the SQL_* type
// code, the column size, the buffer length and the decimal digits.
// Internal to tsql/.

#include "tsql/types.h"

namespace quill::tsql {

// ODBC's type codes.
inline constexpr int kSqlChar = 1, kSqlNumeric = 2, kSqlDecimal = 3, kSqlInteger = 4, kSqlSmallint = 5, kSqlFloat = 6,
              kSqlReal = 7, kSqlVarchar = 12, kSqlDateTime2 = 11, kSqlTypeTimestamp = 93, kSqlLongVarchar = -1,
              kSqlBinary = -2, kSqlVarBinary = -3, kSqlLongVarBinary = -4, kSqlBigint = -5, kSqlTinyint = -6,
              kSqlBit = -7, kSqlWChar = -8, kSqlWVarchar = -9, kSqlWLongVarchar = -10, kSqlGuid = -11;

struct OdbcType {
  int dataType;
  int precision;  // COLUMN_SIZE
  int length;     // BUFFER_LENGTH
  int scale;      // -1: NULL
};

// odbc3: the codes of ODBC 3 (SQL_TYPE_TIMESTAMP for datetime), else 2's.
OdbcType odbcTypeOf(const TypeInfo& t, bool odbc3);

}  // namespace quill::tsql
