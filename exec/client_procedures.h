#pragma once
// Stored procedures run for clients: the call text that is logged, the
// client's values copied into the procedure by name, the output list and
// the return value, and the whole runs of ExecuteProc (also the queue
// worker's) and OpenProcNew over the data-layer components.
//
// Every function runs on the thread that owns the components; none keeps
// state between calls.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/variant.h"
#include "db/parameters.h"
#include "db/stored_proc.h"
#include "packet/param_array.h"
#include "provider/data_set_provider.h"

namespace quill::exec {

// Result codes of command execution.
inline constexpr int32_t RET_ZIPPED = -999999;
inline constexpr int32_t RET_PENDING = -20090223;
inline constexpr int32_t RET_NOITEM = -9123456;

// The one procedure that ExecuteProc queues instead of running: exactly
// this name, letter case and suffix.
inline constexpr const char* kYearCloseProcedure = "FZYearClose_CS;1";

// The entry of OpenProcNew's client list that sets the compression threshold.
inline constexpr const char* kZipThresholdEntry = "PUB_ZIPDATA";

// "exec <name> " followed by each entry as NAME=value, (numbers and
// booleans) or NAME='value', (anything else; Null is empty text), the
// trailing comma kept: exec p_x;1 @ID=5,@NAME='abc',
std::string callText(const std::string& procedureName, const std::vector<packet::ParamEntry>& entries);

// Each input or input/output parameter from position 1 on takes the value
// of the client entry of the same name (letter case ignored); others keep
// what the refresh gave them. With bcdAsFloat a BCD parameter so assigned
// becomes a float and takes the value as a double (Null as 0). A value
// that does not convert throws the data layer's QuillError.
void copyValuesIn(const std::vector<packet::ParamEntry>& entries, db::Parameters& params, bool bcdAsFloat);

// The output and input/output parameters from position 1 on as a parameter
// array (Null when there is none); a BCD one as a float holding a double
// (Null as 0).
Variant outputParams(const db::Parameters& params);

// The value at position 0 as an integer (Null, or no parameters, as 0);
// throws QuillError when it is no number.
int32_t returnValue(const db::Parameters& params);

struct ProcOutcome {
  Variant outParams = Variant::null();
  int32_t result = 0;
};

// Refreshes `proc` for `name`, reads the client's list, hands the call
// text to `log` (may be empty), copies the values in, runs the procedure
// without a result set and collects the outcome. Failures throw; the call
// text is logged before anything runs.
ProcOutcome executeProcedure(db::StoredProc& proc, const std::string& name, const Variant& inputParams,
                             const std::function<void(const std::string&)>& log);

struct OpenOutcome {
  Variant packet = Variant::null();  // the data packet, or its compressed form
  int32_t sqlTime = 0;               // milliseconds the open took
  int32_t result = 0;                // 0 or RET_ZIPPED
};

// OpenProcNew over `proc` (the data set of the provider pv_sp_Open): closes
// and refreshes, logs, copies the values in (BCD as float), opens the
// procedure under the steady clock writing its rows into a packet with
// metadata as they arrive (the writing is not part of the time), and
// compresses the packet when the client's PUB_ZIPDATA threshold says so.
// `proc` stays open afterwards, at the end of its rows, which it does not
// keep: the packet is the one copy of the result.
OpenOutcome openProcedure(db::StoredProc& proc, const std::string& name,
                          const Variant& inputParams, const std::function<void(const std::string&)>& log);

}  // namespace quill::exec
