/*
 * Converts VARIANT values to and from the command-line argument syntax, and renders MessagePack
 * data as indented text. Parser walks the argument text with one cursor: top() chooses between a
 * bracketed or quoted value and a bare scalar, value() handles array elements and tokens, and
 * scalar() and typed() turn token text into a Variant. formatCliValue writes the same prefixes
 * back. render() walks a Reader over MessagePack, lays out maps and arrays itself and hands every
 * other value to readVariant and formatCliValue.
 */
#include "rpc/cli_values.h"

#include <charconv>
#include <cstdio>
#include <vector>

#include "core/error.h"
#include "core/ole_date.h"
#include "rpc/wire.h"

namespace quill::rpc {
namespace {

// Every parse error passes through here, so each one carries the type-mismatch code and the "Bad
// argument: " prefix.
[[noreturn]] void bad(const std::string& why) { throw QuillError("Bad argument: " + why, kDispETypeMismatch); }

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Only quote, backslash and newline are escaped; a newline becomes the two characters \n, which
// quotedText turns back into a newline.
std::string quoted(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out.push_back('\\');
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

class Parser {
 public:
  explicit Parser(std::string_view text) : s_(text) {}

  // Only text starting with [ or a quote is parsed by value(); anything else is a single scalar,
  // so a bare word with spaces or commas stays one text.
  Variant top() {
    if (!s_.empty() && (s_.front() == '[' || s_.front() == '"')) {
      Variant v = value();
      skipBlanks();
      // Trailing blanks are allowed, but anything else after the closing bracket or quote is an
      // error.
      if (pos_ != s_.size()) bad("text after the array");
      return v;
    }
    return scalar(s_, false);
  }

 private:
  void skipBlanks() {
    while (pos_ < s_.size() && isBlank(s_[pos_])) ++pos_;
  }

  // One element inside an array.
  Variant value() {
    skipBlanks();
    if (pos_ >= s_.size()) bad("missing value");
    if (s_[pos_] == '[') {
      ++pos_;
      Variant::Array items;
      skipBlanks();
      // An immediate ] gives an empty array; without this check the loop would demand an element
      // first.
      if (pos_ < s_.size() && s_[pos_] == ']') {
        ++pos_;
        return Variant(std::move(items));
      }
      for (;;) {
        items.push_back(value());
        skipBlanks();
        if (pos_ >= s_.size()) bad("unclosed [");
        char c = s_[pos_++];
        if (c == ']') return Variant(std::move(items));
        if (c != ',') bad("expected , or ]");
      }
    }
    // A token: up to , or ] outside quotes.
    std::string token;
    bool wasQuoted = false;
    // A token runs to the next comma or ] outside quotes, and quoted pieces are unescaped and
    // joined in, so a"b"c reads as abc and marks the token as quoted.
    while (pos_ < s_.size() && s_[pos_] != ',' && s_[pos_] != ']') {
      char c = s_[pos_];
      if (c == '"') {
        wasQuoted = true;
        token += quotedText();
        continue;
      }
      token.push_back(c);
      ++pos_;
    }
    while (!token.empty() && isBlank(token.back()) && !wasQuoted) token.pop_back();
    return scalar(token, wasQuoted);
  }

  // Expects pos_ on the opening quote and leaves it after the closing one; a backslash takes the
  // next character literally, except n, which becomes a newline.
  std::string quotedText() {
    ++pos_;  // opening quote
    std::string out;
    while (pos_ < s_.size() && s_[pos_] != '"') {
      char c = s_[pos_++];
      if (c == '\\' && pos_ < s_.size()) {
        char e = s_[pos_++];
        out.push_back(e == 'n' ? '\n' : e);
        continue;
      }
      out.push_back(c);
    }
    // Reaching the end without a closing quote is an error, including when a lone backslash ends
    // the text.
    if (pos_ >= s_.size()) bad("unclosed quote");
    ++pos_;
    return out;
  }

  // Quotes are stripped only when the body starts and ends with one, e.g. date:"2024-01-31
  // 10:30:00" gives the text inside them.
  static std::string unquote(std::string_view body) {
    if (body.size() >= 2 && body.front() == '"' && body.back() == '"') {
      Parser p(body);
      return p.quotedText();
    }
    return std::string(body);
  }

  static Variant scalar(std::string_view token, bool wasQuoted) {
    // A quoted token stays plain text unless a colon appears within its first five characters, so
    // "null" is text while "s:42" still goes through prefix handling.
    if (wasQuoted) {
      // "s:..." prefixes still apply to quoted tokens that start with them.
      size_t colon = token.find(':');
      if (colon == std::string_view::npos || colon > 4) return Variant(std::string(token));
    }
    if (token == "null") return Variant::null();
    if (token == "empty") return Variant();
    if (token == "true") return Variant(true);
    if (token == "false") return Variant(false);
    size_t colon = token.find(':');
    if (colon != std::string_view::npos && colon <= 4) {
      std::string_view prefix = token.substr(0, colon);
      std::string body = unquote(token.substr(colon + 1));
      if (auto v = typed(prefix, body)) return *v;
    }
    int64_t i;
    auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), i);
    // The whole token must be an integer: values within 32 bits become I4 and larger ones I8, e.g.
    // 3000000000 gives I8. Beyond int64, from_chars fails and the token is tried as a double.
    if (ec == std::errc() && end == token.data() + token.size() && !token.empty()) {
      return i >= INT32_MIN && i <= INT32_MAX ? Variant(static_cast<int32_t>(i)) : Variant(i);
    }
    double d;
    // Even when parseOleNumber accepts the token, it becomes text unless it contains a digit and
    // does not start with a blank.
    if (parseOleNumber(token, d) && token.find_first_of("0123456789") != std::string_view::npos &&
        !isBlank(token.front()))
      return Variant(d);
    return Variant(std::string(token));
  }

