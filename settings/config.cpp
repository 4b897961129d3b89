/*
 * Reads and writes the server home's settings. The home folder is resolved once under a lock and
 * cached, and every other path is built from it. Each read opens CONFIG.INI or secrets.ini afresh
 * through IniFile, so edits to either file take effect at the next access. Secrets go to
 * secrets.ini with mode 0600, and DBPassword in CONFIG.INI is blanked whenever the connection
 * settings are written. The checked readers throw SettingError with settingProblem's one-line
 * message, while the lenient readers fall back to a default.
 */
#include "settings/config.h"

#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "core/error.h"
#include "core/ini_file.h"
#include "core/net_address.h"
#include "core/version.h"

namespace quill {
namespace {

// SQL Server's bounds of the network packet size.
constexpr int kMinPacketSize = 512;
constexpr int kMaxPacketSize = 32767;

// Serializes the lazy fill of gHome in programFolder against setProgramFolder.
std::mutex gHomeLock;
std::string gHome;  // set once at start-up; empty means "not set yet"

// Printable ASCII, 29 characters: the one archive password unless
// secrets.ini's LogArchivePassword says otherwise.
constexpr const char* kDefaultArchivePassword = "Qf#7kW2p!Lx9@vN4$tR6^mZ1&hB8*";
static_assert(std::char_traits<char>::length(kDefaultArchivePassword) == 29);

// Folder of the running executable, taken from the /proc/self/exe link. It is "." when the link
// cannot be read and empty when the path holds no slash.
std::string executableFolder() {
  char buf[PATH_MAX];
  // One byte is kept free and n is used as the length, because readlink does not end the text with
  // a NUL.
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  std::string path(buf, static_cast<size_t>(n));
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

IniFile configFile() { return IniFile(configFilePath()); }
// 0600 is the mode secrets.ini is kept with: only its owner may read it.
IniFile secretsFile() { return IniFile(secretsFilePath(), 0600); }

}  // namespace

// Fills the cache on the first call: $QUILL_HOME when set and not empty, else the executable's
// folder. Trailing slashes are cut, but a lone "/" stays. An empty result leaves the cache unset,
// so the next call looks again.
std::string programFolder() {
  std::lock_guard lock(gHomeLock);
  if (gHome.empty()) {
    const char* env = std::getenv("QUILL_HOME");
    gHome = env && *env ? env : executableFolder();
    while (gHome.size() > 1 && gHome.back() == '/') gHome.pop_back();
  }
  return gHome;
}

// Replaces the cached home. An empty folder makes the next programFolder call resolve the home
// again.
void setProgramFolder(const std::string& folder) {
  std::lock_guard lock(gHomeLock);
  gHome = folder;
  while (gHome.size() > 1 && gHome.back() == '/') gHome.pop_back();
}

std::string configFilePath() { return programFolder() + "/CONFIG.INI"; }
std::string secretsFilePath() { return programFolder() + "/secrets.ini"; }

std::string readConfigKey(const std::string& key, const std::string& defaultValue) {
  return configFile().readString(kConfigSection, key, defaultValue);
}

void writeConfigKey(const std::string& key, const std::string& value) {
  IniFile file = configFile();
  file.write(kConfigSection, key, value);
}

// The password comes from secrets.ini, never from CONFIG.INI's DBPassword.
TConnectionString readConnectionString() {
  TConnectionString cs;
  cs.serverName = readConfigKey(kKeyDBServerName);
  cs.databaseName = readConfigKey(kKeyDataBaseName);
  cs.loginName = readConfigKey(kKeyLoginName);
  cs.password = readDatabasePassword();
  cs.windowsSecurity = readConfigKey(kKeyWindowsSecurity);
  return cs;
}

void writeConnectionString(const TConnectionString& settings) {
  writeConfigKey(kKeyDBServerName, settings.serverName);
  writeConfigKey(kKeyDataBaseName, settings.databaseName);
  writeConfigKey(kKeyLoginName, settings.loginName);
  // DBPassword is blanked before the secret is written, so no password is left in CONFIG.INI even
  // when the write to secrets.ini then throws.
  writeConfigKey(kKeyDBPassword, "");
  writeConfigKey(kKeyWindowsSecurity, settings.windowsSecurity);
  writeDatabasePassword(settings.password);
}

// Any error of the secrets file becomes the empty password.
std::string readDatabasePassword() {
  try {
    return secretsFile().readString(kSecretsSection, kSecretDatabase);
  } catch (...) {
    return {};
  }
}

void writeDatabasePassword(const std::string& password) {
  IniFile file = secretsFile();
  file.write(kSecretsSection, kSecretDatabase, password);
}

// Without AdminLogin, both values are the clients' login and password. With it, an unreadable
// Admin secret yields an empty password rather than an error.
Credentials readAdminCredentials() {
  std::string login = trimBlanks(readConfigKey(kKeyAdminLogin));
  if (login.empty()) return {readConfigKey(kKeyLoginName), readDatabasePassword()};
  std::string password;
  try {
    password = secretsFile().readString(kSecretsSection, kSecretAdmin);
  } catch (...) {
  }
  return {login, password};
}

// The secret is written before the login, so a failed write to secrets.ini leaves AdminLogin
// unchanged.
void writeAdminCredentials(const Credentials& admin) {
  secretsFile().write(kSecretsSection, kSecretAdmin, admin.password);
  writeConfigKey(kKeyAdminLogin, admin.login);
}

std::string readRPCToken() {
  // A token that cannot be read must not turn into "no token needed".
  std::string path = secretsFilePath();
  // A missing file yields no token. Only an existing file that this process cannot read throws.
  if (::access(path.c_str(), F_OK) == 0 && ::access(path.c_str(), R_OK) != 0)
    throw QuillError(path + " cannot be read: the RPC token is unknown", kEFail);
  return trimBlanks(secretsFile().readString(kSecretsSection, kSecretRPCToken));
}

void writeRPCToken(const std::string& token) { secretsFile().write(kSecretsSection, kSecretRPCToken, token); }

bool usesWindowsSecurity(const std::string& flag) { return toUpperAscii(flag) == "TRUE"; }

// Lenient reader: trailing text, or a value outside int, gives the default instead of an error.
// For example, "45s" gives 30 when the default is 30.
int configIntSetting(const std::string& key, int defaultValue) {
  std::string text = trimBlanks(readConfigKey(key));
  if (text.empty()) return defaultValue;
  char* end = nullptr;
  long v = std::strtol(text.c_str(), &end, 10);
  if (*end != '\0' || v < INT_MIN || v > INT_MAX) return defaultValue;
  return static_cast<int>(v);
}

// Shows at most the first 200 bytes of the value, each control byte written as \xNN (a tab becomes
// \x09), with "..." added when the value was longer.
std::string settingProblem(const std::string& file, const std::string& key, const std::string& value,
                           const std::string& why) {
  std::string shown;
  for (unsigned char c : value.substr(0, 200)) {
    if (c < 0x20 || c == 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      shown += hex;
    } else {
      shown.push_back(static_cast<char>(c));
    }
  }
  if (value.size() > 200) shown += "...";
  return file + ": " + key + "=" + shown + ": " + why;
}

// The raw, untrimmed value goes into the message so the operator sees what the file holds. A blank
// value returns the default unchecked; for example, "70000" with a maximum of 65535 throws.
int intSetting(const std::string& key, int defaultValue, int minValue, int maxValue) {
  std::string raw = readConfigKey(key);
  std::string text = trimBlanks(raw);
  if (text.empty()) return defaultValue;
  auto refuse = [&] {
    throw SettingError(settingProblem(configFilePath(), key, raw,
                                      "not a whole number from " + std::to_string(minValue) + " to " +
                                          std::to_string(maxValue)));
  };
  // errno is cleared so that ERANGE reports only this strtol call.
  errno = 0;
  char* end = nullptr;
  long v = std::strtol(text.c_str(), &end, 10);
  if (*end != '\0' || errno == ERANGE || v < minValue || v > maxValue) refuse();
  return static_cast<int>(v);
}

// Accepts 1..65535, or 0..65535 when zeroAllowed. The range is checked before the cast to 16 bits.
uint16_t portSetting(const std::string& key, int defaultValue, bool zeroAllowed) {
  return static_cast<uint16_t>(intSetting(key, defaultValue, zeroAllowed ? 0 : 1, 65535));
}

// Opens and closes the file once to prove this process can read it now; the path itself is
// returned.
std::string readableFileSetting(const std::string& key) {
  std::string path = trimBlanks(readConfigKey(key));
  if (path.empty()) return {};
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) throw SettingError(settingProblem(configFilePath(), key, path, std::string("cannot be read: ") + std::strerror(errno)));
  std::fclose(f);
  return path;
}

// A blank value takes defaultValue, which must resolve too. The message shows the raw value, which
// may be blank.
std::string bindSetting(const std::string& key, const std::string& defaultValue) {
  std::string raw = readConfigKey(key);
  std::string name = trimBlanks(raw);
  if (name.empty()) name = defaultValue;
  std::string address = bindAddressFor(name);
  if (address.empty())
    throw SettingError(settingProblem(configFilePath(), key, raw, "neither an address nor a name that resolves"));
  return address;
}

// Values outside 0..2000 become 30; for example, 5000 and -1 both give 30.
int commandTimeoutSetting() {
  int v = configIntSetting(kKeyCommandTimeout, 30);
  return v < 0 || v > 2000 ? 30 : v;
}

// A COMMANDTIMEOUT of 0 becomes 30 here.
int lockWaitSetting() {
  int v = commandTimeoutSetting();
  return v > 0 ? v : 30;
}

int idleTransactionTimeoutSetting() {
  int v = configIntSetting(kKeyIdleTransactionTimeout, 600);
  return v < 0 ? 600 : v;
}

// intSetting already checks 0..32767, and the gap 1..511 is refused here. For example, 100 throws
// while 0 and 512 pass.
int packetSizeSetting() {
  int v = intSetting(kKeyPacketSize, 0, 0, kMaxPacketSize);
  if (v != 0 && v < kMinPacketSize)
    throw SettingError(settingProblem(configFilePath(), kKeyPacketSize, readConfigKey(kKeyPacketSize),
                                      "0 or a whole number from " + std::to_string(kMinPacketSize) + " to " +
                                          std::to_string(kMaxPacketSize)));
  return v;
}

// The loop also runs when from equals the size, so empty text or a trailing ';' yields one empty
// piece, which is dropped. For example, "a; ;b" gives {"a","b"}.
std::vector<std::string> backupFoldersSetting() {
  std::vector<std::string> out;
  std::string text = readConfigKey(kKeyBackupFolders);
  for (size_t from = 0; from <= text.size();) {
    size_t end = text.find(';', from);
    if (end == std::string::npos) end = text.size();
    std::string folder = trimBlanks(std::string_view(text).substr(from, end - from));
    if (!folder.empty()) out.push_back(std::move(folder));
    from = end + 1;
  }
  return out;
}

// An unreadable file or an empty value falls back to the built-in password.
std::string logArchivePassword() {
  std::string v;
  try {
    v = secretsFile().readString(kSecretsSection, kSecretLogArchive);
  } catch (...) {
  }
  return v.empty() ? kDefaultArchivePassword : v;
}

void writeLogArchivePassword(const std::string& password) {
  secretsFile().write(kSecretsSection, kSecretLogArchive, password);
}

// The four version parts are joined by dots after "Build ".
std::string buildText() {
  return "Build " + std::to_string(kVersionMajor) + "." + std::to_string(kVersionMinor) + "." +
         std::to_string(kVersionPatch) + "." + std::to_string(kVersionBuild);
}

}  // namespace quill
