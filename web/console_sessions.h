#pragma once
// The console's sessions and the lock-out of repeated failed logins.
//
// A session is named by 32 random bytes (the cookie) and carries a second
// random token that every change must echo in a header (CSRF): a page of
// another site can make the browser send the cookie, never read the token.
// A session ends after WebSessionTimeout seconds without a request, or at
// logout. At most kMaxSessions live at once; a new one pushes out the one
// used least recently.
//
// The lock-out counts failed logins per login name and per peer address:
// kMaxFailures within kFailureWindow lock that name or address for
// kLockDuration, during which no password is even tried.
//
// Both classes are used by the HTTP threads at once: each has one lock.

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace quill::web {

using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;

struct ConsoleSession {
  std::string id;
  std::string csrfToken;
  std::string login;
  std::string peer;
};

class ConsoleSessions {
 public:
  static constexpr size_t kMaxSessions = 64;

  explicit ConsoleSessions(SteadyClock clock = std::chrono::steady_clock::now) : clock_(std::move(clock)) {}

  ConsoleSession open(const std::string& login, const std::string& peer);
  // The live session of that id; touch renews its time. An expired session
  // is dropped and reads as none.
  std::optional<ConsoleSession> find(const std::string& id, int timeoutSeconds, bool touch = true);
  void close(const std::string& id);

 private:
  struct Entry {
    ConsoleSession session;
    std::chrono::steady_clock::time_point lastUse;
  };
  SteadyClock clock_;
  std::mutex mutex_;
  std::map<std::string, Entry> sessions_;
};

// Equal texts, compared in a time that does not depend on where they differ.
bool sameSecret(const std::string& a, const std::string& b);

// 2n lower-case hexadecimal digits of n random bytes. Throws QuillError
// when the system has no random source.
std::string randomHex(size_t bytes);

class LoginLockout {
 public:
  static constexpr int kMaxFailures = 5;
  static constexpr std::chrono::minutes kFailureWindow{15};
  static constexpr std::chrono::minutes kLockDuration{15};
  static constexpr size_t kMaxTracked = 4096;

  explicit LoginLockout(SteadyClock clock = std::chrono::steady_clock::now) : clock_(std::move(clock)) {}

  // Whether the login name (any letter case) or the peer is locked now.
  bool locked(const std::string& login, const std::string& peer);
  // Counts a failure for both; true when this one locked either.
  bool failed(const std::string& login, const std::string& peer);
  // A good login clears the name's and the address's failures.
  void succeeded(const std::string& login, const std::string& peer);

 private:
  struct Track {
    int failures = 0;
    std::chrono::steady_clock::time_point firstFailure;
    std::chrono::steady_clock::time_point lockedUntil;
  };
  bool lockedLocked(const std::string& key, std::chrono::steady_clock::time_point now);
  bool failLocked(const std::string& key, std::chrono::steady_clock::time_point now);
  void pruneLocked(std::chrono::steady_clock::time_point now);

  SteadyClock clock_;
  std::mutex mutex_;
  std::map<std::string, Track> tracks_;
};

}  // namespace quill::web
