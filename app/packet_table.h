#pragma once
// A data packet in a call's answer, shown as a table for a person: the
// field names over a rule, one line per row, columns padded to their
// widest value (East Asian characters count two), NULL for null, and the
// number of rows. Packets come as XML bytes or text, or compressed as a
// ZlibBlock (OpenProcNew's RET_ZIPPED answer).

#include <optional>
#include <string>

#include "core/variant.h"

namespace quill::app {

// The table, or nothing when the value holds no data packet that can be
// read. Lines are indented by `indent`.
std::optional<std::string> packetTable(const Variant& value, const std::string& indent = "  ");

}  // namespace quill::app
