#pragma once
// uRemoteConnection's settings: where and under which alias the server
// registers for remote clients. ADDRESS, SERNAME and AUTOCONNECT live in
// CONFIG.INI section SERVER; the registration password is a secret and lives
// in secrets.ini (section SECRETS, key Registration), never in CONFIG.INI.
// Every read goes to the files afresh.

#include <cstdint>
#include <string>

namespace quill::remote {

inline constexpr const char* kKeyDirectoryPort = "DirectoryPort";  // default 2828
// The address the settings dialog proposes when ADDRESS is empty; no
// default of its own (there is no public directory service to name).
inline constexpr const char* kKeyDefaultDirectoryAddress = "DefaultDirectoryAddress";
inline constexpr const char* kSecretRegistration = "Registration";

struct RemoteSettings {
  std::string address;   // ADDRESS
  std::string alias;     // SERNAME
  std::string password;  // secrets.ini Registration
  bool autoConnect = false;  // AUTOCONNECT is "1"
};

RemoteSettings readRemoteSettings();
// Writes ADDRESS and SERNAME, and the password to secrets.ini. Throws
// QuillError when a file cannot be written.
void writeRemoteSettings(const std::string& address, const std::string& alias, const std::string& password);
// AUTOCONNECT := "1" or "0".
void writeAutoConnect(bool on);

std::string readRegistrationPassword();
// Also removes a PASSWORD key that an older installation left in CONFIG.INI.
void writeRegistrationPassword(const std::string& password);

std::string defaultDirectoryAddress();
uint16_t directoryPort();  // DirectoryPort, 2828 when missing or no port

}  // namespace quill::remote
