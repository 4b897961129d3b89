#pragma once
// The server home and its configuration: CONFIG.INI section SERVER, read
// afresh at every access; the database password in secrets.ini (mode 0600,
// never logged); the build text.
//
// The server home is $QUILL_HOME when set, else the folder of the running
// executable; the command line's --home sets it for the whole process.

#include <cstdint>
#include <string>
#include <vector>

#include "core/error.h"

namespace quill {

// Keys of CONFIG.INI, section SERVER.
inline constexpr const char* kKeyDBServerName = "DBServerName";
inline constexpr const char* kKeyDataBaseName = "DataBaseName";
inline constexpr const char* kKeyLoginName = "LoginName";
inline constexpr const char* kKeyDBPassword = "DBPassword";
inline constexpr const char* kKeyWindowsSecurity = "WindowsSecurity";
inline constexpr const char* kKeyCommandTimeout = "COMMANDTIMEOUT";
inline constexpr const char* kKeyAutoConnect = "AUTOCONNECT";
inline constexpr const char* kKeyAddress = "ADDRESS";
inline constexpr const char* kKeySerName = "SERNAME";
inline constexpr const char* kKeyPassword = "PASSWORD";
inline constexpr const char* kKeyDBEngine = "DBEngine";
inline constexpr const char* kKeyODBCDriver = "ODBCDriver";
inline constexpr const char* kKeyRPCPort = "RPCPort";
inline constexpr const char* kKeyRPCBind = "RPCBind";
inline constexpr const char* kKeyCodePage = "CodePage";
inline constexpr const char* kKeyLogArchivePassword = "LogArchivePassword";
inline constexpr const char* kKeyTLSCert = "TLSCert";
inline constexpr const char* kKeyTLSKey = "TLSKey";
inline constexpr const char* kKeyRPCMaxConnections = "RPCMaxConnections";
inline constexpr const char* kKeyRPCMaxMessage = "RPCMaxMessage";
inline constexpr const char* kKeyAdminLogin = "AdminLogin";
inline constexpr const char* kKeyRPCAllow = "RPCAllow";
inline constexpr const char* kKeyTLSClientCA = "TLSClientCA";
inline constexpr const char* kKeyRPCFrameTimeout = "RPCFrameTimeout";
inline constexpr const char* kKeyRPCDecodeBudget = "RPCDecodeBudget";
inline constexpr const char* kKeyTDSPort = "TDSPort";
inline constexpr const char* kKeyTDSMaxConnections = "TDSMaxConnections";
inline constexpr const char* kKeySSRPPort = "SSRPPort";
inline constexpr const char* kKeyMetricsPort = "MetricsPort";
inline constexpr const char* kKeyMetricsBind = "MetricsBind";
// The operator's web console (web/): its port (0, the default, off), its
// address (default loopback) and the seconds a session lives unused.
inline constexpr const char* kKeyWebPort = "WebPort";
inline constexpr const char* kKeyWebBind = "WebBind";
inline constexpr const char* kKeyWebSessionTimeout = "WebSessionTimeout";
// Folders besides BackUp and Data where BACKUP, RESTORE and CREATE DATABASE
// may place files, separated by ';' (read at start-up).
inline constexpr const char* kKeyBackupFolders = "BackupFolders";
// Seconds a client's transaction may stay idle before it is rolled back.
inline constexpr const char* kKeyIdleTransactionTimeout = "IdleTransactionTimeout";
// The network packet size the server's database connections ask for, as
// the connection text's "Packet Size" (bytes, 512 to 32767; 0: the driver's).
inline constexpr const char* kKeyPacketSize = "PacketSize";

inline constexpr const char* kConfigSection = "SERVER";
inline constexpr const char* kSecretsSection = "SECRETS";
inline constexpr const char* kSecretDatabase = "Database";
inline constexpr const char* kSecretAdmin = "Admin";
inline constexpr const char* kSecretRPCToken = "RPCToken";
// The log archives' password: a secret, so it lives in secrets.ini under
// the name it had as a setting.
inline constexpr const char* kSecretLogArchive = kKeyLogArchivePassword;

// The five database connection settings, in their order.
struct TConnectionString {
  std::string serverName;
  std::string databaseName;
  std::string loginName;
  std::string password;
  std::string windowsSecurity;
};

// The server home ("program folder"), without a trailing slash.
std::string programFolder();
void setProgramFolder(const std::string& folder);
std::string configFilePath();   // <home>/CONFIG.INI
std::string secretsFilePath();  // <home>/secrets.ini

// One key of section SERVER; the default when the key is missing.
std::string readConfigKey(const std::string& key, const std::string& defaultValue = {});
// Throws QuillError when the file cannot be written.
void writeConfigKey(const std::string& key, const std::string& value);

TConnectionString readConnectionString();
// Writes the four file fields (DBPassword always empty: the password lives
// only in secrets.ini), then the password to secrets.ini.
void writeConnectionString(const TConnectionString& settings);

// The database password store; empty when missing or unreadable.
std::string readDatabasePassword();
void writeDatabasePassword(const std::string& password);

// The login of the server's own database maintenance (the master-database
// tool: creating, backing up and restoring account sets). It is AdminLogin
// with its password in secrets.ini, so that the login handed to clients
// (LoginName) can be one without rights on the instance; when AdminLogin is
// empty it is the clients' login and password.
struct Credentials {
  std::string login;
  std::string password;
};
Credentials readAdminCredentials();
void writeAdminCredentials(const Credentials& admin);

// The token a connection must give with `$auth` before other calls
// (secrets.ini [SECRETS] RPCToken); empty when none is set. Throws
// QuillError when secrets.ini exists but cannot be read.
std::string readRPCToken();
void writeRPCToken(const std::string& token);

// WindowsSecurity upper-cased equals "TRUE".
bool usesWindowsSecurity(const std::string& flag);

// A setting the server cannot use. The message is one line naming the file,
// the key and the value: "/srv/quill/CONFIG.INI: RPCPort=notaport: not a
// number". Values of secrets.ini are never shown.
class SettingError : public QuillError {
 public:
  explicit SettingError(const std::string& message) : QuillError(message, kEFail) {}
};
// The message of a SettingError: control characters of the value escaped,
// a long value cut.
std::string settingProblem(const std::string& file, const std::string& key, const std::string& value,
                           const std::string& why);

// Checked readers of CONFIG.INI: the default when the key is missing or
// blank; a value that is not what is asked throws SettingError.
int intSetting(const std::string& key, int defaultValue, int minValue, int maxValue);
uint16_t portSetting(const std::string& key, int defaultValue, bool zeroAllowed);
// A file named by the key that this process can read; empty when unset.
std::string readableFileSetting(const std::string& key);
// A bind address (an address literal or a host name that resolves) as the
// listener takes it.
std::string bindSetting(const std::string& key, const std::string& defaultValue);

// Settings with their defaults applied.
int commandTimeoutSetting();          // 30 when missing or not a number; 0..2000
// How long a lock wait of a client's connection lasts: COMMANDTIMEOUT, or
// 30 when that is 0 (no wait is without an end).
int lockWaitSetting();
int idleTransactionTimeoutSetting();  // 600 when missing or not a number; 0: never
// PacketSize: 0 when missing; throws SettingError outside 0 and 512..32767.
int packetSizeSetting();
// The folders of BackupFolders, blanks around each trimmed, empty ones left out.
std::vector<std::string> backupFoldersSetting();
int configIntSetting(const std::string& key, int defaultValue);
std::string logArchivePassword();     // secrets.ini LogArchivePassword or its default
void writeLogArchivePassword(const std::string& password);

// "Build a.b.c.d" of this build.
std::string buildText();

}  // namespace quill
