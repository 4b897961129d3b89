/*
 * Converts between UTF-8 strings and the little-endian UTF-16 that TDS carries, and writes the
 * length-prefixed B_VARCHAR and US_VARCHAR forms. UTF-8 is decoded through nextCodePoint, which
 * turns each malformed sequence into U+FFFD and moves on by one byte. The reverse path turns
 * unpaired surrogates into U+FFFD. Lengths are counted in UTF-16 code units, so a character above
 * U+FFFF counts as two.
 */
#include "tds/bytes.h"

namespace quill::tds {
namespace {

constexpr uint32_t kReplacement = 0xFFFD;

// Decodes one UTF-8 character at s[i], advancing i; malformed input gives
// U+FFFD and advances one byte.
uint32_t nextCodePoint(std::string_view s, size_t& i) {
  auto c0 = static_cast<unsigned char>(s[i]);
  if (c0 < 0x80) {
    ++i;
    return c0;
  }
  // The lead byte gives the sequence length. 0x80–0xC1 and 0xF5–0xFF get length 0 and become
  // U+FFFD, as does a sequence running past the end.
  size_t len = c0 >= 0xF0 && c0 <= 0xF4 ? 4 : c0 >= 0xE0 && c0 < 0xF0 ? 3 : c0 >= 0xC2 && c0 < 0xE0 ? 2 : 0;
  if (len == 0 || i + len > s.size()) {
    ++i;
    return kReplacement;
  }
  // The mask keeps the lead byte's payload bits: 0x1F for length 2, 0x0F for 3, 0x07 for 4.
  uint32_t cp = c0 & (0xFF >> (len + 1));
  for (size_t k = 1; k < len; ++k) {
    auto c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xC0) != 0x80) {
      ++i;
      return kReplacement;
    }
    cp = cp << 6 | (c & 0x3F);
  }
  // Overlong forms, surrogates and values past U+10FFFF are not characters.
  static const uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  // For example, E0 80 80 decodes to 0, below the 0x800 minimum for three bytes, so it yields
  // U+FFFD.
  if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return kReplacement;
  }
  i += len;
  return cp;
}

void appendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | cp >> 6));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | cp >> 12));
    out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | cp >> 18));
    out.push_back(static_cast<char>(0x80 | (cp >> 12 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// The UTF-8 prefix of s that encodes at most maxUnits UTF-16 code units.
std::string_view prefixOfUnits(std::string_view s, size_t maxUnits) {
  size_t i = 0, units = 0;
  while (i < s.size()) {
    size_t at = i;
    uint32_t cp = nextCodePoint(s, i);
    size_t n = cp >= 0x10000 ? 2 : 1;
    // Stops before a character that would not fit whole. With maxUnits 1, a 4-byte character (2
    // units) gives an empty prefix.
    if (units + n > maxUnits) return s.substr(0, at);
    units += n;
  }
  return s;
}

}  // namespace

// chars counts UTF-16 code units, two bytes each.
std::string ByteReader::ucs2(size_t chars) { return utf16ToUtf8(bytes(chars * 2)); }

size_t appendUtf16(std::string& out, std::string_view utf8) {
  size_t start = out.size();
  out.reserve(start + utf8.size() * 2);
  size_t i = 0;
  while (i < utf8.size()) {
    auto c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80) {
      // ASCII runs are the common case.
      char b[2] = {static_cast<char>(c), 0};
      out.append(b, 2);
      ++i;
      continue;
    }
    uint32_t cp = nextCodePoint(utf8, i);
    if (cp >= 0x10000) {
      // For example, U+1F600 becomes 0xF600 here, giving the high unit 0xD83D and the low unit
      // 0xDE00.
      cp -= 0x10000;
      putU16(out, static_cast<uint16_t>(0xD800 | cp >> 10));
      putU16(out, static_cast<uint16_t>(0xDC00 | (cp & 0x3FF)));
    } else {
      putU16(out, static_cast<uint16_t>(cp));
    }
  }
  // The return value is the number of UTF-16 code units appended, not bytes.
  return (out.size() - start) / 2;
}

std::string utf16ToUtf8(std::string_view utf16) {
  std::string out;
  out.reserve(utf16.size());
  // An odd trailing byte is ignored.
  size_t n = utf16.size() / 2;
  auto unit = [&](size_t k) {
    return static_cast<uint32_t>(static_cast<unsigned char>(utf16[2 * k]) |
                                 static_cast<unsigned char>(utf16[2 * k + 1]) << 8);
  };
  for (size_t k = 0; k < n; ++k) {
    uint32_t u = unit(k);
    if (u < 0x80) {
      out.push_back(static_cast<char>(u));
    } else if (u >= 0xD800 && u <= 0xDBFF && k + 1 < n && unit(k + 1) >= 0xDC00 && unit(k + 1) <= 0xDFFF) {
      appendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (unit(k + 1) - 0xDC00));
      ++k;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      appendUtf8(out, kReplacement);
    } else {
      appendUtf8(out, u);
    }
  }
  return out;
}

size_t utf16Length(std::string_view utf8) {
  size_t i = 0, units = 0;
  while (i < utf8.size()) units += nextCodePoint(utf8, i) >= 0x10000 ? 2 : 1;
  return units;
}

void putBVarChar(std::string& out, std::string_view utf8) {
  // Text longer than 255 units is cut at a character boundary, so the count fits the one-byte
  // length.
  std::string_view s = prefixOfUnits(utf8, 0xFF);
  size_t at = out.size();
  putU8(out, 0);
  // The length byte is patched afterwards because the unit count is known only after encoding.
  out[at] = static_cast<char>(appendUtf16(out, s));
}

void putUsVarChar(std::string& out, std::string_view utf8) {
  std::string_view s = prefixOfUnits(utf8, 0xFFFF);
  size_t at = out.size();
  putU16(out, 0);
  size_t units = appendUtf16(out, s);
  // The count is stored low byte first, like the other TDS integers.
  out[at] = static_cast<char>(units);
  out[at + 1] = static_cast<char>(units >> 8);
}

}  // namespace quill::tds
