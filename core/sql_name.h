#pragma once
// A name (database, table, login) put into T-SQL text as a bracketed
// identifier: "[name]" with every ']' doubled, so that whatever the name
// holds it stays one identifier. Safe from any thread.

#include <string>
#include <string_view>

namespace quill {

std::string bracketed(std::string_view name);

}  // namespace quill
