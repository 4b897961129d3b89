#pragma once
// The table that a data set's SELECT reads first: where a provider writes
// the changes of its rows. Comments, string literals, bracketed and quoted
// names and subqueries in parentheses are skipped, so only the outermost
// query's FROM counts.

#include <string>
#include <vector>

namespace quill::provider {

// The name after the first FROM of the outermost query, in its parts
// ("dbo", "VIPCards"), brackets and quotes removed; empty when there is none.
std::vector<std::string> tableOfSelect(const std::string& sql);

}  // namespace quill::provider
