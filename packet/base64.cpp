/*
 * Encodes and decodes standard base64 with the "+/" alphabet and "=" padding. base64 sizes a
 * string with base64Length and fills it through encodeBase64, which turns each 3 bytes into 4
 * characters and pads the last group. base64Lines then breaks that result into lines. Decoding
 * looks each character up in a 256-entry table, built at compile time, that marks alphabet values,
 * white space to skip and everything else.
 */
#include "packet/base64.h"

#include <algorithm>

namespace quill::packet {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// 0..63 for the alphabet, kSkip for white space, kBad otherwise.
constexpr int8_t kSkip = -2;
constexpr int8_t kBad = -1;

struct DecodeTable {
  int8_t v[256];
  constexpr DecodeTable() : v() {
    for (int i = 0; i < 256; ++i) v[i] = kBad;
    for (int i = 0; i < 64; ++i) v[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
    for (unsigned char c : {' ', '\t', '\r', '\n'}) v[c] = kSkip;
  }
};
constexpr DecodeTable kDecode;

}  // namespace

// The caller provides room for the full padded output; the return value points just past the last
// character written.
char* encodeBase64(const uint8_t* data, size_t size, char* out) {
  size_t i = 0;
  for (; i + 3 <= size; i += 3) {
    uint32_t n = uint32_t{data[i]} << 16 | uint32_t{data[i + 1]} << 8 | data[i + 2];
    out[0] = kAlphabet[n >> 18];
    out[1] = kAlphabet[(n >> 12) & 63];
    out[2] = kAlphabet[(n >> 6) & 63];
    out[3] = kAlphabet[n & 63];
    out += 4;
  }
  size_t rest = size - i;
  // For example, the single byte 0x4D gives n = 0x4D0000, so indices 19 and 16 become "TQ",
  // followed by "==".
  if (rest) {
    uint32_t n = uint32_t{data[i]} << 16;
    if (rest == 2) n |= uint32_t{data[i + 1]} << 8;
    out[0] = kAlphabet[n >> 18];
    out[1] = kAlphabet[(n >> 12) & 63];
    out[2] = rest == 2 ? kAlphabet[(n >> 6) & 63] : '=';
    out[3] = '=';
    out += 4;
  }
  return out;
}

std::string base64(const uint8_t* data, size_t size) {
  std::string s(base64Length(size), '\0');
  encodeBase64(data, size, s.data());
  return s;
}

std::string base64Lines(const uint8_t* data, size_t size, size_t lineLength) {
  std::string plain = base64(data, size);
  if (lineLength == 0) return plain;
  std::string s;
  // Reserves two extra characters for each possible CRLF.
  s.reserve(plain.size() + plain.size() / lineLength * 2);
  for (size_t pos = 0; pos < plain.size(); pos += lineLength) {
    size_t n = std::min(lineLength, plain.size() - pos);
    s.append(plain, pos, n);
    // CRLF follows only full lines. Eight characters at length 4 give "abcd\r\nefgh\r\n", while
    // six give "abcd\r\nef".
    if (n == lineLength) s.append("\r\n");
  }
  return s;
}

bool decodeBase64(std::string_view text, std::vector<uint8_t>& out) {
  out.clear();
  out.reserve(text.size() / 4 * 3);
  uint32_t acc = 0;
  int count = 0;    // characters in the current group
  int padding = 0;  // "=" seen
  for (char c : text) {
    int8_t v = kDecode.v[static_cast<unsigned char>(c)];
    if (v == kSkip) continue;
    // The table marks "=" as bad, so it is tested before the bad check below.
    if (c == '=') {
      // Padding only in the last two places of a group.
      if (count < 2) return false;
      ++padding;
      ++count;
    } else {
      // Any alphabet character after padding has started is rejected.
      if (v == kBad || padding) return false;
      acc = acc << 6 | static_cast<uint32_t>(v);
      ++count;
    }
    if (count == 4) {
      // Shifts the missing places in. For example, "TQ==" leaves acc = 0x4D0 after two characters;
      // shifting by 12 gives 0x4D0000, and one byte, 0x4D, is pushed.
      acc <<= 6 * padding;
      out.push_back(static_cast<uint8_t>(acc >> 16));
      if (padding < 2) out.push_back(static_cast<uint8_t>(acc >> 8));
      if (padding < 1) out.push_back(static_cast<uint8_t>(acc));
      if (padding) {
        // With count at -1, a later "=" fails the count test and a later letter fails the padding
        // test; only white space may follow.
        count = -1;  // nothing may follow a padded group
        continue;
      }
      acc = 0;
      count = 0;
    }
  }
  // An unfinished group fails. Empty or all-white-space input succeeds with out empty. On failure,
  // out still holds the bytes of groups decoded before it.
  return count == 0 || count == -1;
}

}  // namespace quill::packet
