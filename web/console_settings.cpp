/*
 * Lets the console read and change the CONFIG.INI keys listed in kKeys. WebSessionTimeout is
 * checked and written here directly; every other key goes through runSetCommand, the same path as
 * --set on the command line, and its error text is trimmed for display. gWriteLock lets only one
 * change run at a time.
 */
#include "web/console_settings.h"

#include <mutex>
#include <sstream>

#include "core/ini_file.h"
#include "host/config.h"
#include "host/settings_command.h"
#include "remote/remote_settings.h"
#include "web/web_settings.h"

namespace quill::web {
namespace {

const char* const kKeys[] = {kKeyCommandTimeout,           kKeyAddress,          kKeySerName, kKeyAutoConnect,
                             remote::kKeyDirectoryPort, remote::kKeyDefaultDirectoryAddress, kKeyWebSessionTimeout};

// One writer at a time: each change reads and rewrites the file.
std::mutex gWriteLock;

}  // namespace

bool isRuntimeSetting(const std::string& key) {
  for (const char* k : kKeys)
    if (equalsNoCase(key, k)) return true;
  return false;
}

std::vector<RuntimeSetting> runtimeSettings() {
  std::vector<RuntimeSetting> settings;
  // Listed in the order of kKeys.
  for (const char* k : kKeys) settings.push_back({k, readConfigKey(k)});
  return settings;
}

std::string changeRuntimeSetting(const std::string& key, const std::string& value) {
  // Keys outside kKeys are refused before the lock is taken.
  if (!isRuntimeSetting(key)) return key + ": not changed from the console";
  std::lock_guard guard(gWriteLock);
  if (equalsNoCase(key, kKeyWebSessionTimeout)) {
    std::string v = trimBlanks(value);
    // The five-digit limit keeps the number within stol's range; "00300" passes and is written as
    // "300".
    bool number = !v.empty() && v.size() <= 5 && v.find_first_not_of("0123456789") == std::string::npos;
    if (!number || std::stol(v) < 1 || std::stol(v) > 86400)
      return std::string(kKeyWebSessionTimeout) + ": a whole number of seconds, 1 to 86400";
    try {
      writeConfigKey(kKeyWebSessionTimeout, std::to_string(std::stol(v)));
    } catch (const std::exception& e) {
      return e.what();
    }
    return {};
  }
  std::istringstream noInput;
  std::ostringstream out, err;
  // Runs as if "--set key=value" were given with empty input; a return of 0 means the key was
  // written.
  if (runSetCommand({key + "=" + value}, noInput, out, err) == 0) return {};
  std::string text = err.str();
  const std::string prefix = "quillfzs: --set: ";
  // Example: "quillfzs: --set: bad value\n" comes back as "bad value".
  if (text.compare(0, prefix.size(), prefix) == 0) text.erase(0, prefix.size());
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

}  // namespace quill::web
