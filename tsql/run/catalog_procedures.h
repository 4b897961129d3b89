#pragma once
// The catalogue procedures tools call: sp_help, sp_columns, sp_tables and
// sp_stored_procedures, in the result sets and columns SQL Server answers
// with. Names may carry their schema ('s.t') or give it as the owner
// argument; patterns follow LIKE with '\' as the escape. Internal to tsql/.

#include <string>
#include <vector>

#include "tsql/run/frame.h"
#include "tsql/run/session_state.h"

namespace quill::tsql {

// Runs the procedure `name` (lower case) when it is one of them.
bool runCatalogProcedure(SessionState& state, const std::string& name, const std::vector<CallArg>& args, Frame& f);

}  // namespace quill::tsql
