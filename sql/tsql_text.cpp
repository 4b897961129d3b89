/*
 * Thin wrappers that route quoting and number formatting through bills/batch_text, so generated
 * text matches the server's bill batches.
 */
#include "sql/tsql_text.h"

#include <cmath>

#include "bills/batch_text.h"

namespace quill::sql {

std::string escapeQuotes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bills::appendSqlTextBody(out, text);
  return out;
}

std::string quoted(std::string_view text) {
  std::string out = "'";
  bills::appendSqlTextBody(out, text);
  out.push_back('\'');
  return out;
}

std::string generalNumber(double value) {
  // Non-finite values are turned into "0" before they reach appendSqlNumber.
  if (!std::isfinite(value)) return "0";
  std::string out;
  bills::appendSqlNumber(out, value);
  return out;
}

}  // namespace quill::sql
