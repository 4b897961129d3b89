// The T-SQL tokenizer.

#include "tsql/parse/lexer.h"

#include <cctype>

#include "tsql/error.h"

namespace quill::tsql {

namespace {

bool isIdentStart(unsigned char c) { return std::isalpha(c) || c == '_' || c == '#' || c >= 0x80; }
bool isIdentChar(unsigned char c) {
  return std::isalnum(c) || c == '_' || c == '#' || c == '$' || c == '@' || c >= 0x80;
}

class Lexer {
 public:
  explicit Lexer(std::string_view text) : s_(text) {}

  TokenList run() {
    TokenList out;
    // Batches clients send have a token in every five to eight bytes:
    // growing the vector of a long batch step by step would copy it several
    // times, and the room reserved beyond the last token is never touched.
    out.tokens.reserve(s_.size() / 4 + 1);
    rewritten_ = &out.rewritten;
    for (;;) {
      skipBlanks();
      Token t;
      t.offset = static_cast<uint32_t>(i_);
      t.line = line_;
      if (i_ >= s_.size()) {
        out.tokens.push_back(t);
        return out;
      }
      lexOne(t);
      t.length = static_cast<uint32_t>(i_ - t.offset);
      out.tokens.push_back(t);
    }
  }

 private:
  char peek(size_t ahead = 0) const { return i_ + ahead < s_.size() ? s_[i_ + ahead] : '\0'; }

  void advance() {
    if (s_[i_] == '\n') ++line_;
    ++i_;
  }

  void skipBlanks() {
    while (i_ < s_.size()) {
      char c = s_[i_];
      if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v') {
        advance();
      } else if (c == '-' && peek(1) == '-') {
        while (i_ < s_.size() && s_[i_] != '\n') ++i_;
      } else if (c == '/' && peek(1) == '*') {
        skipBlockComment();
      } else {
        return;
      }
    }
  }

  // Block comments nest in T-SQL.
  void skipBlockComment() {
    int depth = 0;
    uint32_t startLine = line_;
    while (i_ < s_.size()) {
      if (s_[i_] == '/' && peek(1) == '*') {
        ++depth;
        i_ += 2;
      } else if (s_[i_] == '*' && peek(1) == '/') {
        i_ += 2;
        if (--depth == 0) return;
      } else {
        advance();
      }
    }
    line_ = startLine;
    throw errors::raise(113);
  }

  void lexOne(Token& t) {
    unsigned char c = static_cast<unsigned char>(s_[i_]);
    if ((c == 'N' || c == 'n') && peek(1) == '\'') {
      ++i_;
      t.kind = TokenKind::UnicodeString;
      t.text = quoted('\'');
    } else if (c == '\'') {
      t.kind = TokenKind::String;
      t.text = quoted('\'');
    } else if (c == '[') {
      t.kind = TokenKind::QuotedIdentifier;
      t.text = bracketed();
    } else if (c == '"') {
      t.kind = TokenKind::QuotedIdentifier;
      t.text = quoted('"');
    } else if (c == '@') {
      size_t start = i_;
      ++i_;
      bool system = peek() == '@';
      if (system) ++i_;
      while (i_ < s_.size() && isIdentChar(static_cast<unsigned char>(s_[i_]))) ++i_;
      t.kind = system ? TokenKind::SystemVariable : TokenKind::Variable;
      t.text = s_.substr(start, i_ - start);
    } else if (c == '0' && (peek(1) == 'x' || peek(1) == 'X')) {
      lexBinary(t);
    } else if (std::isdigit(c) || (c == '.' && std::isdigit(static_cast<unsigned char>(peek(1))))) {
      lexNumber(t);
    } else if (isIdentStart(c) || (c == '$' && std::isalpha(static_cast<unsigned char>(peek(1))))) {  // $action
      size_t start = i_;
      while (i_ < s_.size() && isIdentChar(static_cast<unsigned char>(s_[i_]))) ++i_;
      t.kind = TokenKind::Identifier;
      t.text = s_.substr(start, i_ - start);
    } else {
      lexOperator(t);
    }
  }

