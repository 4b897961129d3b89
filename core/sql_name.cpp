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

std::vector<std::string> nameParts(std::string_view text) {
  std::vector<std::string> parts(1);
  bool bracket = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (bracket && c == ']' && i + 1 < text.size() && text[i + 1] == ']') {
      parts.back().push_back(']');
      ++i;
    } else if (c == '[' && !bracket) {
      bracket = true;
    } else if (c == ']' && bracket) {
      bracket = false;
    } else if (c == '.' && !bracket) {
      parts.emplace_back();
    } else {
      parts.back().push_back(c);
    }
  }
  return parts;
}

}  // namespace quill
