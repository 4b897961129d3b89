#pragma once
// DATEADD, DATEDIFF, DATEPART and DATENAME over date, time, datetime2 and
// datetimeoffset (date_functions.cpp hands such calls over), and the date
// parts both files name. Internal to tsql/functions/.

#include <string>

#include "tsql/functions/function_table.h"

namespace quill::tsql {

enum DatePartCode {
  kYear,
  kQuarter,
  kMonth,
  kDayOfYear,
  kDay,
  kWeek,
  kWeekday,
  kHour,
  kMinute,
  kSecond,
  kMillisecond,
  // Parts only the 100 ns types have in full.
  kMicrosecond,
  kNanosecond,
  kTzOffset,
  kIsoWeek,
};

// `partName` is the part as written (for 9810).
FunctionSql temporalDateadd(CallSite& c, int part, const std::string& partName);
FunctionSql temporalDatediff(CallSite& c, int part);
FunctionSql temporalDatepart(CallSite& c, int part, const std::string& partName, bool asName);

}  // namespace quill::tsql
