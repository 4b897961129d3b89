#pragma once
// Little-endian reading and writing of the protocol's integers and strings.
// ByteReader reads from memory it does not own and throws ProtocolError on
// any read past its end; the writers append to a std::string used as a byte
// buffer. UCS-2 strings on the wire are UTF-16LE; inside they are UTF-8.

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "tds/protocol.h"

namespace quill::tds {

class ByteReader {
 public:
  ByteReader(const void* data, size_t size) : p_(static_cast<const uint8_t*>(data)), end_(p_ + size) {}
  explicit ByteReader(std::string_view bytes) : ByteReader(bytes.data(), bytes.size()) {}

  size_t remaining() const { return static_cast<size_t>(end_ - p_); }
  bool atEnd() const { return p_ == end_; }
  const uint8_t* position() const { return p_; }

  uint8_t u8() { return *take(1); }
  uint16_t u16() { return static_cast<uint16_t>(fixed(2)); }
  uint32_t u32() { return static_cast<uint32_t>(fixed(4)); }
  uint64_t u64() { return fixed(8); }
  uint16_t u16be() {
    const uint8_t* b = take(2);
    return static_cast<uint16_t>(b[0] << 8 | b[1]);
  }
  std::string_view bytes(size_t n) {
    const uint8_t* b = take(n);
    return {reinterpret_cast<const char*>(b), n};
  }
  void skip(size_t n) { take(n); }
  // UTF-16LE of `chars` code units, as UTF-8.
  std::string ucs2(size_t chars);
  std::string bVarChar() { return ucs2(u8()); }   // 1-byte length in characters
  std::string usVarChar() { return ucs2(u16()); }  // 2-byte length in characters

 private:
  const uint8_t* take(size_t n) {
    if (n > remaining()) throw ProtocolError("message ends inside a field");
    const uint8_t* b = p_;
    p_ += n;
    return b;
  }
  uint64_t fixed(size_t n) {
    const uint8_t* b = take(n);
    uint64_t v = 0;
    for (size_t i = n; i-- > 0;) v = v << 8 | b[i];
    return v;
  }

  const uint8_t* p_;
  const uint8_t* end_;
};

inline void putU8(std::string& out, uint8_t v) { out.push_back(static_cast<char>(v)); }
inline void putU16(std::string& out, uint16_t v) {
  char b[2] = {static_cast<char>(v), static_cast<char>(v >> 8)};
  out.append(b, 2);
}
inline void putU16be(std::string& out, uint16_t v) {
  char b[2] = {static_cast<char>(v >> 8), static_cast<char>(v)};
  out.append(b, 2);
}
inline void putU32(std::string& out, uint32_t v) {
  char b[4];
  for (int i = 0; i < 4; ++i) b[i] = static_cast<char>(v >> (8 * i));
  out.append(b, 4);
}
inline void putU32be(std::string& out, uint32_t v) {
  char b[4];
  for (int i = 0; i < 4; ++i) b[i] = static_cast<char>(v >> (8 * (3 - i)));
  out.append(b, 4);
}
inline void putU64(std::string& out, uint64_t v) {
  char b[8];
  for (int i = 0; i < 8; ++i) b[i] = static_cast<char>(v >> (8 * i));
  out.append(b, 8);
}
inline void putF64(std::string& out, double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, 8);
  putU64(out, bits);
}
inline void putF32(std::string& out, float v) {
  uint32_t bits;
  std::memcpy(&bits, &v, 4);
  putU32(out, bits);
}

// UTF-8 to UTF-16LE appended to out; returns the number of code units.
// Malformed UTF-8 bytes become U+FFFD.
size_t appendUtf16(std::string& out, std::string_view utf8);
// UTF-16LE bytes (an even count; a trailing odd byte is ignored) to UTF-8.
// Unpaired surrogates become U+FFFD.
std::string utf16ToUtf8(std::string_view utf16);
// Number of UTF-16 code units of UTF-8 text.
size_t utf16Length(std::string_view utf8);

// B_VARCHAR and US_VARCHAR: the length in code units, then UTF-16LE. Text
// longer than the length field holds is cut at a whole character.
void putBVarChar(std::string& out, std::string_view utf8);
void putUsVarChar(std::string& out, std::string_view utf8);

}  // namespace quill::tds
