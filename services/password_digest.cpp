/*
 * Computes the password digest with OpenSSL's one-shot EVP_Digest using MD5 and hex-encodes the
 * result, and builds the post-login client tag by plain concatenation.
 */
#include "services/password_digest.h"

#include <openssl/evp.h>

#include "core/encoding.h"
#include "core/error.h"

namespace quill::services {

std::string passwordDigest(std::string_view utf8Password) {
  std::string bytes = utf8ToNarrow(utf8Password);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr) != 1)
    throw QuillError("MD5 digest failed");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    // High nibble first, then low: a byte 0x3a becomes "3a", and MD5's 16 bytes yield 32 digits.
    text.push_back(kHex[digest[i] >> 4]);
    text.push_back(kHex[digest[i] & 0x0f]);
  }
  return text;
}

std::string loggedInClientTag(std::string_view login, std::string_view previousTag) {
  std::string tag(login);
  tag.append("@");
  tag.append(previousTag);
  return tag;
}

}  // namespace quill::services
