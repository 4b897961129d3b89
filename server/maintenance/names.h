#pragma once
// The rules for what clients name in the maintenance calls, so that no name
// can change what a statement does or reach outside the server home's
// BackUp and Data folders, and the quoting of names and texts in the
// statements that cannot take parameters (BACKUP, RESTORE, DROP).
//
// Names arrive in UTF-8. The narrow code page (core/encoding.h) decides
// the byte lengths, as the catalogue's VARCHAR columns hold them.

#include <optional>
#include <string>
#include <string_view>

#include "core/sql_name.h"

namespace quill::maintenance {

inline constexpr size_t kMaxNameBytes = 50;

// An account set's database name: 1 to 50 bytes in the narrow code page,
// letters, digits, '_', '-' and Chinese characters only, and none of the
// system databases (master, tempdb, model, msdb) in any letter case.
// Returns the reason it is refused (a message for the client), or nothing.
std::optional<std::string> refuseDatabaseName(std::string_view name);
// An account set's display name: at most 50 bytes in the narrow code page.
std::optional<std::string> refuseDisplayName(std::string_view name);

bool isSystemDatabase(std::string_view name);

// A backup or script file name as a client gives it: one plain name of a
// file in its folder. Refused: empty, blanks at either end, '/', '\', "..",
// control characters, '[' and ']' (the register's section brackets), and
// the register's own name BackUp.INI in any letter case.
bool isPlainFileName(std::string_view name);

// sFilePath of CreateZT: '\' read as '/'; an absolute path, without control
// characters, of an existing regular file. The path to use, or nothing.
std::optional<std::string> existingSourceFile(std::string_view clientPath);

// 'text' with '\'' doubled.
std::string quotedText(std::string_view text);

}  // namespace quill::maintenance
