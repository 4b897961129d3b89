#include "tsql/run/verified_logins.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include "tsql/error.h"
#include "tsql/types.h"

namespace quill::tsql {

VerifiedLogins::VerifiedLogins() {
  if (RAND_bytes(key_, sizeof key_) != 1) throw errors::raise(15118);
}

VerifiedLogins::~VerifiedLogins() { OPENSSL_cleanse(key_, sizeof key_); }

std::string VerifiedLogins::tag(const std::string& password) const {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  HMAC(EVP_sha256(), key_, sizeof key_, reinterpret_cast<const unsigned char*>(password.data()), password.size(), out, &n);
  return std::string(reinterpret_cast<char*>(out), n);
}

bool VerifiedLogins::known(const std::string& login, const std::string& storedHash, const std::string& password) {
  std::string given = tag(password);
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = entries_.find(lowerAscii(login));
  if (it == entries_.end() || it->second.storedHash != storedHash) return false;
  return given.size() == it->second.tag.size() && CRYPTO_memcmp(given.data(), it->second.tag.data(), given.size()) == 0;
}

void VerifiedLogins::remember(const std::string& login, const std::string& storedHash, const std::string& password) {
  std::string given = tag(password);
  std::lock_guard<std::mutex> lock(mutex_);
  if (entries_.size() >= kMaxLogins) entries_.clear();
  entries_[lowerAscii(login)] = Entry{storedHash, std::move(given)};
}

void VerifiedLogins::forget(const std::string& login) {
  std::lock_guard<std::mutex> lock(mutex_);
  entries_.erase(lowerAscii(login));
}

}  // namespace quill::tsql
