#pragma once
// Folders the server makes for itself, with the modes it asks for: the
// process's umask (000 under some service managers) must not make a folder
// of database files or backups writable for other users.

#include <sys/types.h>

#include <string>

namespace quill {

// Creates `path` and any missing parents. Every folder made here gets
// exactly `mode`, whatever the umask; folders that exist are left as they
// are. False when a folder could not be made or something that is no
// folder stands in the way.
bool makeFolders(const std::string& path, mode_t mode);

}  // namespace quill