  static std::optional<Variant> typed(std::string_view prefix, const std::string& body) {
    Variant text(body);
    // Each typed prefix converts the body text with changeType, and any QuillError it raises is
    // rethrown through bad() with the prefix, body and reason.
    auto as = [&](VarType vt) { return text.changeType(vt); };
    try {
      if (prefix == "s") return text;
      if (prefix == "i") return as(VarType::I4);
      if (prefix == "i1") return as(VarType::I1);
      if (prefix == "i2") return as(VarType::I2);
      if (prefix == "ui1") return as(VarType::UI1);
      if (prefix == "ui2") return as(VarType::UI2);
      if (prefix == "ui4") return as(VarType::UI4);
      if (prefix == "i8") return as(VarType::I8);
      if (prefix == "ui8") return as(VarType::UI8);
      if (prefix == "r4") return as(VarType::R4);
      if (prefix == "r8") return as(VarType::R8);
      if (prefix == "cy") return as(VarType::CY);
      if (prefix == "bool") return as(VarType::Bool);
      if (prefix == "date") return as(VarType::Date);
      // hex: bypasses changeType and decodes the body into a byte array.
      if (prefix == "hex") return hexBytes(body);
    } catch (const QuillError& e) {
      bad(std::string(prefix) + ":" + body + ": " + e.what());
    }
    // An unknown prefix returns nullopt so that scalar() carries on with number and text parsing.
    return std::nullopt;
  }

  static Variant hexBytes(const std::string& hex) {
    // Two digits make one byte, so an odd length is refused before decoding; each pair must parse
    // fully in base 16, e.g. 0f10 gives bytes 15 and 16.
    if (hex.size() % 2) bad("hex: odd number of digits");
    Variant::Bytes bytes;
    for (size_t i = 0; i < hex.size(); i += 2) {
      unsigned v;
      auto [end, ec] = std::from_chars(hex.data() + i, hex.data() + i + 2, v, 16);
      if (ec != std::errc() || end != hex.data() + i + 2) bad("hex: not a hex digit");
      bytes.push_back(static_cast<uint8_t>(v));
    }
    return Variant(std::move(bytes));
  }

