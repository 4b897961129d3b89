#pragma once
// Splits T-SQL text into tokens: identifiers (plain, [bracketed], "quoted"),
// @variables, @@functions, 'strings' and N'strings' with doubled quotes,
// numbers, 0x binary literals and operators. Comments and blanks are
// skipped. Keywords are identifiers here; the parser tells them apart
// (a bracketed or quoted identifier is never a keyword).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quill::tsql {

enum class TokenKind : uint8_t {
  End,
  Identifier,
  QuotedIdentifier,
  Variable,        // @name (text holds "@name")
  SystemVariable,  // @@name (text holds "@@name")
  String,          // text holds the content, quotes undone
  UnicodeString,   // N'...'
  Integer,
  Decimal,         // digits with a point
  Float,           // with an exponent
  Binary,          // 0x...; text holds the bytes
  Operator,        // one of ( ) , . ; = < > <= >= <> != !< !> + - * / % & | ^ ~ += -= *= /= ::
};

struct Token {
  TokenKind kind = TokenKind::End;
  std::string text;
  uint32_t offset = 0;  // byte offset in the batch text
  uint32_t length = 0;
  uint32_t line = 1;    // 1-based
};

// Throws SqlException: 105 for an unclosed string, 113 for an unclosed
// comment, 102 for a character that starts no token.
std::vector<Token> tokenize(std::string_view text);

}  // namespace quill::tsql
