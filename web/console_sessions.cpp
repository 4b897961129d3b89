/*
 * Keeps the console's sessions and its login lock-out in two maps, each guarded by its own mutex
 * and timed by a steady clock that can be injected. Session ids and CSRF tokens come from
 * randomHex over OpenSSL's RAND_bytes, and sameSecret compares texts with CRYPTO_memcmp. The
 * lock-out counts each failure twice, once under the upper-cased login name and once under the
 * peer. The helpers whose names end in Locked expect their caller to hold mutex_.
 */
#include "web/console_sessions.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <vector>

#include "core/error.h"
#include "core/ini_file.h"

namespace quill::web {

std::string randomHex(size_t bytes) {
  std::vector<unsigned char> raw(bytes);
  // RAND_bytes returns 1 only on success; any other result throws.
  if (RAND_bytes(raw.data(), static_cast<int>(raw.size())) != 1) throw QuillError("no random source");
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes * 2);
  for (unsigned char b : raw) {
    // Example: byte 0x3c gives "3c", so 32 bytes give 64 digits.
    text.push_back(kDigits[b >> 4]);
    text.push_back(kDigits[b & 15]);
  }
  return text;
}

bool sameSecret(const std::string& a, const std::string& b) {
  // The sizes are compared first, so the time can still reveal whether the lengths match; two
  // empty texts never count as equal.
  return a.size() == b.size() && !a.empty() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

ConsoleSession ConsoleSessions::open(const std::string& login, const std::string& peer) {
  // Both random texts are drawn before the lock is taken.
  ConsoleSession session{randomHex(32), randomHex(32), login, peer};
  std::lock_guard guard(mutex_);
  // At 64 sessions, a linear scan finds the one with the oldest lastUse and drops it before the
  // new one is added.
  if (sessions_.size() >= kMaxSessions) {
    auto oldest = sessions_.begin();
    for (auto it = sessions_.begin(); it != sessions_.end(); ++it)
      if (it->second.lastUse < oldest->second.lastUse) oldest = it;
    sessions_.erase(oldest);
  }
  sessions_[session.id] = {session, clock_()};
  return session;
}

std::optional<ConsoleSession> ConsoleSessions::find(const std::string& id, int timeoutSeconds, bool touch) {
  std::lock_guard guard(mutex_);
  auto it = sessions_.find(id);
  if (it == sessions_.end()) return std::nullopt;
  auto now = clock_();
  // Expiry is checked only on lookup: a session unused for timeoutSeconds or more is erased here
  // and reads as none.
  if (now - it->second.lastUse >= std::chrono::seconds(timeoutSeconds)) {
    sessions_.erase(it);
    return std::nullopt;
  }
  // With touch false the session is read without renewing its time.
  if (touch) it->second.lastUse = now;
  return it->second.session;
}

void ConsoleSessions::close(const std::string& id) {
  std::lock_guard guard(mutex_);
  sessions_.erase(id);
}

namespace {

// The name is upper-cased so that every letter case counts against one track; the prefixes keep a
// login and a peer with the same text on separate tracks.
std::string loginKey(const std::string& login) { return "login:" + toUpperAscii(login); }
std::string peerKey(const std::string& peer) { return "peer:" + peer; }

}  // namespace

// A key with no track is not locked.
bool LoginLockout::lockedLocked(const std::string& key, std::chrono::steady_clock::time_point now) {
  auto it = tracks_.find(key);
  return it != tracks_.end() && it->second.lockedUntil > now;
}

bool LoginLockout::locked(const std::string& login, const std::string& peer) {
  std::lock_guard guard(mutex_);
  auto now = clock_();
  return lockedLocked(loginKey(login), now) || lockedLocked(peerKey(peer), now);
}

bool LoginLockout::failLocked(const std::string& key, std::chrono::steady_clock::time_point now) {
  Track& t = tracks_[key];
  // A new track, or one whose window since its first failure has passed, starts counting afresh at
  // now.
  if (t.failures == 0 || now - t.firstFailure > kFailureWindow) {
    t.failures = 0;
    t.firstFailure = now;
  }
  // Example: the fifth failure within 15 minutes locks the key for 15 minutes and resets its count
  // to zero.
  if (++t.failures < kMaxFailures) return false;
  t.failures = 0;
  t.lockedUntil = now + kLockDuration;
  return true;
}

void LoginLockout::pruneLocked(std::chrono::steady_clock::time_point now) {
  // Pruning begins only at 4096 tracks; first, it erases the unlocked tracks whose window has
  // passed.
  if (tracks_.size() < kMaxTracked) return;
  for (auto it = tracks_.begin(); it != tracks_.end();) {
    bool stale = it->second.lockedUntil <= now && now - it->second.firstFailure > kFailureWindow;
    it = stale ? tracks_.erase(it) : std::next(it);
  }
  // Still full: a flood of names; the oldest counts go first.
  while (tracks_.size() >= kMaxTracked) {
    auto oldest = tracks_.begin();
    for (auto it = tracks_.begin(); it != tracks_.end(); ++it)
      if (it->second.lockedUntil <= now && it->second.firstFailure < oldest->second.firstFailure) oldest = it;
    tracks_.erase(oldest);
  }
}

bool LoginLockout::failed(const std::string& login, const std::string& peer) {
  std::lock_guard guard(mutex_);
  auto now = clock_();
  pruneLocked(now);
  // Both counts are taken before they are combined, so locking one key never skips counting the
  // other.
  bool byName = failLocked(loginKey(login), now);
  bool byPeer = failLocked(peerKey(peer), now);
  return byName || byPeer;
}

void LoginLockout::succeeded(const std::string& login, const std::string& peer) {
  std::lock_guard guard(mutex_);
  auto now = clock_();
  for (const std::string& key : {loginKey(login), peerKey(peer)}) {
    auto it = tracks_.find(key);
    // A key that is still locked is kept, so a good login does not lift a lock that is running.
    if (it != tracks_.end() && it->second.lockedUntil <= now) tracks_.erase(it);
  }
}

}  // namespace quill::web
