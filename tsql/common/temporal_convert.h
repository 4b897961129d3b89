#pragma once
// CAST and CONVERT from and to date, time(n), datetime2(n) and
// datetimeoffset(n) (convert.cpp dispatches here), with SQL Server's errors
// (241, 242, 281, 529).

#include <string>

#include "tsql/temporal.h"
#include "tsql/types.h"
#include "tsql/value.h"

namespace quill::tsql {

// Conversions of CAST/CONVERT from and to the four types (convert.cpp
// dispatches here). Throws SqlException as SQL Server does (241, 242, 529).
// `assign`: an implicit conversion (206 rather than 529 for a number).
Value toTemporal(const Value& v, const TypeInfo& from, const TypeInfo& to, int style, bool assign);
std::string temporalText(const Value& v, int style);  // 281 for a style the type lacks
double temporalToOle(const Value& v);                  // datetime: 242 when out of its range
// Ticks of a datetime (OLE date), from its 1/300 s clock.
int64_t oleToTicks(double ole);


}  // namespace quill::tsql
