#pragma once
// The embedded instance of a server home: its databases live in the home's
// Data folder. Whichever program first opens the instance of a new home
// creates its SQL login: the login named by CONFIG.INI [SERVER] LoginName
// (default "sa", written back), with the password from secrets.ini
// [SECRETS] Database, or a new random one written there (mode 0600). The
// password is never printed or logged; the notice names only the file.

#include <memory>
#include <string>

#include "tsql/instance.h"

namespace quill::tsql {

// notice receives a line for the operator when a login was created.
std::shared_ptr<Instance> openHomeInstance(const std::string& home, std::string* notice = nullptr,
                                           const InstanceOptions& options = {});

}  // namespace quill::tsql
