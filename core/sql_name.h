#pragma once
// Names in T-SQL text. Safe from any thread.

#include <string>
#include <string_view>
#include <vector>

namespace quill {

// A name (database, table, login) as a bracketed identifier: "[name]" with
// every ']' doubled, so that whatever the name holds it stays one identifier.
std::string bracketed(std::string_view name);

// The parts of a dotted name ("db.s.t", "[s].[t]", "t"), brackets taken off
// ("]]" inside them is one ']'); an empty part stays ("db..t").
std::vector<std::string> nameParts(std::string_view text);

}  // namespace quill