  // Reads to just past the closing `close` (a doubled one stands for
  // itself) and sets `out` to what lies between; false when the text ends
  // first, with `out` all that followed the opening.
  bool readQuoted(char close, std::string_view& out) {
    size_t start = i_;
    std::string* copy = nullptr;  // once a doubled `close` was met
    size_t from = start;          // not yet appended to *copy
    while (i_ < s_.size()) {
      char c = s_[i_];
      if (c == close) {
        if (peek(1) == close) {
          if (!copy) copy = &rewritten_->emplace_back();
          copy->append(s_.substr(from, i_ + 1 - from));
          i_ += 2;
          from = i_;
          continue;
        }
        out = s_.substr(start, i_ - start);
        if (copy) out = copy->append(s_.substr(from, i_ - from));
        ++i_;
        return true;
      }
      advance();
    }
    out = copy ? std::string_view(copy->append(s_.substr(from))) : s_.substr(start);
    return false;
  }

  std::string_view quoted(char q) {
    size_t startLine = line_;
    size_t start = i_;
    ++i_;
    std::string_view out;
    if (!readQuoted(q, out)) {
      line_ = static_cast<uint32_t>(startLine);
      std::string tail(s_.substr(start + 1));
      throw errors::raise(105, {tail});
    }
    return out;
  }

  std::string_view bracketed() {
    ++i_;
    std::string_view out;
    if (!readQuoted(']', out))
      throw errors::raise(105, {std::string(out)});
    return out;
  }

  void lexBinary(Token& t) {
    i_ += 2;
    std::string hex;
    while (i_ < s_.size() && std::isxdigit(static_cast<unsigned char>(s_[i_]))) hex.push_back(s_[i_++]);
    t.kind = TokenKind::Binary;
    auto nibble = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (std::tolower(c) - 'a' + 10); };
    size_t k = 0;
    std::string bytes;
    if (hex.size() % 2) bytes.push_back(static_cast<char>(nibble(hex[k++])));
    for (; k + 1 < hex.size(); k += 2) bytes.push_back(static_cast<char>(nibble(hex[k]) * 16 + nibble(hex[k + 1])));
    t.text = rewritten_->emplace_back(std::move(bytes));
  }

  void lexNumber(Token& t) {
    size_t start = i_;
    t.kind = TokenKind::Integer;
    while (std::isdigit(static_cast<unsigned char>(peek()))) ++i_;
    if (peek() == '.') {
      t.kind = TokenKind::Decimal;
      ++i_;
      while (std::isdigit(static_cast<unsigned char>(peek()))) ++i_;
    }
    if ((peek() == 'e' || peek() == 'E') &&
        (std::isdigit(static_cast<unsigned char>(peek(1))) ||
         ((peek(1) == '+' || peek(1) == '-') && std::isdigit(static_cast<unsigned char>(peek(2)))))) {
      t.kind = TokenKind::Float;
      i_ += 2;
      while (std::isdigit(static_cast<unsigned char>(peek()))) ++i_;
    }
    t.text = s_.substr(start, i_ - start);
  }

  void lexOperator(Token& t) {
    static const char* const kTwo[] = {"<=", ">=", "<>", "!=", "!<", "!>", "+=", "-=", "*=", "/=", "::"};
    t.kind = TokenKind::Operator;
    for (const char* op : kTwo) {
      if (s_[i_] == op[0] && peek(1) == op[1]) {
        t.text = s_.substr(i_, 2);
        i_ += 2;
        return;
      }
    }
    static const std::string_view kOne = "(),.;:=<>+-*/%&|^~";
    if (kOne.find(s_[i_]) == std::string_view::npos) {
      std::string near(1, s_[i_]);
      throw errors::syntax(near);
    }
    t.text = s_.substr(i_, 1);
    ++i_;
  }

  std::string_view s_;
  size_t i_ = 0;
  std::deque<std::string>* rewritten_ = nullptr;

 public:
  uint32_t line_ = 1;
};

}  // namespace

TokenList tokenize(std::string_view text) {
  Lexer lexer(text);
  try {
    return lexer.run();
  } catch (SqlException& e) {
    e.error().line = lexer.line_;
    throw SqlException(e.error(), true);
  }
}

}  // namespace quill::tsql
