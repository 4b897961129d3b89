/*
 * Validates the server's settings and home, turning each problem into a SettingError that names
 * the file, key and value, so the caller can exit with its configuration status. checkSettings
 * first checks the files themselves (CONFIG.INI readable, secrets.ini private and readable, no
 * password in CONFIG.INI), then reads settings through their range-checking readers and discards
 * the values, keeping only their throws. prepareHome and checkWritableFolder test a folder by
 * actually creating a file in it. restartOnlySettings lists the keys whose change a reload only
 * reports.
 */
#include "host/settings_check.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/encoding.h"
#include "core/folders.h"
#include "core/ini_file.h"
#include "core/net_address.h"
#include "settings/config.h"
#include "remote/register_server.h"
#include "remote/remote_settings.h"
#include "server/class_factory.h"

namespace quill {
namespace {

constexpr int kIntMax = 2147483647;

std::string systemMessage(int error) { return std::strerror(error); }

void checkConfigReadable() {
  std::string path = configFilePath();
  // A missing CONFIG.INI is accepted; an existing one must open for reading.
  if (::access(path.c_str(), F_OK) != 0) return;  // no file: every default
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw SettingError(path + ": cannot be read: " + systemMessage(errno));
  ::close(fd);
}

// secrets.ini holds the database and admin passwords and the RPC token:
// a copy that group or others can read is a leak waiting to happen, and
// one the server cannot read would turn "a token is required" into "none".
void checkSecretsFile() {
  std::string path = secretsFilePath();
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    // Only absence is accepted; any other stat failure, such as EACCES on a folder above it, stops
    // the check.
    if (errno == ENOENT) return;
    throw SettingError(path + ": cannot be read: " + systemMessage(errno));
  }
  if (!S_ISREG(st.st_mode)) throw SettingError(path + ": is not a file");
  // 0077 holds the group and other bits: mode 0640 gives 0640 & 0077 = 0040, so it is refused and
  // shown as "0640".
  if (st.st_mode & 0077) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    throw SettingError(path + ": mode " + mode + " lets other users read the passwords in it; chmod 600 " + path);
  }
  // The mode check alone does not show that this process may read it, so the file is opened too.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw SettingError(path + ": cannot be read: " + systemMessage(errno));
  ::close(fd);
}

// CONFIG.INI is readable by others; a password there would be readable too
// (and the server would silently not use it).
void checkNoSecretInConfig() {
  // Read straight from CONFIG.INI's section, so only a value written in that file counts; a blank
  // value passes.
  auto v = IniFile(configFilePath()).read(kConfigSection, kKeyLogArchivePassword);
  if (v && !trimBlanks(*v).empty())
    throw SettingError(configFilePath() + ": " + kKeyLogArchivePassword +
                       " is a password and belongs in secrets.ini: quillfzs --set " + kKeyLogArchivePassword +
                       " (the value on standard input), then delete the line");
}

void checkEngine() {
  std::string engine = trimBlanks(readConfigKey(kKeyDBEngine));
  // An empty DBEngine means the embedded default and passes.
  if (!engine.empty() && !equalsNoCase(engine, "embedded"))
    throw SettingError(settingProblem(configFilePath(), kKeyDBEngine, engine,
                                      "this build has a driver only for embedded"));
}

void checkCodePage() {
  int codePage = intSetting(kKeyCodePage, 936, 1, 65535);
  if (!codePageSupported(codePage))
    throw SettingError(settingProblem(configFilePath(), kKeyCodePage, readConfigKey(kKeyCodePage),
                                      "a code page this system cannot convert"));
}

void checkTls() {
  std::string cert = readableFileSetting(kKeyTLSCert);
  std::string key = readableFileSetting(kKeyTLSKey);
  std::string ca = readableFileSetting(kKeyTLSClientCA);
  // Certificate and key go together: with only TLSCert set, the message names TLSCert and its
  // value and says it needs TLSKey too.
  if (cert.empty() != key.empty()) {
    const char* set = cert.empty() ? kKeyTLSKey : kKeyTLSCert;
    const char* missing = cert.empty() ? kKeyTLSCert : kKeyTLSKey;
    throw SettingError(settingProblem(configFilePath(), set, cert.empty() ? key : cert,
                                      std::string("needs ") + missing + " too"));
  }
  // A client CA is refused unless the server has a certificate, and with it a key by the check
  // above.
  if (!ca.empty() && cert.empty())
    throw SettingError(settingProblem(configFilePath(), kKeyTLSClientCA, ca, "needs TLSCert and TLSKey too"));
}

