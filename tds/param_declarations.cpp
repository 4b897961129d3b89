#include "tds/param_declarations.h"

#include <cctype>

#include "tsql/error.h"

namespace quill::tds {
namespace {

class Scanner {
 public:
  explicit Scanner(std::string_view text) : s_(text) {}

  void skipBlanks() {
    while (i_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[i_]))) ++i_;
  }
  bool atEnd() {
    skipBlanks();
    return i_ >= s_.size();
  }
  bool take(char c) {
    skipBlanks();
    if (i_ < s_.size() && s_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }
  // A name: letters, digits and _@#$, or a bracketed name.
  std::string word() {
    skipBlanks();
    if (i_ < s_.size() && s_[i_] == '[') {
      size_t end = s_.find(']', i_);
      if (end == std::string_view::npos) throw tsql::errors::syntax(std::string(s_.substr(i_)));
      std::string w(s_.substr(i_ + 1, end - i_ - 1));
      i_ = end + 1;
      return w;
    }
    size_t start = i_;
    while (i_ < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[i_])) || s_[i_] == '_' || s_[i_] == '@' ||
                              s_[i_] == '#' || s_[i_] == '$' || static_cast<unsigned char>(s_[i_]) >= 0x80))
      ++i_;
    return std::string(s_.substr(start, i_ - start));
  }
  std::string rest() { return std::string(s_.substr(i_, 20)); }

 private:
  std::string_view s_;
  size_t i_ = 0;
};

int typeArgument(Scanner& in) {
  std::string w = in.word();
  if (tsql::lowerAscii(w) == "max") return tsql::kMaxArgument;
  if (w.empty() || w.size() > 9) throw tsql::errors::syntax(in.rest());
  for (char c : w)
    if (!std::isdigit(static_cast<unsigned char>(c))) throw tsql::errors::syntax(w);
  return std::stoi(w);
}

}  // namespace

std::vector<DeclaredParam> parseParamDeclarations(std::string_view text) {
  std::vector<DeclaredParam> out;
  Scanner in(text);
  if (in.atEnd()) return out;
  for (;;) {
    DeclaredParam p;
    p.name = in.word();
    if (p.name.size() < 2 || p.name[0] != '@') throw tsql::errors::syntax(p.name.empty() ? in.rest() : p.name);
    std::string typeName = in.word();
    if (tsql::lowerAscii(typeName) == "as") typeName = in.word();
    int arg1 = -1, arg2 = -1;
    if (in.take('(')) {
      arg1 = typeArgument(in);
      if (in.take(',')) arg2 = typeArgument(in);
      if (!in.take(')')) throw tsql::errors::syntax(in.rest());
    }
    auto type = tsql::typeFromName(typeName, arg1, arg2);
    if (!type)
      throw tsql::errors::raise(2715, {std::to_string(out.size() + 1), typeName});
    p.type = *type;
    bool more = false;
    for (;;) {
      if (in.atEnd()) break;
      if (in.take(',')) {
        more = true;
        break;
      }
      std::string flag = tsql::lowerAscii(in.word());
      if (flag == "output" || flag == "out") p.output = true;
      else if (flag != "readonly") throw tsql::errors::syntax(flag.empty() ? in.rest() : flag);
    }
    out.push_back(std::move(p));
    if (!more) break;
  }
  return out;
}

}  // namespace quill::tds
