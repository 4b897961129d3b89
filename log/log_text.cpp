#include "log/log_text.h"

#include <cstdint>
#include <cstdio>
#include <cctype>
#include <initializer_list>
#include <vector>

namespace quill {
namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool isWordChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '@' ||
         c == '#' || c == '$' || static_cast<unsigned char>(c) >= 0x80;
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Whether `word` (lower case) stands at `pos` as a whole word.
bool wordAt(std::string_view s, size_t pos, std::string_view word) {
  if (pos + word.size() > s.size()) return false;
  for (size_t i = 0; i < word.size(); ++i)
    if (lower(s[pos + i]) != word[i]) return false;
  bool startOk = pos == 0 || !isWordChar(s[pos - 1]) || s[pos - 1] == '.' || s[pos - 1] == '@';
  bool endOk = pos + word.size() == s.size() || !isWordChar(s[pos + word.size()]);
  return startOk && endOk;
}

size_t skipBlanks(std::string_view s, size_t pos) {
  while (pos < s.size() && isBlank(s[pos])) ++pos;
  return pos;
}

size_t quoteRun(std::string_view s, size_t pos) {
  size_t n = 0;
  while (pos + n < s.size() && s[pos + n] == '\'') ++n;
  return n;
}

// A value in the text: [begin, end) is what gets masked (the inside of a
// string literal, a hex literal), next is where the text goes on.
struct Value {
  size_t begin = 0;
  size_t end = 0;
  size_t next = 0;
  bool maskable = false;
};

// Reads a value at pos: a string literal opened by k quotes (1 in plain
// SQL, 2 inside dynamic SQL, ...) whose own quotes are doubled, with an
// optional N; a hex literal; or a plain token (a variable, NULL, a number),
// which is no secret. A literal without its end runs to the end of text.
Value readValue(std::string_view s, size_t pos) {
  Value v;
  size_t p = pos;
  if (p < s.size() && (s[p] == 'N' || s[p] == 'n') && p + 1 < s.size() && s[p + 1] == '\'') ++p;
  size_t k = quoteRun(s, p);
  if (k > 0) {
    v.begin = p + k;
    v.maskable = true;
    size_t q = v.begin;
    while (q < s.size()) {
      if (s[q] != '\'') {
        ++q;
        continue;
      }
      // Pairs of k quotes are quotes of the value; what is left over ends
      // it (and may close an outer literal as well).
      size_t run = quoteRun(s, q);
      if (run % (2 * k) != 0) {
        v.end = q + run / (2 * k) * (2 * k);
        v.next = q + run;
        return v;
      }
      q += run;
    }
    v.end = v.next = s.size();
    return v;
  }
  if (p + 1 < s.size() && s[p] == '0' && (s[p + 1] == 'x' || s[p + 1] == 'X')) {
    v.begin = p;
    v.maskable = true;
    p += 2;
    while (p < s.size() && std::isxdigit(static_cast<unsigned char>(s[p]))) ++p;
    v.end = v.next = p;
    return v;
  }
  while (p < s.size() && (isWordChar(s[p]) || s[p] == '.' || s[p] == '-')) ++p;
  v.begin = v.end = v.next = p;
  return v;
}

// Ranges to mask, in order of position.
struct Range {
  size_t begin, end;
};

// After "PASSWORD" at pos: "= value".
void maskAssignment(std::string_view s, size_t pos, std::vector<Range>& out) {
  size_t p = skipBlanks(s, pos);
  if (p >= s.size() || s[p] != '=') return;
  Value v = readValue(s, skipBlanks(s, p + 1));
  if (v.maskable) out.push_back({v.begin, v.end});
}

// After a procedure name at pos: its arguments, positional or "@name =";
// masks those at the positions (from 0) or with the names given.
void maskArguments(std::string_view s, size_t pos, std::initializer_list<int> positions,
                   std::initializer_list<std::string_view> names, std::vector<Range>& out) {
  size_t p = pos;
  for (int index = 0;; ++index) {
    p = skipBlanks(s, p);
    if (p < s.size() && s[p] == '(' && index == 0) p = skipBlanks(s, p + 1);
    bool secret = false;
    for (int i : positions) secret = secret || i == index;
    if (p < s.size() && s[p] == '@') {
      size_t nameEnd = p + 1;
      while (nameEnd < s.size() && isWordChar(s[nameEnd])) ++nameEnd;
      size_t eq = skipBlanks(s, nameEnd);
      if (eq < s.size() && s[eq] == '=') {
        secret = false;
        for (std::string_view n : names) secret = secret || wordAt(s, p, n);
        p = skipBlanks(s, eq + 1);
      }
    }
    Value v = readValue(s, p);
    if (secret && v.maskable) out.push_back({v.begin, v.end});
    if (v.next == p) return;  // no value here: the argument list ended
    p = skipBlanks(s, v.next);
    if (p >= s.size() || s[p] != ',') return;
    ++p;
  }
}

void appendEscape(std::string& out, uint32_t code, bool unicode) {
  char buf[8];
  std::snprintf(buf, sizeof buf, unicode ? "\\u%04X" : "\\x%02X", static_cast<unsigned>(code));
  out.append(buf);
}

// The longest prefix of at most `limit` bytes that ends at a character boundary.
size_t utf8Prefix(std::string_view s, size_t limit) {
  if (s.size() <= limit) return s.size();
  size_t n = limit;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return n;
}

// Escapes into out until it would pass `limit` bytes; returns the bytes of
// text used.
size_t escapeInto(std::string_view text, std::string& out, size_t limit) {
  size_t i = 0;
  while (i < text.size()) {
    size_t before = out.size();
    unsigned char c = static_cast<unsigned char>(text[i]);
    size_t used = 1;
    if (c == '\r') {
      out.append("\\r");
    } else if (c == '\n') {
      out.append("\\n");
    } else if (c == '\t') {
      out.append("\\t");
    } else if (c < 0x20 || c == 0x7F) {
      appendEscape(out, c, false);
    } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      appendEscape(out, static_cast<unsigned char>(text[i + 1]), true);  // C1 control
      used = 2;
    } else if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
      appendEscape(out, 0x2000u + static_cast<unsigned char>(text[i + 2]) - 0x80u, true);  // U+2028/9
      used = 3;
    } else {
      out.push_back(static_cast<char>(c));
    }
    if (out.size() > limit) {
      out.resize(before);
      // Never half a character.
      while (i > 0 && i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) {
        --i;
        out.pop_back();
      }
      return i;
    }
    i += used;
  }
  return i;
}

}  // namespace