void checkAllow() {
  std::string networks = readConfigKey(kKeyRPCAllow);
  // peerFilter is called only to see whether it throws; its QuillError text becomes the reason in
  // the message.
  try {
    (void)peerFilter(networks);
  } catch (const QuillError& e) {
    throw SettingError(settingProblem(configFilePath(), kKeyRPCAllow, networks, e.what()));
  }
}

}  // namespace

void prepareHome(const std::string& home, bool create, std::string* notice) {
  struct stat st {};
  if (::stat(home.c_str(), &st) != 0) {
    // errno is saved at once, before later calls can change it.
    int error = errno;
    // ENOENT or ENOTDIR means the home is absent and may be created; other errors, such as EACCES,
    // are reported as they are.
    if (error != ENOENT && error != ENOTDIR) throw SettingError("the home " + home + " cannot be reached: " + systemMessage(error));
    if (!create) throw SettingError("the home " + home + " does not exist");
    if (!makeFolders(home, 0750)) {
      error = errno;
      throw SettingError("the home " + home + " cannot be created: " + systemMessage(error));
    }
    if (notice) *notice = "created the home " + home;
  } else if (!S_ISDIR(st.st_mode)) {
    throw SettingError("the home " + home + " is not a folder");
  }
  // A home that was found and one just created are both tested by writing.
  checkWritableFolder(home);
}

void checkWritableFolder(const std::string& folder) {
  // The pid in the name keeps two processes testing the same folder from clashing; O_EXCL and
  // O_NOFOLLOW make the open fail rather than reuse an existing file or follow a symbolic link of
  // that name.
  std::string probe = folder + "/.quillfzs-write-test-" + std::to_string(::getpid());
  int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) throw SettingError(folder + " cannot be written: " + systemMessage(errno));
  ::close(fd);
  ::unlink(probe.c_str());
}

void checkSettings() {
  // The file checks run first, so their problems are the ones reported before any bad value.
  checkConfigReadable();
  checkSecretsFile();
  checkNoSecretInConfig();
  checkEngine();
  checkCodePage();
  (void)portSetting(kKeyRPCPort, 8211, false);
  (void)bindSetting(kKeyRPCBind, "0.0.0.0");
  (void)intSetting(kKeyRPCMaxConnections, 1000, 1, 1000000);
  (void)intSetting(kKeyRPCMaxMessage, kDefaultRPCMaxMessage, 1024, kIntMax);
  (void)intSetting(kKeyRPCDecodeBudget, kDefaultRPCDecodeBudget, 1 << 20, kIntMax);
  (void)intSetting(kKeyRPCFrameTimeout, kDefaultRPCFrameTimeout, 1, 3600);
  checkAllow();
  checkTls();
  (void)portSetting(kKeyTDSPort, 1433, true);
  (void)intSetting(kKeyTDSMaxConnections, 500, 1, 100000);
  (void)portSetting(kKeySSRPPort, 0, true);
  (void)portSetting(kKeyMetricsPort, 0, true);
  (void)bindSetting(kKeyMetricsBind, "127.0.0.1");
  (void)portSetting(kKeyWebPort, 0, true);
  (void)bindSetting(kKeyWebBind, "127.0.0.1");
  (void)intSetting(kKeyWebSessionTimeout, 900, 1, 86400);
  (void)intSetting(kKeyCommandTimeout, 30, 0, 2000);
  (void)intSetting(kKeyIdleTransactionTimeout, 600, 0, kIntMax);
  (void)packetSizeSetting();
  (void)portSetting(remote::kKeyDirectoryPort, remote::kDirectoryPort, false);
  // Each backup folder must already exist as a folder; the message names the one that failed along
  // with the whole setting.
  for (const std::string& folder : backupFoldersSetting()) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
      throw SettingError(settingProblem(configFilePath(), kKeyBackupFolders, readConfigKey(kKeyBackupFolders),
                                        folder + " is not a folder"));
  }
}

std::vector<std::string> restartOnlySettings() {
  // reloadSettings compares these keys against the values read at start and names the ones that
  // changed; a reload does not apply them.
  return {kKeyRPCPort,    kKeyRPCBind,     kKeyRPCMaxConnections, kKeyRPCMaxMessage, kKeyRPCDecodeBudget,
          kKeyRPCFrameTimeout, kKeyTLSCert, kKeyTLSKey,       kKeyTLSClientCA,   kKeyTDSPort,
          kKeyTDSMaxConnections, kKeySSRPPort, kKeyMetricsPort, kKeyMetricsBind, kKeyWebPort,
          kKeyWebBind,    kKeyDBEngine,
          kKeyCodePage};
}

}  // namespace quill
