// Registration of the engine's SQL functions; conversions, arithmetic,
// LIKE and the collation. The T-SQL built-ins are in the function table
// (function_table.h).

#include "tsql/functions/sqlite_functions.h"

#include <cctype>
#include <cmath>
#include <cstring>
#include <vector>

#include "tsql/catalog/catalog.h"
#include "tsql/common/convert.h"
#include "tsql/functions/function_support.h"
#include "tsql/functions/function_table.h"
#include "tsql/temporal.h"

namespace quill::tsql {

namespace {

using namespace fn;

// The SQLite value of an expression of type `t` as a Value.
Value decode(sqlite3_value* v, const TypeInfo& t) {
  int st = sqlite3_value_type(v);
  if (st == SQLITE_NULL) return {};
  switch (t.repr()) {
    case Repr::Integer:
      if (st == SQLITE_FLOAT) return Value::floating(sqlite3_value_double(v));
      if (st == SQLITE_TEXT) return Value::text(std::string(text(v)));
      return Value::integer(sqlite3_value_int64(v));
    case Repr::Decimal:
      if (st == SQLITE_FLOAT) throw errors::raiseAt(8115, 16, 1, {"expression", "numeric"});
      if (st == SQLITE_TEXT) return Value::text(std::string(text(v)));
      return Value::decimal(sqlite3_value_int64(v), t.scale);
    case Repr::Float:
      if (st == SQLITE_TEXT) return Value::text(std::string(text(v)));
      return Value::floating(sqlite3_value_double(v));
    case Repr::DateTime:
      if (st == SQLITE_TEXT) return Value::text(std::string(text(v)));
      return Value::dateTime(sqlite3_value_double(v));
    case Repr::Temporal:
      if (t.type != SqlType::DateTimeOffset && st == SQLITE_TEXT) return Value::text(std::string(text(v)));
      return temporalFromStored(t, sqlite3_value_int64(v), text(v), st == SQLITE_TEXT);
    case Repr::Binary:
      if (st != SQLITE_BLOB) return Value::text(std::string(text(v)));
      return Value::binary(std::string(static_cast<const char*>(sqlite3_value_blob(v)), sqlite3_value_bytes(v)));
    case Repr::Guid: return Value::guid(std::string(text(v)));
    case Repr::Text:
    case Repr::Null:
      if (st == SQLITE_INTEGER) return Value::integer(sqlite3_value_int64(v));
      if (st == SQLITE_FLOAT) return Value::floating(sqlite3_value_double(v));
      if (st == SQLITE_BLOB)
        return Value::binary(std::string(static_cast<const char*>(sqlite3_value_blob(v)), sqlite3_value_bytes(v)));
      return Value::text(std::string(text(v)));
  }
  return {};
}

void guardedCvt(sqlite3_context* c, int, sqlite3_value** argv) {
  TypeInfo from = unpackType(sqlite3_value_int64(argv[1]));
  TypeInfo to = unpackType(sqlite3_value_int64(argv[2]));
  ConvertOptions o;
  o.style = static_cast<int>(sqlite3_value_int64(argv[3]));
  o.failOnTruncate = (sqlite3_value_int64(argv[4]) & 1) != 0;
  Value in = decode(argv[0], from);
  // A value stored in another shape than its declared type (a decimal
  // column written by an older engine) is taken as what it holds.
  TypeInfo actual = from;
  if (in.kind() != from.repr() && !in.isNull()) actual = typeOfValue(in);
  if (sqlite3_value_int64(argv[4]) & 2) {  // TRY_CAST: a failure is NULL
    try {
      resultValue(c, convertValue(in, actual, to, o));
    } catch (const SqlException&) {
      sqlite3_result_null(c);
    }
    return;
  }
  resultValue(c, convertValue(in, actual, to, o));
}

void idiv(sqlite3_context* c, int n, sqlite3_value** v) {
  if (anyNull(n, v)) return;
  int64_t a = sqlite3_value_int64(v[0]), b = sqlite3_value_int64(v[1]);
  if (b == 0) throw errors::divideByZero();
  if (a == INT64_MIN && b == -1) throw errors::overflow("bigint");
  sqlite3_result_int64(c, a / b);
}

void imod(sqlite3_context* c, int n, sqlite3_value** v) {
  if (anyNull(n, v)) return;
  int64_t a = sqlite3_value_int64(v[0]), b = sqlite3_value_int64(v[1]);
  if (b == 0) throw errors::divideByZero();
  if (b == -1) {
    sqlite3_result_int64(c, 0);
    return;
  }
  sqlite3_result_int64(c, a % b);
}

void fdiv(sqlite3_context* c, int n, sqlite3_value** v) {
  if (anyNull(n, v)) return;
  double b = sqlite3_value_double(v[1]);
  if (b == 0.0) throw errors::divideByZero();
  sqlite3_result_double(c, sqlite3_value_double(v[0]) / b);
}

void fmodFn(sqlite3_context* c, int n, sqlite3_value** v) {
  if (anyNull(n, v)) return;
  double b = sqlite3_value_double(v[1]);
  if (b == 0.0) throw errors::divideByZero();
  sqlite3_result_double(c, std::fmod(sqlite3_value_double(v[0]), b));
}

int64_t checkedDecimal(sqlite3_value* v) {
  if (sqlite3_value_type(v) == SQLITE_FLOAT)
    throw errors::raiseAt(8115, 16, 1, {"expression", "numeric"});
  return sqlite3_value_int64(v);
}

// Divides by 10^k rounding half away from zero.
Int128 roundDown(Int128 v, int k) {
  if (k <= 0) return v;
  Int128 div = 1;
  for (int i = 0; i < k; ++i) div *= 10;
  Int128 q = v / div, r = v % div;
  if (r * 2 >= div) ++q;
  else if (r * 2 <= -div) --q;
  return q;
}

void resultInt128(sqlite3_context* c, Int128 v) {
  if (v > INT64_MAX || v < INT64_MIN)
    throw errors::raiseAt(8115, 16, 1, {"expression", "numeric"});
  sqlite3_result_int64(c, static_cast<int64_t>(v));
}

void dmul(sqlite3_context* c, int n, sqlite3_value** v) {
  if (anyNull(2, v)) return;
  (void)n;
  Int128 p = static_cast<Int128>(checkedDecimal(v[0])) * checkedDecimal(v[1]);
  resultInt128(c, roundDown(p, static_cast<int>(sqlite3_value_int64(v[2]))));
}

void ddiv(sqlite3_context* c, int, sqlite3_value** v) {
  if (sqlite3_value_type(v[0]) == SQLITE_NULL || sqlite3_value_type(v[2]) == SQLITE_NULL) return;
  int64_t a = checkedDecimal(v[0]), b = checkedDecimal(v[2]);
  int sa = static_cast<int>(sqlite3_value_int64(v[1])), sb = static_cast<int>(sqlite3_value_int64(v[3]));
  int sr = static_cast<int>(sqlite3_value_int64(v[4]));
  if (b == 0) throw errors::divideByZero();
  int k = sb + sr - sa;
  if (k >= 0 && k <= 18) {
    Int128 num = static_cast<Int128>(a) * pow10i(k) * 10;  // one extra digit for rounding
    Int128 q = num / b;
    q = q >= 0 ? (q + 5) / 10 : (q - 5) / 10;
    resultInt128(c, q);
    return;
  }
  long double r = static_cast<long double>(a) / b * std::pow(10.0L, k);
  r = r >= 0 ? std::floor(r + 0.5L) : std::ceil(r - 0.5L);
  if (r > 9.2e18L || r < -9.2e18L) throw errors::raiseAt(8115, 16, 1, {"expression", "numeric"});
  sqlite3_result_int64(c, static_cast<int64_t>(r));
}

void dround(sqlite3_context* c, int, sqlite3_value** v) {
  if (sqlite3_value_type(v[0]) == SQLITE_NULL) return;
  resultInt128(c, roundDown(checkedDecimal(v[0]), static_cast<int>(sqlite3_value_int64(v[1]))));
}

void ichk(sqlite3_context* c, int, sqlite3_value** v) {
  int type = sqlite3_value_type(v[0]);
  if (type == SQLITE_NULL) return;
  int bits = sqlite3_value_int(v[1]);
  if (type != SQLITE_INTEGER) throw errors::overflow(bits == 64 ? "bigint" : "int");
  int64_t x = sqlite3_value_int64(v[0]);
  if (bits == 32 && (x < INT32_MIN || x > INT32_MAX)) throw errors::overflow("int");
  sqlite3_result_int64(c, x);
}

// tsql_ichain(bits, x1, x2, ..., xn, ops): x1 ops[0] x2 ops[1] ... left to
// right, each step checked as tsql_ichk checks it; ops holds '+', '-', '*'.
// A long chain of integer arithmetic in one call instead of nested ones.
void ichain(sqlite3_context* c, int n, sqlite3_value** v) {
  int bits = sqlite3_value_int(v[0]);
  std::string_view ops = text(v[n - 1]);
  if (n < 4 || ops.size() != static_cast<size_t>(n - 3)) throw errors::raiseAt(174, 16, 1, {"tsql_ichain", "4"});
  Int128 lo = bits == 64 ? Int128(INT64_MIN) : Int128(INT32_MIN), hi = bits == 64 ? Int128(INT64_MAX) : Int128(INT32_MAX);
  auto term = [&](sqlite3_value* x, int64_t& out) {
    int type = sqlite3_value_numeric_type(x);
    if (type == SQLITE_NULL) return false;
    if (type != SQLITE_INTEGER) throw errors::overflow(bits == 64 ? "bigint" : "int");
    out = sqlite3_value_int64(x);
    return true;
  };
  int64_t acc = 0;
  if (!term(v[1], acc)) return;
  for (int i = 2; i < n - 1; ++i) {
    int64_t y = 0;
    if (!term(v[i], y)) return;
    char op = ops[i - 2];
    Int128 r = op == '+' ? Int128(acc) + y : op == '-' ? Int128(acc) - y : Int128(acc) * y;
    if (r < lo || r > hi) throw errors::overflow(bits == 64 ? "bigint" : "int");
    acc = static_cast<int64_t>(r);
  }
  sqlite3_result_int64(c, acc);
}

void like(sqlite3_context* c, int n, sqlite3_value** v) {
  if (anyNull(n, v)) return;
  int escape = -1;
  if (n > 2) {
    std::string_view e = text(v[2]);
    if (e.size() != 1) throw errors::raise(506, {std::string(e)});
    escape = static_cast<unsigned char>(e[0]);
  }
  sqlite3_result_int(c, likeMatch(text(v[0]), text(v[1]), escape) ? 1 : 0);
}

void identity(sqlite3_context* c, int, sqlite3_value** v) {
  int64_t id = hostOf(c)->nextIdentity(sqlite3_value_int64(v[0]), std::string(text(v[1])), std::string(text(v[2])),
                                       sqlite3_value_int64(v[3]), sqlite3_value_int64(v[4]));
  sqlite3_result_int64(c, id);
}

// tsql_dupkey(number, message, type1, value1, ...): the error of a violated
// key, with the duplicate value as SQL Server shows it.
void dupkey(sqlite3_context*, int n, sqlite3_value** v) {
  std::string values;
  for (int i = 2; i + 1 < n; i += 2) {
    Value value = decode(v[i + 1], unpackType(sqlite3_value_int64(v[i])));
    if (i > 2) values += ", ";
    values += value.isNull() ? "<NULL>" : value.toDisplay();
  }
  SqlError e;
  e.number = static_cast<int>(sqlite3_value_int64(v[0]));
  e.severity = 14;
  e.state = 1;
  e.message = std::string(text(v[1])) + " The duplicate key value is (" + values + ").";
  throw SqlException(e);
}

int collationCompare(void*, int n1, const void* p1, int n2, const void* p2) {
  return compareNoCase(std::string_view(static_cast<const char*>(p1), n1), std::string_view(static_cast<const char*>(p2), n2));
}

// LIKE over code points.
std::vector<uint32_t> codePoints(std::string_view s) {
  std::vector<uint32_t> out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    uint32_t cp;
    int len;
    if (c < 0x80) cp = c, len = 1;
    else if (c < 0xE0) cp = c & 0x1F, len = 2;
    else if (c < 0xF0) cp = c & 0x0F, len = 3;
    else cp = c & 0x07, len = 4;
    for (int k = 1; k < len && i + k < s.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out.push_back(cp);
    i += len;
  }
  return out;
}

uint32_t fold(uint32_t c) { return c < 128 ? static_cast<uint32_t>(std::tolower(static_cast<int>(c))) : c; }

// Matches a [...] class starting at p[pi] (the '['); sets next to the index after ']'.
bool classMatch(const std::vector<uint32_t>& p, size_t pi, uint32_t ch, size_t& next) {
  size_t i = pi + 1;
  bool negate = i < p.size() && p[i] == '^';
  if (negate) ++i;
  bool matched = false;
  size_t start = i;
  while (i < p.size() && (p[i] != ']' || i == start)) {
    uint32_t lo = fold(p[i]);
    if (i + 2 < p.size() && p[i + 1] == '-' && p[i + 2] != ']') {
      uint32_t hi = fold(p[i + 2]);
      if (fold(ch) >= lo && fold(ch) <= hi) matched = true;
      i += 3;
    } else {
      if (fold(ch) == lo) matched = true;
      ++i;
    }
  }
  if (i >= p.size()) return false;  // no closing bracket: matches nothing
  next = i + 1;
  return matched != negate;
}

}  // namespace

void raiseFromFunction(sqlite3_context* c, const SqlError& e) {
  hostOf(c)->raise(e);
  sqlite3_result_error(c, e.message.c_str(), -1);
}

void resultValue(sqlite3_context* c, const Value& v) {
  switch (v.kind()) {
    case Repr::Null: sqlite3_result_null(c); break;
    case Repr::Integer:
    case Repr::Decimal: sqlite3_result_int64(c, v.asInteger()); break;
    case Repr::Float:
    case Repr::DateTime: sqlite3_result_double(c, v.asDouble()); break;
    case Repr::Text:
    case Repr::Guid:
      sqlite3_result_text(c, v.asString().data(), static_cast<int>(v.asString().size()), SQLITE_TRANSIENT);
      break;
    case Repr::Binary:
      sqlite3_result_blob(c, v.asString().data(), static_cast<int>(v.asString().size()), SQLITE_TRANSIENT);
      break;
    case Repr::Temporal:
      if (v.temporalType() == SqlType::DateTimeOffset) resultText(c, encodeOffsetValue(v));
      else sqlite3_result_int64(c, v.asInteger());
      break;
  }
}

int compareNoCase(std::string_view a, std::string_view b) {
  while (!a.empty() && a.back() == ' ') a.remove_suffix(1);
  while (!b.empty() && b.back() == ' ') b.remove_suffix(1);
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    int x = std::tolower(static_cast<unsigned char>(a[i]));
    int y = std::tolower(static_cast<unsigned char>(b[i]));
    if (static_cast<unsigned char>(a[i]) >= 0x80) x = static_cast<unsigned char>(a[i]);
    if (static_cast<unsigned char>(b[i]) >= 0x80) y = static_cast<unsigned char>(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
}

bool likeMatch(std::string_view textIn, std::string_view patternIn, int escape) {
  std::vector<uint32_t> s = codePoints(textIn), p = codePoints(patternIn);
  size_t si = 0, pi = 0, starP = std::string::npos, starS = 0;
  while (si < s.size()) {
    bool advanced = false;
    if (pi < p.size()) {
      uint32_t pc = p[pi];
      if (escape >= 0 && pc == static_cast<uint32_t>(escape) && pi + 1 < p.size()) {
        if (fold(p[pi + 1]) == fold(s[si])) {
          pi += 2;
          ++si;
          advanced = true;
        }
      } else if (pc == '%') {
        starP = ++pi;
        starS = si;
        continue;
      } else if (pc == '_') {
        ++pi;
        ++si;
        advanced = true;
      } else if (pc == '[') {
        size_t next = 0;
        if (classMatch(p, pi, s[si], next)) {
          pi = next;
          ++si;
          advanced = true;
        }
      } else if (fold(pc) == fold(s[si])) {
        ++pi;
        ++si;
        advanced = true;
      }
    }
    if (advanced) continue;
    if (starP == std::string::npos) return false;
    pi = starP;
    si = ++starS;
  }
  while (pi < p.size() && p[pi] == '%') ++pi;
  return pi == p.size();
}

void registerFunctions(sqlite3* db, FunctionHost* host) {
  sqlite3_create_collation(db, "TSQL", SQLITE_UTF8, nullptr, collationCompare);
  registerUserFunctionBridge(db, host);
  struct Fn {
    const char* name;
    int args;
    void (*fn)(sqlite3_context*, int, sqlite3_value**);
    bool deterministic;
  };
  const Fn fns[] = {
      {"tsql_cvt", 5, guarded<guardedCvt>, true},
      {"tsql_idiv", 2, guarded<idiv>, true},
      {"tsql_imod", 2, guarded<imod>, true},
      {"tsql_fdiv", 2, guarded<fdiv>, true},
      {"tsql_fmod", 2, guarded<fmodFn>, true},
      {"tsql_dmul", 3, guarded<dmul>, true},
      {"tsql_ddiv", 5, guarded<ddiv>, true},
      {"tsql_dround", 2, guarded<dround>, true},
      {"tsql_ichk", 2, guarded<ichk>, true},
      {"tsql_ichain", -1, guarded<ichain>, true},
      {"tsql_like", 2, guarded<like>, true},
      {"tsql_like", 3, guarded<like>, true},
      {"tsql_identity", 5, guarded<identity>, false},
      {"tsql_dupkey", -1, guarded<dupkey>, false},
  };
  for (const Fn& f : fns) {
    int flags = SQLITE_UTF8 | (f.deterministic ? SQLITE_DETERMINISTIC : 0);
    sqlite3_create_function_v2(db, f.name, f.args, flags, host, f.fn, nullptr, nullptr, nullptr);
  }
  registerBuiltins(db, host);
  registerSingleValue(db, host);
  registerQueryFunctions(db, host);
}

}  // namespace quill::tsql