std::string maskPasswords(std::string_view s) {
  std::vector<Range> ranges;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = lower(s[i]);
    if (c != 'p' && c != 'o' && c != 's') continue;
    if (wordAt(s, i, "password") || wordAt(s, i, "old_password")) {
      size_t after = i + (c == 'o' ? 12 : 8);
      maskAssignment(s, after, ranges);
      i = after - 1;
    } else if (wordAt(s, i, "sp_password")) {
      maskArguments(s, i + 11, {0, 1}, {"@old", "@new"}, ranges);
      i += 10;
    } else if (wordAt(s, i, "sp_addlogin")) {
      maskArguments(s, i + 11, {1}, {"@passwd"}, ranges);
      i += 10;
    }
  }
  if (ranges.empty()) return std::string(s);
  std::string out;
  out.reserve(s.size());
  size_t at = 0;
  for (const Range& r : ranges) {
    if (r.begin < at) continue;  // inside one masked already
    out.append(s.substr(at, r.begin - at));
    out.append(kPasswordMask);
    at = r.end;
  }
  out.append(s.substr(at));
  return out;
}

std::string escapeControls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  escapeInto(text, out, SIZE_MAX);
  return out;
}

std::string logEntryText(std::string_view text, size_t limit) {
  // Only the part that can be kept is worked on.
  std::string masked = maskPasswords(text.substr(0, utf8Prefix(text, limit)));
  std::string out;
  out.reserve(masked.size());
  size_t used = escapeInto(masked, out, limit);
  if (used < masked.size() || text.size() > limit) {
    out.append(" [... cut, ").append(std::to_string(text.size())).append(" bytes in all]");
  }
  return out;
}

}  // namespace quill
