// ODBC's type codes and sizes of T-SQL types.

#include "tsql/run/odbc_types.h"

namespace quill::tsql {

OdbcType odbcTypeOf(const TypeInfo& t, bool odbc3) {
  const int maxLength = 2147483647;
  bool isMax = t.size == kMaxSize;
  switch (t.type) {
    case SqlType::Bit: return {kSqlBit, 1, 1, -1};
    case SqlType::TinyInt: return {kSqlTinyint, 3, 1, 0};
    case SqlType::SmallInt: return {kSqlSmallint, 5, 2, 0};
    case SqlType::Int: case SqlType::Unknown: return {kSqlInteger, 10, 4, 0};
    case SqlType::BigInt: return {kSqlBigint, 19, 8, 0};
    case SqlType::Decimal: return {kSqlDecimal, t.precision, t.precision + 2, t.scale};
    case SqlType::Numeric: return {kSqlNumeric, t.precision, t.precision + 2, t.scale};
    case SqlType::Money: return {kSqlDecimal, 19, 21, 4};
    case SqlType::SmallMoney: return {kSqlDecimal, 10, 12, 4};
    case SqlType::Float: return {kSqlFloat, 15, 8, -1};
    case SqlType::Real: return {kSqlReal, 7, 4, -1};
    case SqlType::Char: return {kSqlChar, t.size, t.size, -1};
    case SqlType::VarChar:
      return isMax ? OdbcType{kSqlLongVarchar, maxLength, maxLength, -1} : OdbcType{kSqlVarchar, t.size, t.size, -1};
    case SqlType::NChar: return {kSqlWChar, t.size, t.size * 2, -1};
    case SqlType::NVarChar:
      return isMax ? OdbcType{kSqlWLongVarchar, maxLength / 2, maxLength, -1}
                   : OdbcType{kSqlWVarchar, t.size, t.size * 2, -1};
    case SqlType::Text: return {kSqlLongVarchar, maxLength, maxLength, -1};
    case SqlType::NText: return {kSqlWLongVarchar, maxLength / 2, maxLength, -1};
    case SqlType::DateTime: return {odbc3 ? kSqlTypeTimestamp : kSqlDateTime2, 23, 16, 3};
    case SqlType::SmallDateTime: return {odbc3 ? kSqlTypeTimestamp : kSqlDateTime2, 16, 16, 0};
    case SqlType::Binary: return {kSqlBinary, t.size, t.size, -1};
    case SqlType::VarBinary:
      return isMax ? OdbcType{kSqlLongVarBinary, maxLength, maxLength, -1}
                   : OdbcType{kSqlVarBinary, t.size, t.size, -1};
    case SqlType::Image: return {kSqlLongVarBinary, maxLength, maxLength, -1};
    case SqlType::UniqueIdentifier: return {kSqlGuid, 36, 16, -1};
    // ODBC's date and timestamp, and the driver's own time2 and offset types.
    case SqlType::Date: return {odbc3 ? 91 : 9, 10, 6, -1};
    case SqlType::Time: return {-154, t.precision, 12, t.scale};
    case SqlType::DateTime2: return {odbc3 ? kSqlTypeTimestamp : kSqlDateTime2, t.precision, 16, t.scale};
    case SqlType::DateTimeOffset: return {-155, t.precision, 20, t.scale};
  }
  return {kSqlVarchar, t.size, t.size, -1};
}

}  // namespace quill::tsql
