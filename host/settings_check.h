#pragma once
// What a start checks before it serves anyone: the home and its working
// folders can be written, every setting of CONFIG.INI that the server reads
// has a value it can use, and secrets.ini is the server's alone. A problem
// stops the start with one line that names the file, the key and the value
// (SettingError, see host/config.h) instead of a silent default or a
// failure at the first client's call.
//
// Runs on the main thread at start-up and again on SIGHUP (where a problem
// is reported and the running settings are kept).

#include <string>
#include <vector>

namespace quill {

// Exit status of a start refused for a reason that a restart does not cure
// (a setting, the home): EX_CONFIG, which a service manager can be told not
// to restart on.
inline constexpr int kExitConfig = 78;

// The home must be a folder this process can write. A missing one is
// created (mode 0750) when `create` is true and reported in `notice`;
// otherwise, or when it cannot be made, SettingError.
void prepareHome(const std::string& home, bool create, std::string* notice = nullptr);

// Throws SettingError unless a file can be created in `folder` (tried with
// a file that is removed at once: permission bits alone do not tell, for
// example on a read-only file system or for root).
void checkWritableFolder(const std::string& folder);

// Every setting of CONFIG.INI section SERVER that the server reads, and
// secrets.ini (readable, not open to group or others). Throws SettingError
// at the first problem.
void checkSettings();

// The settings that a running server takes only at its next start; SIGHUP
// tells the operator which of them changed.
std::vector<std::string> restartOnlySettings();

}  // namespace quill
