#pragma once
// Splits T-SQL text into tokens: identifiers (plain, [bracketed], "quoted"),
// @variables, @@functions, 'strings' and N'strings' with doubled quotes,
// numbers, 0x binary literals and operators. Comments and blanks are
// skipped. Keywords are identifiers here; the parser tells them apart
// (a bracketed or quoted identifier is never a keyword).
//
// A batch of a few hundred kilobytes (a bill) has a hundred thousand
// tokens: a token's text is a view, into the batch text where it stands
// there as it is, else into the token list's own copy (a string with a
// doubled quote, a binary literal's bytes).

#include <cstdint>
#include <deque>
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
  std::string_view text;
  uint32_t offset = 0;  // byte offset in the batch text
  uint32_t length = 0;
  uint32_t line = 1;    // 1-based
  TokenKind kind = TokenKind::End;
};

// Tokens and the texts they view that the batch text does not hold as they
// are. The views stay valid while the batch text and `rewritten` live
// (moving the list keeps them).
struct TokenList {
  std::vector<Token> tokens;
  std::deque<std::string> rewritten;
};

// Throws SqlException: 105 for an unclosed string, 113 for an unclosed
// comment, 102 for a character that starts no token.
TokenList tokenize(std::string_view text);

}  // namespace quill::tsql
