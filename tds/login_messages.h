#pragma once
// The two messages that open a connection: PRELOGIN (version, encryption,
// instance, MARS) and LOGIN7 (the login record), read from what the client
// sent; and the server's PRELOGIN answer. Malformed input throws
// ProtocolError. Plain functions; any thread.

#include <cstdint>
#include <string>
#include <string_view>

#include "tds/protocol.h"

namespace quill::tds {

struct Prelogin {
  uint8_t encryption = kEncryptNotSupported;
  bool hasEncryption = false;
  std::string instance;  // empty: the default instance
  bool mars = false;
};

Prelogin parsePrelogin(std::string_view payload);

// The answer: our version, the chosen encryption, the instance verdict
// (0: the instance asked for is this one) and MARS off.
std::string buildPreloginResponse(uint8_t encryption, bool instanceMatches);

struct Login7 {
  uint32_t tdsVersion = 0;
  uint32_t packetSize = 0;  // 0: the server's choice
  uint32_t clientPid = 0;
  uint8_t optionFlags1 = 0;
  uint8_t optionFlags2 = 0;
  uint8_t typeFlags = 0;
  uint8_t optionFlags3 = 0;
  std::string hostName;
  std::string userName;
  std::string password;  // in clear after decoding; never logged
  std::string newPassword;  // the client changes its password at login (TDS 7.2 and later)
  std::string appName;
  std::string serverName;
  std::string libraryName;
  std::string language;
  std::string database;
  bool integratedSecurity = false;  // Windows authentication (SSPI)
  bool hasFeatureExtension = false;

  Login7() = default;
  Login7(const Login7&) = delete;
  Login7& operator=(const Login7&) = delete;
  ~Login7();  // wipes the password
};

// Reads a LOGIN7 record into `login`.
void parseLogin7(std::string_view payload, Login7& login);

// The password obfuscation of LOGIN7 (nibbles swapped, then XOR 0xA5),
// applied to UTF-16LE bytes; for tests and clients of our own.
std::string obfuscatePassword(std::string_view utf16);

}  // namespace quill::tds
