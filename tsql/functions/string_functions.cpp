// The string built-ins: lengths, trimming, searching, replacing, building
// and character codes. Strings reach the implementations as UTF-8; lengths
// and positions count characters, comparisons ignore the case of ASCII
// letters as the engine's collation does.

#include <cctype>
#include <cstdio>
#include <string>

#include "core/encoding.h"
#include "tsql/common/convert.h"
#include "tsql/functions/function_support.h"
#include "tsql/error.h"
#include "tsql/functions/function_table.h"

namespace quill::tsql {

namespace {

using namespace fn;

std::string_view rtrimBlanks(std::string_view s) {
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}


void lenFn(sqlite3_context* c, int, sqlite3_value** v) {
  if (isNull(v[0])) return;
  sqlite3_result_int(c, charLength(rtrimBlanks(text(v[0]))));
}

void datalengthFn(sqlite3_context* c, int, sqlite3_value** v) {
  if (isNull(v[0])) return;
  bool unicode = sqlite3_value_int(v[1]) != 0;
  int n = storageLength(text(v[0]), unicode);
  sqlite3_result_int(c, unicode ? n * 2 : n);
}

void ltrimFn(sqlite3_context* c, int, sqlite3_value** v) {
  if (isNull(v[0])) return;
  std::string_view s = text(v[0]);
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  resultText(c, s);
}

void rtrimFn(sqlite3_context* c, int, sqlite3_value** v) {
  if (isNull(v[0])) return;
  resultText(c, rtrimBlanks(text(v[0])));
}

void reverseFn(sqlite3_context* c, int, sqlite3_value** v) {
  if (isNull(v[0])) return;
  std::string_view s = text(v[0]);
  std::string out;
  int n = charLength(s);
  for (int i = n - 1; i >= 0; --i) out.append(s.substr(charOffset(s, i), charOffset(s, i + 1) - charOffset(s, i)));
  resultText(c, out);
}

void substringFn(sqlite3_context* c, int, sqlite3_value** v) {
  if (anyNull(3, v)) return;
  int64_t start = sqlite3_value_int64(v[1]), len = sqlite3_value_int64(v[2]);
  if (len < 0) throw errors::raise(537);
  if (sqlite3_value_type(v[0]) == SQLITE_BLOB) {
    const char* b = static_cast<const char*>(sqlite3_value_blob(v[0]));
    int64_t n = sqlite3_value_bytes(v[0]);
    int64_t from = std::max<int64_t>(start, 1), to = std::min<int64_t>(start + len, n + 1);
    if (to <= from) sqlite3_result_blob(c, "", 0, SQLITE_STATIC);
    else sqlite3_result_blob(c, b + from - 1, static_cast<int>(to - from), SQLITE_TRANSIENT);
    return;
  }
  std::string_view s = text(v[0]);
  int64_t n = charLength(s);
  int64_t from = std::max<int64_t>(start, 1), to = std::min<int64_t>(start + len, n + 1);
  if (to <= from) {
    resultText(c, "");
    return;
  }
  size_t b = charOffset(s, static_cast<int>(from - 1)), e = charOffset(s, static_cast<int>(to - 1));
  resultText(c, s.substr(b, e - b));
}

void leftFn(sqlite3_context* c, int, sqlite3_value** v) {
  if (anyNull(2, v)) return;
  int64_t n = sqlite3_value_int64(v[1]);
  if (n < 0) throw errors::raise(536, {"left"});
  std::string_view s = text(v[0]);
  resultText(c, s.substr(0, charOffset(s, static_cast<int>(std::min<int64_t>(n, INT32_MAX)))));
}

void rightFn(sqlite3_context* c, int, sqlite3_value** v) {
  if (anyNull(2, v)) return;
  int64_t n = sqlite3_value_int64(v[1]);
  if (n < 0) throw errors::raise(536, {"right"});
  std::string_view s = text(v[0]);
  int64_t len = charLength(s);
  int64_t skip = std::max<int64_t>(0, len - n);
  resultText(c, s.substr(charOffset(s, static_cast<int>(skip))));
}

// Position (in characters, 1-based) of find in s from character start, 0 if none.
int64_t findNoCase(std::string_view s, std::string_view find, int64_t start) {
  if (find.empty()) return 0;
  if (start < 1) start = 1;
  size_t from = charOffset(s, static_cast<int>(start - 1));
  for (size_t i = from; i + find.size() <= s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) continue;
    bool ok = true;
    for (size_t k = 0; k < find.size() && ok; ++k)
      ok = std::tolower(static_cast<unsigned char>(s[i + k])) == std::tolower(static_cast<unsigned char>(find[k]));
    if (ok) return charLength(s.substr(0, i)) + 1;
  }
  return 0;
}

void charindexFn(sqlite3_context* c, int n, sqlite3_value** v) {
  if (anyNull(2, v)) return;
  int64_t start = n > 2 && !isNull(v[2]) ? sqlite3_value_int64(v[2]) : 1;
  sqlite3_result_int64(c, findNoCase(text(v[1]), text(v[0]), start));
}

void patindexFn(sqlite3_context* c, int, sqlite3_value** v) {
  if (anyNull(2, v)) return;
  std::string pattern(text(v[0]));
  std::string_view s = text(v[1]);
  bool leading = !pattern.empty() && pattern[0] == '%';
  std::string rest = leading ? pattern.substr(1) : pattern;
  if (rest.empty() || rest.back() != '%') rest += '%';
  int n = charLength(s);
  for (int i = 0; i < (leading ? n : 1); ++i) {
    if (likeMatch(s.substr(charOffset(s, i)), rest)) {
      // The match must also satisfy the pattern's end when it has no trailing %.
      if (pattern.empty() || pattern.back() == '%' || likeMatch(s.substr(charOffset(s, i)), pattern.substr(leading ? 1 : 0))) {
        sqlite3_result_int(c, i + 1);
        return;
      }
    }
  }
  sqlite3_result_int(c, 0);
}

void replaceFn(sqlite3_context* c, int, sqlite3_value** v) {
  if (anyNull(3, v)) return;
  std::string_view s = text(v[0]), find = text(v[1]), repl = text(v[2]);
  if (find.empty()) {
    resultText(c, s);
    return;
  }
  std::string out;
  size_t i = 0;
  while (i < s.size()) {
    bool ok = i + find.size() <= s.size();
    for (size_t k = 0; k < find.size() && ok; ++k)
      ok = std::tolower(static_cast<unsigned char>(s[i + k])) == std::tolower(static_cast<unsigned char>(find[k]));
    if (ok) {
      out.append(repl);
      i += find.size();
    } else {
      out.push_back(s[i++]);
    }
  }
  resultText(c, out);
}

void replicateFn(sqlite3_context* c, int, sqlite3_value** v) {
  if (anyNull(2, v)) return;
  int64_t n = sqlite3_value_int64(v[1]);
  if (n < 0) return;
  std::string_view s = text(v[0]);
  if (static_cast<double>(s.size()) * static_cast<double>(n) > 2.0e8)
    throw errors::raise(1101);
  std::string out;
  out.reserve(s.size() * n);
  for (int64_t i = 0; i < n; ++i) out.append(s);
  resultText(c, out);
}

void strFn(sqlite3_context* c, int, sqlite3_value** v) {
  if (anyNull(3, v)) return;
  double x = sqlite3_value_double(v[0]);
  int len = sqlite3_value_int(v[1]), dec = sqlite3_value_int(v[2]);
  if (len <= 0 || len > 8000) return;
  dec = std::max(0, std::min(dec, 16));
  char buf[400];
  std::snprintf(buf, sizeof buf, "%.*f", dec, x);
  std::string s = buf;
  if (static_cast<int>(s.size()) > len) {
    // Fewer decimals if that makes it fit, else stars.
    for (int d = dec - 1; d >= 0 && static_cast<int>(s.size()) > len; --d) {
      std::snprintf(buf, sizeof buf, "%.*f", d, x);
      s = buf;
    }
    if (static_cast<int>(s.size()) > len) s.assign(len, '*');
  }
  if (static_cast<int>(s.size()) < len) s.insert(0, len - s.size(), ' ');
  resultText(c, s);
}

void stuffFn(sqlite3_context* c, int, sqlite3_value** v) {
  if (anyNull(3, v)) return;
  std::string_view s = text(v[0]);
  int64_t start = sqlite3_value_int64(v[1]), len = sqlite3_value_int64(v[2]);
  int64_t n = charLength(s);
  if (start < 1 || start > n || len < 0) return;
  size_t b = charOffset(s, static_cast<int>(start - 1));
  size_t e = charOffset(s, static_cast<int>(std::min<int64_t>(start - 1 + len, n)));
  std::string out(s.substr(0, b));
  if (!isNull(v[3])) out.append(text(v[3]));
  out.append(s.substr(e));
  resultText(c, out);
}

uint32_t firstCodePoint(std::string_view s) {
  if (s.empty()) return 0;
  unsigned char c0 = static_cast<unsigned char>(s[0]);
  if (c0 < 0x80) return c0;
  int len = c0 < 0xE0 ? 2 : c0 < 0xF0 ? 3 : 4;
  uint32_t cp = c0 & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
  for (int k = 1; k < len && static_cast<size_t>(k) < s.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[k]) & 0x3F);
  return cp;
}

