#pragma once
// Who may use the console: a SQL login of the configured instance that is a
// member of the server role sysadmin. The password is checked by the
// database engine itself (the embedded instance's salted hashes, or SQL
// Server's own rules), by logging in with it; the console keeps no
// passwords of its own.

#include <string>

namespace quill::web {

enum class LoginVerdict {
  Admitted,    // the login is a sysadmin
  Refused,     // wrong login or password
  NotAllowed,  // a good login without the role
  Unavailable  // the engine could not be reached
};

// Logs in on master of the configured server (DBServerName, DBEngine) with
// the login and password and asks for the role. Any thread; never throws.
// `detail` gets the engine's message for Unavailable (no secret in it).
LoginVerdict checkConsoleLogin(const std::string& login, const std::string& password, std::string* detail = nullptr);

}  // namespace quill::web
