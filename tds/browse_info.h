#pragma once
// Browse-mode metadata: the TABNAME and COLINFO tokens that follow a
// COLMETADATA when the client asked for them (SET NO_BROWSETABLE ON). They
// name each column's base table and base column and flag its key columns
// and expressions, so that a client can learn a result's key without a
// second statement.

#include <string>
#include <vector>

#include "tsql/result.h"

namespace quill::tds {

// Appends TABNAME then COLINFO for `columns`. Nothing is appended when the
// tokens cannot describe the result (more than 255 columns or tables, or
// names too long for their length fields).
void putBrowseInfo(std::string& out, const std::vector<tsql::ResultColumn>& columns);

}  // namespace quill::tds
