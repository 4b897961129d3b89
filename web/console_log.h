#pragma once
// The day's server log for the console: softlog/<yyyymmdd>.log of the
// server home, in UTF-8 (the file is in the narrow code page), as lines
// with a filter, or whole for a download.
//
// The file may be large and is being written while it is read: the lines
// view reads only the last kMaxViewBytes and shows at most kMaxViewLines
// matching lines, the last ones; the download reads it piece by piece.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace quill::web {

inline constexpr size_t kMaxViewBytes = size_t{8} << 20;
inline constexpr size_t kMaxViewLines = 2000;

// <home>/softlog/<today>.log
std::string todayLogPath();
// "<today>.log"
std::string todayLogName();

struct LogView {
  std::vector<std::string> lines;  // UTF-8, without line ends
  bool cut = false;                // older lines were left out
};

// The lines that contain `filter` (ASCII letters in any case; empty: all).
// A missing file reads as no lines.
LogView readLog(const std::string& path, const std::string& filter);

// Hands the file to `sink` in UTF-8 pieces of whole lines (CR LF kept),
// until the end or until sink returns false. False when the file cannot
// be opened.
bool streamLog(const std::string& path, const std::function<bool(const std::string&)>& sink);

}  // namespace quill::web
