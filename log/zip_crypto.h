#pragma once
// The traditional PKWARE ZIP encryption ("ZipCrypto", PKWARE APPNOTE 6.1)
// of one entry's data. Debian's minizip encrypts with a CRC table of the wrong
// width on 64-bit builds, so what it writes no other program can open; the
// log archives therefore encrypt here and hand minizip the finished bytes.
//
// This cipher is weak by today's measure; it is what ZIP readers everywhere
// understand for a password.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quill {

inline constexpr size_t kZipCryptoHeaderSize = 12;

class ZipCryptoEncoder {
 public:
  // Derives the keys from the password; the password itself is not kept.
  explicit ZipCryptoEncoder(std::string_view password);
  ~ZipCryptoEncoder();  // wipes the keys

  ZipCryptoEncoder(const ZipCryptoEncoder&) = delete;
  ZipCryptoEncoder& operator=(const ZipCryptoEncoder&) = delete;

  // The encrypted header that precedes the entry's data: ten random bytes and
  // the two high bytes of the entry's CRC-32 (readers check the last one to
  // tell a wrong password). Call once, before encode().
  std::array<unsigned char, kZipCryptoHeaderSize> header(uint32_t crc);
  // Same, with the ten filler bytes given (tests).
  std::array<unsigned char, kZipCryptoHeaderSize> header(
      uint32_t crc, const std::array<unsigned char, kZipCryptoHeaderSize - 2>& filler);

  // Encrypts data in place; call in order over the whole (compressed) entry.
  void encode(unsigned char* data, size_t length);

 private:
  unsigned char encodeByte(unsigned char plain);
  void updateKeys(unsigned char plain);

  uint32_t keys_[3];
};

}  // namespace quill
