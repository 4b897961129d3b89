/*
 * Encrypts one ZIP entry with the traditional password cipher. Three 32-bit keys start at fixed
 * values and are stirred by each password byte. Each byte encrypted later takes a keystream byte
 * from keys_[2], then stirs the keys with its plaintext, so the output depends on every earlier
 * byte. Hence header() must come first, and encode() must get the entry in order, on the same
 * encoder.
 */
#include "log/zip_crypto.h"

#include <string.h>
#include <sys/random.h>
#include <zlib.h>

#include <random>

namespace quill {
namespace {

uint32_t crcByte(uint32_t crc, unsigned char byte) {
  // The table is zlib's, fetched once; each call is one byte-step of the reflected CRC-32.
  static const z_crc_t* table = get_crc_table();
  return static_cast<uint32_t>(table[(crc ^ byte) & 0xff]) ^ (crc >> 8);
}

// The filler only has to differ between archives; getrandom() may refuse
// early in boot, std::random_device then serves.
std::array<unsigned char, kZipCryptoHeaderSize - 2> randomFiller() {
  std::array<unsigned char, kZipCryptoHeaderSize - 2> filler{};
  // GRND_NONBLOCK makes getrandom fail rather than wait, and any short result switches to
  // std::random_device.
  if (getrandom(filler.data(), filler.size(), GRND_NONBLOCK) != static_cast<ssize_t>(filler.size())) {
    std::random_device device;
    for (unsigned char& byte : filler) byte = static_cast<unsigned char>(device());
  }
  return filler;
}

}  // namespace

ZipCryptoEncoder::ZipCryptoEncoder(std::string_view password)
    : keys_{0x12345678u, 0x23456789u, 0x34567890u} {
  for (char c : password) updateKeys(static_cast<unsigned char>(c));
}

// explicit_bzero keeps the wipe from being dropped as a dead store.
ZipCryptoEncoder::~ZipCryptoEncoder() { explicit_bzero(keys_, sizeof keys_); }

void ZipCryptoEncoder::updateKeys(unsigned char plain) {
  keys_[0] = crcByte(keys_[0], plain);
  // Unsigned arithmetic wraps the product modulo 2^32.
  keys_[1] = (keys_[1] + (keys_[0] & 0xff)) * 134775813u + 1;
  keys_[2] = crcByte(keys_[2], static_cast<unsigned char>(keys_[1] >> 24));
}

unsigned char ZipCryptoEncoder::encodeByte(unsigned char plain) {
  uint32_t temp = (keys_[2] & 0xffff) | 2;
  // The keystream byte depends only on the low 16 bits of keys_[2] and is taken before the keys
  // absorb this plaintext byte.
  unsigned char stream = static_cast<unsigned char>((temp * (temp ^ 1)) >> 8);
  updateKeys(plain);
  return plain ^ stream;
}

std::array<unsigned char, kZipCryptoHeaderSize> ZipCryptoEncoder::header(uint32_t crc) {
  return header(crc, randomFiller());
}

std::array<unsigned char, kZipCryptoHeaderSize> ZipCryptoEncoder::header(
    uint32_t crc, const std::array<unsigned char, kZipCryptoHeaderSize - 2>& filler) {
  std::array<unsigned char, kZipCryptoHeaderSize> out{};
  for (size_t i = 0; i < filler.size(); ++i) out[i] = filler[i];
  // Bytes 10 and 11 hold the third and fourth bytes of the CRC, counted from the low end.
  out[kZipCryptoHeaderSize - 2] = static_cast<unsigned char>(crc >> 16);
  out[kZipCryptoHeaderSize - 1] = static_cast<unsigned char>(crc >> 24);
  // The header goes through the same keystream as the data and advances the keys before encode().
  encode(out.data(), out.size());
  return out;
}

void ZipCryptoEncoder::encode(unsigned char* data, size_t length) {
  for (size_t i = 0; i < length; ++i) data[i] = encodeByte(data[i]);
}

}  // namespace quill
