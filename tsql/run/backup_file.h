#pragma once
// BACKUP's copy of a database that other sessions may be writing, made by
// the kernel rather than page by page through SQLite. Internal to tsql/.

#include <optional>
#include <string>

#include "tsql/run/file_copy.h"

namespace quill::tsql {

// Puts at `temp` (which must not exist) the database at `path` as of one
// committed state, with its committed log folded in and nothing beside it
// (rollback-journal mode). The caller holds the database's fileMutex shared.
std::optional<CopyFailure> copyLiveDatabase(const std::string& path, const std::string& temp);

}  // namespace quill::tsql
