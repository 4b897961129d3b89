#pragma once
// RESTORE's copy of a backup into a database file. The copy is made beside
// the target (in Data/), turned into a database of the engine (write-ahead
// log, no backup marker), made durable and renamed over the target: no page
// passes through the write-ahead log, and a failure leaves the target as it
// was. Internal to tsql/.

#include <memory>
#include <string>

#include "tsql/run/instance_impl.h"

namespace quill::tsql {

// Puts a copy of `backup` (named `shown` in errors) at `target`. `replaced`
// is the database restored over (null for a new one): the idle connections
// of every session to it are closed, and the connections still open to its
// old file go stale (see DatabaseState::fileSerial). A session other than
// `spid` that is in it by now refuses the swap with 3101. Throws 3202
// (writing the target) or 3203 (reading the backup).
void restoreFile(InstanceImpl& instance, int spid, const std::string& backup, const std::string& shown,
                 const std::string& target, const std::shared_ptr<DatabaseState>& replaced);

// Makes a file's bytes, or a folder's entries, durable (fsync); failures
// are left to the next write to find.
void syncPath(const std::string& path, bool folder);

}  // namespace quill::tsql
