/*
 * Converts text between UTF-8 and a process-wide narrow code page through iconv, and measures
 * UTF-8 text in display columns. The code page sits in an atomic that starts at 936, and iconvName
 * maps it to an iconv name. utf8ToNarrow and narrowToUtf8 read the code page on every call and
 * return the input unchanged for 65001. convertEncoding grows its buffer on demand and drops
 * characters iconv rejects instead of failing. throughNarrow round-trips text through the narrow
 * code page, so characters that page cannot represent fall out.
 */
#include "core/encoding.h"

#include <iconv.h>

#include <atomic>
#include <cerrno>
#include <string>

namespace quill {
namespace {

std::atomic<int> gCodePage{936};

// A code page with no case here is tried as "CP" plus its number; codePageSupported asks iconv
// whether it knows that name.
std::string iconvName(int codePage) {
  switch (codePage) {
    case 65001: return "UTF-8";
    case 936: return "CP936";
    case 950: return "BIG5";
    case 20127: return "ASCII";
    case 28591: return "ISO-8859-1";
    default: return "CP" + std::to_string(codePage);
  }
}

// Length of the UTF-8 sequence that starts with this byte (1 for stray bytes).
size_t utf8SequenceLength(unsigned char lead) {
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC2 && lead < 0xE0) return 2;
  return 1;
}

}  // namespace

void setNarrowCodePage(int codePage) { gCodePage.store(codePage); }
int narrowCodePage() { return gCodePage.load(); }

size_t displayWidth(std::string_view utf8) {
  size_t width = 0;
  for (size_t i = 0; i < utf8.size();) {
    auto b = static_cast<unsigned char>(utf8[i]);
    size_t len = utf8SequenceLength(b);
    // A sequence cut short by the end of the text counts as one stray byte of width 1.
    if (i + len > utf8.size()) len = 1;
    uint32_t cp = b;
    if (len == 2) cp = ((b & 0x1Fu) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3Fu);
    if (len == 3)
      cp = ((b & 0x0Fu) << 12) | ((static_cast<unsigned char>(utf8[i + 1]) & 0x3Fu) << 6) |
           (static_cast<unsigned char>(utf8[i + 2]) & 0x3Fu);
    if (len == 4)
      cp = ((b & 0x07u) << 18) | ((static_cast<unsigned char>(utf8[i + 1]) & 0x3Fu) << 12) |
           ((static_cast<unsigned char>(utf8[i + 2]) & 0x3Fu) << 6) | (static_cast<unsigned char>(utf8[i + 3]) & 0x3Fu);
    i += len;
    // Combining marks take no column. The listed CJK, Hangul, fullwidth and emoji ranges take two
    // columns, and everything else takes one.
    if (cp >= 0x300 && cp <= 0x36F) continue;  // combining marks
    bool wide = (cp >= 0x1100 && cp <= 0x115F) || (cp >= 0x2E80 && cp <= 0xA4CF) || (cp >= 0xAC00 && cp <= 0xD7A3) ||
                (cp >= 0xF900 && cp <= 0xFAFF) || (cp >= 0xFE30 && cp <= 0xFE4F) || (cp >= 0xFF00 && cp <= 0xFF60) ||
                (cp >= 0xFFE0 && cp <= 0xFFE6) || (cp >= 0x1F300 && cp <= 0x1F64F) || (cp >= 0x20000 && cp <= 0x3FFFD);
    width += wide ? 2 : 1;
  }
  return width;
}

bool codePageSupported(int codePage) {
  if (codePage <= 0) return false;
  iconv_t cd = iconv_open("UTF-8", iconvName(codePage).c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  iconv_close(cd);
  return true;
}

std::string convertEncoding(std::string_view text, const char* from, const char* to) {
  iconv_t cd = iconv_open(to, from);
  // If iconv cannot open the pair of encodings, the text comes back unconverted.
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::string(text);
  std::string out;
  // The buffer starts at twice the input plus 16 bytes. On E2BIG it doubles, and the loop resumes
  // where iconv stopped.
  out.resize(text.size() * 2 + 16);
  char* in = const_cast<char*>(text.data());
  size_t inLeft = text.size();
  size_t outPos = 0;
  bool fromUtf8 = std::string_view(from) == "UTF-8";
  while (inLeft > 0) {
    char* outPtr = out.data() + outPos;
    size_t outLeft = out.size() - outPos;
    size_t rc = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
    outPos = static_cast<size_t>(outPtr - out.data());
    // A return other than -1 means all input was converted.
    if (rc != static_cast<size_t>(-1)) break;
    if (errno == E2BIG) {
      out.resize(out.size() * 2);
    } else if (errno == EILSEQ || errno == EINVAL) {
      // Drop the offending character (a whole UTF-8 sequence when we can tell).
      // Never more than the lead byte and the continuation bytes that really
      // follow it: a broken sequence must not swallow the next character.
      size_t skip = 1;
      if (fromUtf8) {
        // For example, a three-byte lead followed by one continuation byte and then "A" skips 2
        // bytes, so the "A" is still converted.
        size_t want = utf8SequenceLength(static_cast<unsigned char>(*in));
        while (skip < want && skip < inLeft &&
               (static_cast<unsigned char>(in[skip]) & 0xC0) == 0x80)
          ++skip;
      }
      in += skip;
      inLeft -= skip;
    } else {
      // Any other error stops the conversion and keeps what was already written.
      break;
    }
  }
  iconv_close(cd);
  out.resize(outPos);
  return out;
}

bool isValidUtf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char lead = byte(i);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    size_t length = utf8SequenceLength(lead);
    // Stray continuation bytes, leads 0xC0 and 0xC1 (length 1), leads above 0xF4 and sequences
    // running past the end are all rejected.
    if (length == 1 || lead > 0xF4 || i + length > text.size()) return false;
    // The second byte's range rules out overlong forms, surrogates and
    // code points past U+10FFFF.
    unsigned char low = 0x80, high = 0xBF;
    // For example, E0 80 80 would be an overlong form of U+0000, so after an E0 lead the second
    // byte must be A0 to BF.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
    if (byte(i + 1) < low || byte(i + 1) > high) return false;
    for (size_t k = 2; k < length; ++k)
      if ((byte(i + k) & 0xC0) != 0x80) return false;
    i += length;
  }
  return true;
}

std::string utf8ToNarrow(std::string_view utf8) {
  int cp = narrowCodePage();
  if (cp == 65001) return std::string(utf8);
  return convertEncoding(utf8, "UTF-8", iconvName(cp).c_str());
}

std::string narrowToUtf8(std::string_view narrow) {
  int cp = narrowCodePage();
  if (cp == 65001) return std::string(narrow);
  return convertEncoding(narrow, iconvName(cp).c_str(), "UTF-8");
}

std::string throughNarrow(std::string_view utf8) {
  // Pure ASCII passes every supported code page unchanged.
  bool ascii = true;
  for (unsigned char c : utf8) {
    if (c >= 0x80) {
      ascii = false;
      break;
    }
  }
  if (ascii) return std::string(utf8);
  // Characters the narrow code page cannot represent are dropped in the first conversion, so they
  // do not appear in the result.
  return narrowToUtf8(utf8ToNarrow(utf8));
}

}  // namespace quill