void asciiFn(sqlite3_context* c, int, sqlite3_value** v) {
  if (isNull(v[0])) return;
  std::string_view s = text(v[0]);
  if (s.empty()) return;
  if (static_cast<unsigned char>(s[0]) < 0x80) {
    sqlite3_result_int(c, static_cast<unsigned char>(s[0]));
    return;
  }
  std::string narrow = utf8ToNarrow(s.substr(0, charOffset(s, 1)));
  sqlite3_result_int(c, narrow.empty() ? 63 : static_cast<unsigned char>(narrow[0]));
}

void unicodeFn(sqlite3_context* c, int, sqlite3_value** v) {
  if (isNull(v[0]) || text(v[0]).empty()) return;
  sqlite3_result_int64(c, firstCodePoint(text(v[0])));
}

void charFn(sqlite3_context* c, int, sqlite3_value** v) {
  if (isNull(v[0])) return;
  int64_t n = sqlite3_value_int64(v[0]);
  if (n < 0 || n > 0xFFFF) return;
  std::string out;
  if (n < 0x80) out.push_back(static_cast<char>(n));
  else if (n < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (n >> 6)));
    out.push_back(static_cast<char>(0x80 | (n & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xE0 | (n >> 12)));
    out.push_back(static_cast<char>(0x80 | ((n >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (n & 0x3F)));
  }
  resultText(c, out);
}

void quotenameFn(sqlite3_context* c, int, sqlite3_value** v) {
  if (isNull(v[0])) return;
  std::string_view s = text(v[0]), q = isNull(v[1]) ? "[" : text(v[1]);
  char open = q.empty() ? '[' : q[0];
  char close = open == '[' ? ']' : open == '(' ? ')' : open == '<' ? '>' : open == '{' ? '}' : open;
  if (s.size() > 128) return;
  std::string out(1, open);
  for (char ch : s) {
    out.push_back(ch);
    if (ch == close) out.push_back(ch);
  }
  out.push_back(close);
  resultText(c, out);
}

void isnumericFn(sqlite3_context* c, int, sqlite3_value** v) {
  if (isNull(v[0])) {
    sqlite3_result_int(c, 0);
    return;
  }
  std::string_view s = text(v[0]);
  size_t i = 0, n = s.size();
  while (i < n && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  while (n > i && std::isspace(static_cast<unsigned char>(s[n - 1]))) --n;
  if (i < n && s[i] == '$') ++i;
  if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
  bool digits = false, dot = false;
  for (; i < n; ++i) {
    char ch = s[i];
    if (std::isdigit(static_cast<unsigned char>(ch))) digits = true;
    else if (ch == '.' && !dot) dot = true;
    else if (ch == ',' && !dot) continue;
    else if ((ch == 'e' || ch == 'E' || ch == 'd' || ch == 'D') && digits) {
      ++i;
      if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
      bool expDigits = false;
      for (; i < n && std::isdigit(static_cast<unsigned char>(s[i])); ++i) expDigits = true;
      sqlite3_result_int(c, expDigits && i == n ? 1 : 0);
      return;
    } else {
      sqlite3_result_int(c, 0);
      return;
    }
  }
  sqlite3_result_int(c, digits || dot ? (digits ? 1 : 0) : 0);
}

// tsql_translate(s, from, to): each character of `from` in s becomes the
// one at its place in `to`.
void translateFn(sqlite3_context* c, int n, sqlite3_value** v) {
  if (anyNull(n, v)) return;
  std::string_view s = text(v[0]), from = text(v[1]), to = text(v[2]);
  int fromLength = charLength(from);
  if (fromLength != charLength(to)) throw errors::raise(9828);
  auto charAt = [](std::string_view t, int i) { return t.substr(charOffset(t, i), charOffset(t, i + 1) - charOffset(t, i)); };
  std::string out;
  int length = charLength(s);
  for (int i = 0; i < length; ++i) {
    std::string_view ch = charAt(s, i);
    int k = 0;
    while (k < fromLength && charAt(from, k) != ch) ++k;
    out.append(k < fromLength ? charAt(to, k) : ch);
  }
  resultText(c, out);
}

// ---- translation ----

const TypeInfo kNv = TypeInfo::nvarchar(kMaxSize);
const TypeInfo kBig = TypeInfo::of(SqlType::BigInt);
const TypeInfo kInt = TypeInfo::of(SqlType::Int);

TypeInfo textOf(const TypeInfo& t) { return t.isString() ? t : TypeInfo::varchar(8000); }

// A string result as long as its argument may be; char becomes varchar.
TypeInfo variableOf(const TypeInfo& t) {
  TypeInfo r = textOf(t);
  if (r.type == SqlType::Char) r.type = SqlType::VarChar;
  if (r.type == SqlType::NChar) r.type = SqlType::NVarChar;
  return r;
}

// The result of functions that build a longer string from argument i.
TypeInfo builtFrom(CallSite& c, size_t i) {
  return c.arg(i).type.isUnicode() ? TypeInfo::nvarchar(4000) : TypeInfo::varchar(8000);
}

FunctionSql len(CallSite& c) { return callSql("tsql_len", {c.as(0, kNv)}, kInt); }

FunctionSql datalength(CallSite& c) {
  const FunctionArg& a = c.arg(0);
  if (a.type.repr() == Repr::Text) return callSql("tsql_datalength", {a.sql, a.type.isUnicode() ? "1" : "0"}, kInt);
  if (a.type.repr() == Repr::Binary) return callSql("length", {a.sql}, kInt);
  return {"CASE WHEN " + a.sql + " IS NULL THEN NULL ELSE " + std::to_string(a.type.byteSize()) + " END", kInt};
}

template <const char* Fn>
FunctionSql trimOrCase(CallSite& c) {
  return callSql(Fn, {c.as(0, kNv)}, variableOf(c.arg(0).type));
}
constexpr char kLtrim[] = "tsql_ltrim";
constexpr char kRtrim[] = "tsql_rtrim";
constexpr char kReverse[] = "tsql_reverse";
constexpr char kUpper[] = "upper";
constexpr char kLower[] = "lower";

FunctionSql substring(CallSite& c) {
  const FunctionArg& a = c.arg(0);
  bool binary = a.type.repr() == Repr::Binary;
  return callSql("tsql_substring", {binary ? a.sql : c.as(0, kNv), c.as(1, kBig), c.as(2, kBig)},
                 binary ? a.type : textOf(a.type));
}

FunctionSql left(CallSite& c) { return callSql("tsql_left", {c.as(0, kNv), c.as(1, kBig)}, variableOf(c.arg(0).type)); }
FunctionSql right(CallSite& c) { return callSql("tsql_right", {c.as(0, kNv), c.as(1, kBig)}, variableOf(c.arg(0).type)); }

FunctionSql charindex(CallSite& c) {
  std::vector<std::string> args{c.as(0, kNv), c.as(1, kNv)};
  if (c.size() > 2) args.push_back(c.as(2, kBig));
  return callSql("tsql_charindex", args, kInt);
}

FunctionSql patindex(CallSite& c) { return callSql("tsql_patindex", {c.as(0, kNv), c.as(1, kNv)}, kInt); }

FunctionSql replace(CallSite& c) {
  return callSql("tsql_replace", {c.as(0, kNv), c.as(1, kNv), c.as(2, kNv)}, builtFrom(c, 0));
}

FunctionSql space(CallSite& c) { return callSql("tsql_replicate", {"' '", c.as(0, kBig)}, TypeInfo::varchar(8000)); }

FunctionSql replicate(CallSite& c) {
  return callSql("tsql_replicate", {c.as(0, kNv), c.as(1, kBig)}, builtFrom(c, 0));
}

FunctionSql str(CallSite& c) {
  return callSql("tsql_str",
                 {c.as(0, TypeInfo::of(SqlType::Float)), c.size() > 1 ? c.as(1, kInt) : "10",
                  c.size() > 2 ? c.as(2, kInt) : "0"},
                 {SqlType::Char, 10, 0, 0});
}

FunctionSql stuff(CallSite& c) {
  return callSql("tsql_stuff", {c.as(0, kNv), c.as(1, kBig), c.as(2, kBig), c.as(3, kNv)}, builtFrom(c, 0));
}

FunctionSql ascii(CallSite& c) { return callSql("tsql_ascii", {c.as(0, kNv)}, kInt); }
FunctionSql unicode(CallSite& c) { return callSql("tsql_unicode", {c.as(0, kNv)}, kInt); }
FunctionSql charOf(CallSite& c) { return callSql("tsql_char", {c.as(0, kInt)}, {SqlType::Char, 1, 0, 0}); }
FunctionSql ncharOf(CallSite& c) { return callSql("tsql_char", {c.as(0, kInt)}, {SqlType::NChar, 1, 0, 0}); }

FunctionSql quotename(CallSite& c) {
  return callSql("tsql_quotename", {c.as(0, kNv), c.size() > 1 ? c.as(1, kNv) : "'['"}, TypeInfo::nvarchar(258));
}

FunctionSql isnumeric(CallSite& c) {
  if (c.arg(0).type.isNumeric()) return {"1", kInt};
  return callSql("tsql_isnumeric", {c.as(0, kNv)}, kInt);
}

// CONCAT and CONCAT_WS: the length of their result, from their arguments.
TypeInfo concatType(CallSite& c, size_t from) {
  bool unicode = false;
  int64_t size = 0;
  for (size_t i = from; i < c.size(); ++i) {
    const TypeInfo& t = c.arg(i).type;
    unicode = unicode || t.isUnicode();
    size += t.isString() ? (t.size == kMaxSize ? 1 << 30 : t.size) : 40;
  }
  int limit = unicode ? 4000 : 8000;
  int32_t n = size > limit ? kMaxSize : static_cast<int32_t>(size);
  return unicode ? TypeInfo::nvarchar(n) : TypeInfo::varchar(n);
}

// NULL arguments are empty strings.
FunctionSql concat(CallSite& c) {
  if (c.size() < 2) throw errors::raise(189, {"concat", "2"});
  std::string sql = "(";
  for (size_t i = 0; i < c.size(); ++i) sql += (i ? " || " : "") + std::string("coalesce(") + c.as(i, kNv) + ", '')";
  return {sql + ")", concatType(c, 0), false, false};
}

// The arguments that are not NULL, the separator between them:
// substr(coalesce(sep || a, '') || coalesce(sep || b, '') ..., length(sep) + 1).
FunctionSql concatWs(CallSite& c) {
  if (c.size() < 3) throw errors::raise(189, {"concat_ws", "3"});
  std::string sep = "coalesce(" + c.as(0, kNv) + ", '')";
  std::string joined;
  for (size_t i = 1; i < c.size(); ++i)
    joined += (i > 1 ? " || " : "") + std::string("coalesce(") + sep + " || " + c.as(i, kNv) + ", '')";
  return {"substr(" + joined + ", length(" + sep + ") + 1)", concatType(c, 1), false, false};
}

// TRIM removes blanks, or the characters given, from both ends.
FunctionSql trim(CallSite& c) {
  return callSql("trim", {c.as(0, kNv), c.size() > 1 ? c.as(1, kNv) : "' '"}, variableOf(c.arg(0).type));
}

FunctionSql translate(CallSite& c) {
  return callSql("tsql_translate", {c.as(0, kNv), c.as(1, kNv), c.as(2, kNv)}, variableOf(c.arg(0).type));
}

// STRING_AGG: SQLite's group_concat, which skips NULLs as SQL Server does.
FunctionSql stringAgg(CallSite& c) {
  const TypeInfo& t = c.arg(0).type;
  TypeInfo rt = t.isUnicode() ? TypeInfo::nvarchar(t.size == kMaxSize ? kMaxSize : 4000)
                              : TypeInfo::varchar(t.size == kMaxSize ? kMaxSize : 8000);
  FunctionSql out = callSql("group_concat", {c.as(0, kNv), c.as(1, kNv)}, rt);
  out.aggregate = true;
  return out;
}

// STRING_SPLIT(s, separator) is a table (translate_string_split.cpp): this
// gives its pieces as a JSON array for SQLite's json_each.
void stringSplitFn(sqlite3_context* c, int, sqlite3_value** v) {
  if (isNull(v[1]) || charLength(text(v[1])) != 1)
    throw errors::raiseAt(214, 16, 11, {"separator", "'nchar(1)/nvarchar(1)'"});
  if (isNull(v[0])) return;
  std::string_view s = text(v[0]), sep = text(v[1]);
  std::string json = "[\"";
  for (size_t i = 0; i < s.size(); ++i) {
    if (s.compare(i, sep.size(), sep) == 0) {
      json += "\",\"";
      i += sep.size() - 1;
      continue;
    }
    unsigned char ch = static_cast<unsigned char>(s[i]);
    if (ch == '"' || ch == '\\') {
      json += '\\';
      json += static_cast<char>(ch);
    } else if (ch < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", ch);
      json += buf;
    } else {
      json += static_cast<char>(ch);
    }
  }
  json += "\"]";
  resultText(c, json);
}

// Only a FROM clause calls STRING_SPLIT.
FunctionSql stringSplit(CallSite& c) { throw errors::unknownFunction(c.name()); }

const BuiltinFunction kFunctions[] = {
    {"concat", 0, -1, concat},
    {"string_split", 2, 3, stringSplit, "tsql_string_split", 2, guarded<stringSplitFn>},
    {"concat_ws", 0, -1, concatWs},
    {"trim", 1, 2, trim},
    {"translate", 3, 3, translate, "tsql_translate", 3, guarded<translateFn>},
    {"string_agg", 2, 2, stringAgg},
    {"len", 1, 1, len, "tsql_len", 1, guarded<lenFn>},
    {"datalength", 1, 1, datalength, "tsql_datalength", 2, guarded<datalengthFn>},
    {"ltrim", 1, 1, trimOrCase<kLtrim>, "tsql_ltrim", 1, guarded<ltrimFn>},
    {"rtrim", 1, 1, trimOrCase<kRtrim>, "tsql_rtrim", 1, guarded<rtrimFn>},
    {"reverse", 1, 1, trimOrCase<kReverse>, "tsql_reverse", 1, guarded<reverseFn>},
    {"upper", 1, 1, trimOrCase<kUpper>},
    {"lower", 1, 1, trimOrCase<kLower>},
    {"substring", 3, 3, substring, "tsql_substring", 3, guarded<substringFn>},
    {"left", 2, 2, left, "tsql_left", 2, guarded<leftFn>},
    {"right", 2, 2, right, "tsql_right", 2, guarded<rightFn>},
    {"charindex", 2, 3, charindex, "tsql_charindex", -1, guarded<charindexFn>},
    {"patindex", 2, 2, patindex, "tsql_patindex", 2, guarded<patindexFn>},
    {"replace", 3, 3, replace, "tsql_replace", 3, guarded<replaceFn>},
    {"replicate", 2, 2, replicate, "tsql_replicate", 2, guarded<replicateFn>},
    {"space", 1, 1, space},
    {"str", 1, 3, str, "tsql_str", 3, guarded<strFn>},
    {"stuff", 4, 4, stuff, "tsql_stuff", 4, guarded<stuffFn>},
    {"ascii", 1, 1, ascii, "tsql_ascii", 1, guarded<asciiFn>},
    {"unicode", 1, 1, unicode, "tsql_unicode", 1, guarded<unicodeFn>},
    {"char", 1, 1, charOf, "tsql_char", 1, guarded<charFn>},
    {"nchar", 1, 1, ncharOf},
    {"quotename", 1, 2, quotename, "tsql_quotename", 2, guarded<quotenameFn>},
    {"isnumeric", 1, 1, isnumeric, "tsql_isnumeric", 1, guarded<isnumericFn>},
};

}  // namespace

std::span<const BuiltinFunction> stringFunctions() { return kFunctions; }

}  // namespace quill::tsql
