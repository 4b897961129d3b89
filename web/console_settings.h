#pragma once
// The settings of CONFIG.INI that the console may change while the server
// runs: those read afresh at each use that need no secret beside them -
// the query time-out, the directory registration's address, alias, switch
// and port - and the console's own session time-out. They are checked and
// written by the same code as "quillfzs --set" (host/settings_command.h).
// The database connection (server, login, password, Windows security) is
// left to --set: it goes with a password, which the console never takes.

#include <string>
#include <vector>

namespace quill::web {

struct RuntimeSetting {
  std::string key;
  std::string value;  // as CONFIG.INI holds it now; empty when missing
};

std::vector<RuntimeSetting> runtimeSettings();

// Whether the console offers the key (letter case free).
bool isRuntimeSetting(const std::string& key);

// Checks and writes one; empty text when done, else why not (nothing
// written). Any thread.
std::string changeRuntimeSetting(const std::string& key, const std::string& value);

}  // namespace quill::web
