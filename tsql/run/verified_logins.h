#pragma once
// The passwords the instance has verified lately, remembered so that a
// login that comes again (every client of a shop logs in as the same login,
// and once per database it opens) does not pay the full password derivation
// each time. What is kept per login is the stored digest it was checked
// against and an HMAC of the password under a key drawn at random for this
// process: never the password, never written anywhere. A changed password
// changes the stored digest, so the memory no longer matches; a wrong
// password never matches and is derived in full as before. Every method may
// be called from any thread. Internal to tsql/.

#include <mutex>
#include <string>
#include <unordered_map>

namespace quill::tsql {

class VerifiedLogins {
 public:
  VerifiedLogins();
  VerifiedLogins(const VerifiedLogins&) = delete;
  VerifiedLogins& operator=(const VerifiedLogins&) = delete;
  ~VerifiedLogins();

  // Whether `password` is the one verified for `login` against `storedHash`.
  bool known(const std::string& login, const std::string& storedHash, const std::string& password);
  // `password` was verified for `login` against `storedHash`.
  void remember(const std::string& login, const std::string& storedHash, const std::string& password);
  void forget(const std::string& login);

 private:
  std::string tag(const std::string& password) const;

  static constexpr size_t kMaxLogins = 256;
  unsigned char key_[32];
  std::mutex mutex_;
  struct Entry {
    std::string storedHash;
    std::string tag;
  };
  std::unordered_map<std::string, Entry> entries_;  // lower-case login
};

}  // namespace quill::tsql
