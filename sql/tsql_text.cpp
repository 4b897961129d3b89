#include "sql/tsql_text.h"

#include <cmath>
#include <cstdio>

#include "core/error.h"

namespace quill::sql {

std::string escapeQuotes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    out.push_back(c);
    if (c == '\'') out.push_back('\'');
  }
  return out;
}

std::string quoted(std::string_view text) {
  std::string out = "'";
  out.append(escapeQuotes(text));
  out.push_back('\'');
  return out;
}

std::string generalNumber(double value) {
  if (value == 0 || !std::isfinite(value)) return "0";
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.15G", value);
  return buf;
}

std::string fillTemplate(std::string_view pattern, const std::vector<TemplateArg>& args) {
  std::string out;
  out.reserve(pattern.size() + args.size() * 8);
  size_t next = 0;
  for (size_t i = 0; i < pattern.size(); ++i) {
    char c = pattern[i];
    if (c != '%' || i + 1 >= pattern.size()) {
      out.push_back(c);
      continue;
    }
    char kind = pattern[i + 1];
    if (kind != 'd' && kind != 'g' && kind != 's') {
      out.push_back(c);
      continue;
    }
    if (next >= args.size()) throw QuillError("template has more placeholders than arguments");
    const TemplateArg& arg = args[next++];
    if (kind == 'd' && std::holds_alternative<int64_t>(arg)) {
      out.append(std::to_string(std::get<int64_t>(arg)));
    } else if (kind == 'g' && std::holds_alternative<double>(arg)) {
      out.append(generalNumber(std::get<double>(arg)));
    } else if (kind == 's' && std::holds_alternative<std::string>(arg)) {
      out.append(escapeQuotes(std::get<std::string>(arg)));
    } else {
      throw QuillError(std::string("template argument ") + std::to_string(next) +
                       " does not fit %" + kind);
    }
    ++i;
  }
  if (next != args.size()) throw QuillError("template has fewer placeholders than arguments");
  return out;
}

}  // namespace quill::sql
