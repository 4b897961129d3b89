#pragma once
// What the server log makes of a client's text before it becomes an entry.
//
// The log records the SQL and procedure calls clients send, so it must not
// keep the passwords inside them, and it must stay one entry per line: a
// text is a client's input and may hold line breaks that would otherwise
// start a line that looks like another client's call.
//
//   maskPasswords   the value after PASSWORD = (CREATE LOGIN, ALTER LOGIN,
//                   OLD_PASSWORD, ENCRYPTION BY PASSWORD, ...) and the
//                   password arguments of sp_password (old, new) and
//                   sp_addlogin (the second), positional or named, also
//                   inside dynamic SQL ('' quoting) become "******"
//   escapeControls  CR "\r", LF "\n", TAB "\t", other C0 controls and DEL
//                   "\xHH", C1 controls and U+2028/U+2029 "\uHHHH"; other
//                   text (a backslash, "#") unchanged
//   logEntryText    all of it, for at most `limit` bytes of the text:
//                   a longer one is cut at a character boundary (never
//                   inside an escape) and marked " [... cut, N bytes in
//                   all]"
//
// Plain functions on UTF-8 text; any thread.

#include <cstddef>
#include <string>
#include <string_view>

namespace quill {

inline constexpr size_t kMaxLogText = 64 * 1024;
inline constexpr size_t kMaxLogTag = 1024;
inline constexpr const char* kPasswordMask = "******";

std::string maskPasswords(std::string_view sql);
std::string escapeControls(std::string_view text);
std::string logEntryText(std::string_view text, size_t limit = kMaxLogText);

}  // namespace quill
