#pragma once
// The one map between the embedded engine's T-SQL types and values and the
// data layer's field types and VARIANTs. It follows what the SQL Server
// OLE DB provider under ADO reported:
//
//   int ftInteger (identity int: ftAutoInc, read-only)   smallint ftSmallint
//   tinyint ftWord     bigint ftLargeint     bit ftBoolean
//   float, real ftFloat
//   decimal, numeric ftBCD at every precision, with the column's own
//     precision and scale (the engine holds at most 18 digits exactly)
//   money, smallmoney ftCurrency (values CY)
//   char ftFixedChar   varchar ftString   nchar, nvarchar ftWideString
//   text, ntext, and the (max) character types ftMemo
//   datetime, smalldatetime ftDateTime
//   binary ftBytes   varbinary ftVarBytes   image, varbinary(max) ftBlob
//   uniqueidentifier ftGuid (text "{...}", size 38)
//   the type of a bare NULL: ftInteger
//
// Parameters of a refresh follow the same map.

#include <string>

#include "core/variant.h"
#include "db/driver.h"
#include "db/field.h"
#include "tsql/session.h"
#include "tsql/result.h"
#include "tsql/types.h"
#include "tsql/value.h"

namespace quill::db::embedded {

FieldType fieldTypeOf(const tsql::TypeInfo& type, bool identity = false);
// Name, type, size, precision, scale, required (not nullable, not
// identity), read-only (identity), pfInKey for key columns, base table and
// column.
FieldDef fieldDefOf(const tsql::ResultColumn& column);
ParamDesc paramDescOf(const tsql::ParameterInfo& info);

// A value in the VARIANT type of a field of `type` (db/data_set.h).
Variant variantOf(const tsql::Value& value, FieldType type);
// A column of the current row, copied once, straight from the row.
Variant variantOf(const tsql::RowReader& row, size_t column, FieldType type);

// A parameter's VARIANT as an engine value with the type that describes it:
// strings as (n)varchar of their length, BCD as decimal at the value's
// scale, and so on; the engine converts to the declared type. Throws
// QuillError when the VARIANT does not convert.
struct TypedValue {
  tsql::TypeInfo type;
  tsql::Value value;
};
TypedValue engineValueOf(const Variant& value, FieldType type);

}  // namespace quill::db::embedded