  std::string_view s_;
  size_t pos_ = 0;
};

// Lowercase, two digits per byte, high nibble first; an empty array gives empty text.
std::string hexOf(const Variant::Bytes& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

// Pretty-prints one MessagePack value from r into out. The function recurses one level deeper for
// each nesting level, and indent doubles as the depth checked against kMaxDepth and passed to
// readVariant.
void render(Reader& r, std::string& out, int indent) {
  auto newline = [&](int level) {
    out.push_back('\n');
    out.append(static_cast<size_t>(level) * 2, ' ');
  };
  if (indent > kMaxDepth) throw ProtocolError("Nesting too deep");
  uint8_t tag = r.peek();
  // Map and array headers (fixed, 16-bit and 32-bit count forms) are recognised from the peeked
  // tag so their layout can be done here; every other value is read as a Variant.
  bool isMap = (tag >= 0x80 && tag <= 0x8f) || tag == 0xde || tag == 0xdf;
  bool isArray = (tag >= 0x90 && tag <= 0x9f) || tag == 0xdc || tag == 0xdd;
  if (isMap) {
    uint32_t n = r.readMapHeader();
    std::vector<std::string> entries;
    size_t width = 0;
    bool flat = true;
    for (uint32_t i = 0; i < n; ++i) {
      std::string entry;
      // Each key and value pair is rendered into its own string first, so the layout choice can
      // look at every entry before anything is appended to out.
      render(r, entry, indent + 1);
      entry += ": ";
      render(r, entry, indent + 1);
      flat = flat && entry.find('\n') == std::string::npos;
      width += entry.size() + 2;
      entries.push_back(std::move(entry));
    }
    // A small map of plain values reads best on one line.
    if (flat && width <= 100) {
      out += "{";
      for (size_t i = 0; i < entries.size(); ++i) out.append(i ? ", " : "").append(entries[i]);
      out += "}";
      return;
    }
    out += "{";
    for (size_t i = 0; i < entries.size(); ++i) {
      newline(indent + 1);
      out += entries[i];
      if (i + 1 < entries.size()) out += ",";
    }
    newline(indent);
    out += "}";
  } else if (isArray) {
    uint32_t n = r.readArrayHeader();
    std::vector<std::string> items;
    size_t width = 0;
    bool flat = true;
    for (uint32_t i = 0; i < n; ++i) {
      std::string item;
      render(r, item, indent + 1);
      flat = flat && item.find('\n') == std::string::npos;
      width += item.size() + 2;
      items.push_back(std::move(item));
    }
    out += "[";
    for (size_t i = 0; i < items.size(); ++i) {
      if (i) out += ",";
      // Arrays follow the same rule: on one line the items are joined by ", ", otherwise each item
      // gets its own indented line, and the closing bracket gets a line of its own only when there
      // were items.
      if (flat && width <= 100) {
        out.append(i ? " " : "").append(items[i]);
      } else {
        newline(indent + 1);
        out += items[i];
      }
    }
    if (!(flat && width <= 100) && !items.empty()) newline(indent);
    out += "]";
  } else {
    Variant v;
    std::string why;
    // A value that readVariant cannot read is shown as <reason> instead of aborting the whole
    // rendering.
    if (!r.readVariant(v, why, indent)) {
      out += "<" + why + ">";
      return;
    }
    out += formatCliValue(v);
  }
}

}  // namespace

Variant parseCliValue(std::string_view text) { return Parser(text).top(); }

// Writes each type in the syntax that parseCliValue reads: I4, R8, Bool and texts need no prefix,
// while the other numeric types carry theirs.
std::string formatCliValue(const Variant& v) {
  switch (v.type()) {
    case VarType::Empty: return "empty";
    case VarType::Null: return "null";
    case VarType::Bool: return v.rawBool() ? "true" : "false";
    case VarType::I4: return std::to_string(v.rawInt());
    case VarType::BStr: return quoted(v.rawString());
    case VarType::R8: {
      // Uses 17 significant digits, and ".0" is appended when there is no point, exponent, INF or
      // NAN, so a whole number reads back as a double rather than an I4.
      std::string s = formatOleDouble(v.rawDouble(), 17);
      if (s.find_first_of(".E") == std::string::npos && s.find("INF") == std::string::npos &&
          s.find("NAN") == std::string::npos)
        s += ".0";
      return s;
    }
    case VarType::Date: return "date:" + quoted(formatOleDateText(v.rawDouble()));
    case VarType::ByteArray: return "hex:" + hexOf(v.rawBytes());
    case VarType::VariantArray: {
      std::string out = "[";
      const Variant::Array& items = v.rawArray();
      for (size_t i = 0; i < items.size(); ++i) {
        if (i) out += ", ";
        out += formatCliValue(items[i]);
      }
      return out + "]";
    }
    case VarType::I1: return "i1:" + v.toString();
    case VarType::I2: return "i2:" + v.toString();
    case VarType::UI1: return "ui1:" + v.toString();
    case VarType::UI2: return "ui2:" + v.toString();
    case VarType::UI4: return "ui4:" + v.toString();
    case VarType::I8: return "i8:" + v.toString();
    case VarType::UI8: return "ui8:" + v.toString();
    case VarType::R4: return "r4:" + v.toString();
    case VarType::CY: return "cy:" + v.toString();
    case VarType::Decimal: return formatCliValue(Variant(v.toDouble()));  // as the wire sends it
  }
  // Types not handled above fall back to a debug string, which need not parse back.
  return v.debugString();
}

std::string renderMessagePack(const uint8_t* data, size_t size) {
  Reader r(data, size);
  std::string out;
  render(r, out, 0);
  return out;
}

}  // namespace quill::rpc
