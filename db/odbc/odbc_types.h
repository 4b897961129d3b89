#pragma once
// The map between SQL Server's types as an ODBC driver describes them and
// the data layer's field types and VARIANTs. It follows the embedded
// engine's map (db/embedded_types.h), so that the layer above sees the same
// fields from either engine:
//
//   int ftInteger (identity: ftAutoInc, read-only)   smallint ftSmallint
//   tinyint ftWord   bigint ftLargeint   bit ftBoolean   float, real ftFloat
//   decimal, numeric ftBCD (the column's precision and scale; values read
//     as text, exact)   money, smallmoney ftCurrency (CY, exact)
//   char ftFixedChar   varchar ftString   nchar, nvarchar ftWideString
//   text, ntext and the (max) character types ftMemo
//   datetime, smalldatetime (and the newer date types) ftDateTime
//   binary ftBytes   varbinary ftVarBytes   image, varbinary(max) ftBlob
//   uniqueidentifier ftGuid ("{...}", size 38)
//
// Long values (text, image, the max types) are read in pieces.

#include <sql.h>
#include <sqlext.h>

#include <memory>
#include <string>
#include <vector>

#include "core/variant.h"
#include "db/driver.h"
#include "db/field.h"
#include "db/odbc/driver_api.h"

namespace quill::db::odbc {

// A column as SQLDescribeCol and SQLColAttribute give it.
struct ColumnInfo {
  std::string name;
  SQLSMALLINT sqlType = 0;
  SQLULEN size = 0;
  SQLSMALLINT digits = 0;
  bool nullable = true;
  bool identity = false;
  std::string typeName;  // "money", "int identity", ...
  std::string baseTable;
  std::string baseColumn;
};

FieldType fieldTypeOf(const ColumnInfo& column);
FieldDef fieldDefOf(const ColumnInfo& column);
// A procedure parameter as SQLProcedureColumns lists it.
FieldType fieldTypeOf(SQLSMALLINT sqlType, const std::string& typeName, SQLULEN size);

// The value of a column of the current row, read with SQLGetData, in the
// VARIANT type of `type`. Returns false (and Null) when the driver fails;
// the caller reads its diagnostics.
bool readColumn(const DriverApi& api, SQLHSTMT stmt, SQLUSMALLINT column, FieldType type, Variant& out);

// A value converted from the text a driver gives for a numeric, money or
// date (output parameters are read as text).
Variant variantFromText(const std::string& text, FieldType type);

// A bound parameter: its buffers live as long as the binding.
struct BoundParam {
  SQLSMALLINT ioType = SQL_PARAM_INPUT;
  SQLSMALLINT cType = SQL_C_CHAR;
  SQLSMALLINT sqlType = SQL_VARCHAR;
  SQLULEN columnSize = 1;
  SQLSMALLINT digits = 0;
  std::string buffer;  // the value as bytes, room for an output
  SQLLEN indicator = SQL_NULL_DATA;
  FieldType type = FieldType::ftUnknown;
  std::string name;
  // The T-SQL type that declares it ("decimal(18,4)").
  std::string declaration;
};

// A parameter's binding: the VARIANT in the form of its field type (or of
// its own kind when the type says nothing), room for `outputSize`
// characters when it is an output. Throws QuillError when the value does
// not convert.
std::unique_ptr<BoundParam> bindingOf(const CallParam& param, bool output);
// The value an output binding received, in the VARIANT of its type.
Variant outputValue(const BoundParam& bound);

}  // namespace quill::db::odbc
