#pragma once
// quillfzs --home DIR --set KEY=VALUE ...: the values of the settings
// dialogs, set from a shell (a headless server has no dialogs).
//
// Keys (letter case free): DBServerName, LoginName, WindowsSecurity
// (true/false), COMMANDTIMEOUT (0..2000), ADDRESS, SERNAME, AUTOCONNECT
// (0/1), DirectoryPort, DefaultDirectoryAddress; and the secrets DBPassword
// and PASSWORD (the registration password), which are named without a
// value and read from standard input, one line each in the order given:
// a secret never stands on a command line (the process list shows it). A
// value is trimmed of blanks as the dialogs trim it. Every assignment is
// checked before anything is written.

#include <iosfwd>
#include <string>
#include <vector>

namespace quill {

// Returns the exit status: 0 when everything was written, 2 for a refused
// assignment (nothing written), 1 when a file could not be written. Names
// what it set on out (never a secret's value), errors on err.
int runSetCommand(const std::vector<std::string>& assignments, std::istream& in, std::ostream& out,
                  std::ostream& err);

}  // namespace quill
