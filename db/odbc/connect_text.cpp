#include "db/odbc/connect_text.h"

#include <strings.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "db/error.h"

#ifndef QUILL_TDSODBC_PATH
#define QUILL_TDSODBC_PATH ""
#endif

namespace quill::db::odbc {
namespace {

bool sameText(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

std::string trim(std::string s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
  size_t start = 0;
  while (start < s.size() && std::isspace(static_cast<unsigned char>(s[start]))) ++start;
  return s.substr(start);
}

[[noreturn]] void noServer() { throw DatabaseError({17, 16, 1, {}, 0, kNoServerText}); }

std::string freeTdsConfigPath() {
  std::error_code ec;
  if (const char* own = std::getenv("FREETDSCONF"); own && *own) return own;
  if (const char* home = std::getenv("HOME"); home && *home) {
    std::string user = std::string(home) + "/.freetds.conf";
    if (std::filesystem::exists(user, ec)) return user;
  }
  for (const char* system : {"/etc/freetds/freetds.conf", "/etc/freetds.conf", "/usr/local/etc/freetds.conf"})
    if (std::filesystem::exists(system, ec)) return system;
  return {};
}

bool isFreeTds(const std::string& driver) {
  return driver.find("tdsodbc") != std::string::npos || strcasecmp(driver.c_str(), "{FreeTDS}") == 0;
}

}  // namespace

bool isFreeTdsServerName(const std::string& name) {
  std::string path = freeTdsConfigPath();
  if (path.empty() || name.empty()) return false;
  std::ifstream in(path);
  std::string line;
  for (int lines = 0; lines < 100000 && std::getline(in, line); ++lines) {
    line = trim(line);
    if (line.size() < 3 || line.front() != '[' || line.back() != ']') continue;
    std::string section = trim(line.substr(1, line.size() - 2));
    if (!sameText(section, "global") && sameText(section, name.c_str())) return true;
  }
  return false;
}

ServerAddress parseDataSource(const std::string& dataSource) {
  std::string text = trim(dataSource);
  if (text.size() >= 4 && strncasecmp(text.c_str(), "tcp:", 4) == 0) text = trim(text.substr(4));
  ServerAddress out;
  size_t comma = text.find(',');
  if (comma != std::string::npos) {
    std::string port = trim(text.substr(comma + 1));
    text = trim(text.substr(0, comma));
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) noServer();
    out.port = std::stoi(port);
    if (out.port < 1 || out.port > 65535) noServer();
  }
  size_t slash = text.find('\\');
  if (slash != std::string::npos) {
    out.instance = trim(text.substr(slash + 1));
    text = trim(text.substr(0, slash));
  }
  if (text.empty() || text == "." || sameText(text, "(local)")) text = "127.0.0.1";
  out.host = text;
  return out;
}

std::string driverValue(const std::string& odbcDriver) {
  std::string name = trim(odbcDriver);
  if (name.empty() || sameText(name, "FreeTDS")) {
    std::error_code ec;
    std::string built = QUILL_TDSODBC_PATH;
    if (!built.empty() && std::filesystem::exists(built, ec)) return built;
    return "{FreeTDS}";
  }
  if (name.find('/') != std::string::npos) return quoteValue(name);
  std::string out = "{";
  for (char c : name) {
    out.push_back(c);
    if (c == '}') out.push_back('}');
  }
  return out + "}";
}

std::string quoteValue(const std::string& value) {
  bool plain = value.find_first_of(";{}=") == std::string::npos &&
               (value.empty() || (value.front() != ' ' && value.back() != ' '));
  if (plain) return value;
  std::string out = "{";
  for (char c : value) {
    out.push_back(c);
    if (c == '}') out.push_back('}');
  }
  out.push_back('}');
  return out;
}

std::string connectText(const ConnectSettings& settings, const std::string& odbcDriver) {
  if (settings.integrated)
    throw DatabaseError({18452, 14, 1, {}, 0,
                         "Windows authentication (Integrated Security=SSPI) is not available to this server on "
                         "Linux; set WindowsSecurity=FALSE and a SQL Server login (LoginName and its password)."});
  ServerAddress address = parseDataSource(settings.dataSource);
  std::string driver = driverValue(odbcDriver);
  std::string text = "DRIVER=" + driver;
  std::string server = address.host;
  if (!address.instance.empty()) server += "\\" + address.instance;
  bool section = isFreeTds(driver) && address.instance.empty() && !address.port && isFreeTdsServerName(server);
  text += (section ? ";SERVERNAME=" : ";SERVER=") + quoteValue(server);
  if (address.port) text += ";PORT=" + std::to_string(address.port);
  // None named: the login's default database.
  if (!settings.database.empty()) text += ";DATABASE=" + quoteValue(settings.database);
  text += ";UID=" + quoteValue(settings.login);
  // Always braced: a password may hold anything.
  std::string password = "{";
  for (char c : settings.password) {
    password.push_back(c);
    if (c == '}') password.push_back('}');
  }
  text += ";PWD=" + password + "}";
  if (!settings.programName.empty()) text += ";APP=" + quoteValue(settings.programName);
  if (!settings.hostName.empty()) text += ";WSID=" + quoteValue(settings.hostName);
  text += ";ClientCharset=UTF-8";
  // FreeTDS takes the packet size from the text only; other drivers from
  // the connection attribute the driver sets as well.
  if (settings.packetSize > 0 && isFreeTds(driver)) text += ";PacketSize=" + std::to_string(settings.packetSize);
  return text;
}

}  // namespace quill::db::odbc
