/*
 * Reads and writes the remote-connection settings. The address, alias and auto-connect flag go
 * through the config key helpers, while the registration password goes to a separate secrets file
 * that is opened afresh on every call.
 */
#include "remote/remote_settings.h"

#include "core/ini_file.h"
#include "settings/config.h"
#include "remote/register_server.h"

namespace quill::remote {
namespace {

IniFile secretsFile() { return IniFile(secretsFilePath(), 0600); }

}  // namespace

RemoteSettings readRemoteSettings() {
  RemoteSettings s;
  s.address = readConfigKey(kKeyAddress);
  s.alias = readConfigKey(kKeySerName);
  s.password = readRegistrationPassword();
  // Only the exact text "1" turns auto-connect on; an empty value, "0" or anything else reads as
  // off.
  s.autoConnect = readConfigKey(kKeyAutoConnect) == "1";
  return s;
}

void writeRemoteSettings(const std::string& address, const std::string& alias, const std::string& password) {
  writeConfigKey(kKeyAddress, address);
  writeConfigKey(kKeySerName, alias);
  writeRegistrationPassword(password);
}

void writeAutoConnect(bool on) { writeConfigKey(kKeyAutoConnect, on ? "1" : "0"); }

std::string readRegistrationPassword() {
  try {
    return secretsFile().readString(kSecretsSection, kSecretRegistration);
  } catch (...) {
    return {};
  }
}

void writeRegistrationPassword(const std::string& password) {
  IniFile file = secretsFile();
  file.write(kSecretsSection, kSecretRegistration, password);
  IniFile config(configFilePath());
  // The password is written to the secrets file first, and only then is a leftover password key
  // deleted from the config file, and only when one is present.
  if (config.read(kConfigSection, kKeyPassword)) config.deleteKey(kConfigSection, kKeyPassword);
}

std::string defaultDirectoryAddress() { return trimBlanks(readConfigKey(kKeyDefaultDirectoryAddress)); }

uint16_t directoryPort() {
  int port = configIntSetting(kKeyDirectoryPort, kDirectoryPort);
  // Out-of-range values fall back to the default, so 0, -5 and 70000 all give kDirectoryPort.
  return port > 0 && port <= 65535 ? static_cast<uint16_t>(port) : kDirectoryPort;
}

}  // namespace quill::remote
