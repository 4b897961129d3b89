/*
 * Finds the table a SELECT reads first by scanning the text once, left to right, with one shared
 * cursor `i`. One lambda skips blanks and comments, and another reads name parts (bracketed,
 * double-quoted or bare words). String literals are jumped over inline, so a FROM inside a
 * comment, literal or quoted name is never seen as a keyword.
 */
#include "provider/table_of_select.h"

#include <strings.h>

#include <cctype>

namespace quill::provider {

std::vector<std::string> tableOfSelect(const std::string& sql) {
  // Tokens outside comments, literals and parentheses; the name follows
  // the first FROM of the outermost query.
  size_t i = 0, n = sql.size();
  // Open parentheses minus closed ones; only a FROM at depth 0 counts, so "SELECT (SELECT x FROM
  // a) FROM b" gives {"b"}.
  int depth = 0;
  auto skipBlank = [&] {
    while (i < n) {
      if (isspace(static_cast<unsigned char>(sql[i]))) {
        ++i;
      } else if (sql.compare(i, 2, "--") == 0) {
        while (i < n && sql[i] != '\n') ++i;
      } else if (sql.compare(i, 2, "/*") == 0) {
        size_t end = sql.find("*/", i + 2);
        i = end == std::string::npos ? n : end + 2;
      } else {
        break;
      }
    }
  };
  auto isWordChar = [](char c) {
    return isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '@' || c == '#' || c == '$' ||
           static_cast<unsigned char>(c) >= 0x80;
  };
  // One name part: [..], ".." or a word.
  auto namePart = [&](std::string& out) {
    if (i >= n) return false;
    char open = sql[i];
    if (open == '[' || open == '"') {
      char close = open == '[' ? ']' : '"';
      ++i;
      while (i < n) {
        if (sql[i] == close) {
          // A doubled closing character inside the name stands for one of itself: "[a]]b]" gives
          // "a]b".
          if (i + 1 < n && sql[i + 1] == close) {
            out.push_back(close);
            i += 2;
            continue;
          }
          ++i;
          return true;
        }
        out.push_back(sql[i++]);
      }
      return false;
    }
    while (i < n && isWordChar(sql[i])) out.push_back(sql[i++]);
    return !out.empty();
  };
  while (i < n) {
    skipBlank();
    if (i >= n) break;
    char c = sql[i];
    if (c == '\'') {
      for (++i; i < n; ++i)
        if (sql[i] == '\'') {
          // A doubled quote stays inside the literal; the ++i below steps past the closing quote,
          // or past the end of an unterminated literal.
          if (i + 1 < n && sql[i + 1] == '\'') ++i;
          else break;
        }
      ++i;
    } else if (c == '(') {
      ++depth, ++i;
    } else if (c == ')') {
      --depth, ++i;
    } else if (c == '[' || c == '"') {
      std::string ignored;
      namePart(ignored);
    } else if (isWordChar(c)) {
      std::string word;
      namePart(word);
      // Any other word, and a FROM inside parentheses, is passed over and scanning goes on.
      if (depth != 0 || strcasecmp(word.c_str(), "from") != 0) continue;
      std::vector<std::string> parts;
      skipBlank();
      std::string part;
      // Parts are joined by dots with no blanks between them: "dbo.VIPCards" gives {"dbo",
      // "VIPCards"}. A FROM followed by "(" gives no parts, and the empty result is returned at
      // once.
      while (namePart(part)) {
        parts.push_back(part);
        part.clear();
        if (i < n && sql[i] == '.') {
          ++i;
          continue;
        }
        break;
      }
      return parts;
    } else {
      ++i;
    }
  }
  // No FROM at depth 0.
  return {};
}

}  // namespace quill::provider
