// The instance of a server home and its first login.

#include "tsql/home.h"

#include <openssl/rand.h>
#include <sys/stat.h>

#include <filesystem>

#include "core/error.h"
#include "core/ini_file.h"
#include "tsql/instance.h"

namespace quill::tsql {

namespace {

std::string randomPassword() {
  static const char kChars[] = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";
  unsigned char bytes[24];
  if (RAND_bytes(bytes, sizeof bytes) != 1) throw QuillError("cannot create a random password");
  std::string out;
  for (unsigned char b : bytes) out.push_back(kChars[b % (sizeof kChars - 1)]);
  return out;
}

}  // namespace

std::shared_ptr<Instance> openHomeInstance(const std::string& home, std::string* notice, const InstanceOptions& options) {
  namespace fs = std::filesystem;
  std::string dataDir = (fs::path(home) / "Data").string();
  auto instance = Instance::open(dataDir, options);
  IniFile config((fs::path(home) / "CONFIG.INI").string());
  std::string login = config.readString("SERVER", "LoginName");
  if (login.empty()) login = "sa";
  if (instance->hasLogin(login)) return instance;
  std::string secretsPath = (fs::path(home) / "secrets.ini").string();
  IniFile secrets(secretsPath, 0600);
  std::string password = secrets.readString("SECRETS", "Database");
  bool created = password.empty();
  if (created) {
    password = randomPassword();
    secrets.write("SECRETS", "Database", password);
    chmod(secretsPath.c_str(), 0600);
  }
  instance->setLogin(login, password);
  if (config.readString("SERVER", "LoginName").empty()) config.write("SERVER", "LoginName", login);
  if (notice) {
    *notice = "Created the login '" + login + "' of the embedded instance; its password is in " + secretsPath +
              (created ? " (new random password)." : ".");
  }
  return instance;
}

}  // namespace quill::tsql
