#include "core/sql_name.h"

namespace quill {

std::string bracketed(std::string_view name) {
  std::string out;
  out.reserve(name.size() + 2);
  out.push_back('[');
  for (char c : name) {
    out.push_back(c);
    if (c == ']') out.push_back(']');
  }
  out.push_back(']');
  return out;
}

}  // namespace quill
