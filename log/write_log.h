#pragma once
// TWriteLog: the writer of the server's daily log file.
//
// One file per local day, "<folder>/yyyymmdd.log", in the narrow code page,
// lines ended by CR LF. A file gets the start line "yyyy-mm-dd hh:nn:ss 日志记录"
// when it is created, one entry "hh:nn:ss#tag#text" per WriteLine and the
// closing line "yyyy-mm-dd hh:nn:ss 日志记录关闭" whenever the writer leaves it
// (day change, destruction). A file reopened on the same day gets no second
// start line.
//
// Nothing here fails towards the caller: when the folder or the file cannot
// be made, the lines of that day are dropped; the next day tries again.
//
// Not thread-safe: one caller at a time (TLogManager holds the lock).

#include <functional>
#include <string>
#include <string_view>

#include "core/ole_date.h"

namespace quill {

// The local date and time as the log sees it; injectable so tests can cross
// midnight and age files without waiting.
using LogClock = std::function<DateTime()>;

class TWriteLog {
 public:
  // Opens today's file in folder (created when missing; a trailing "/" is
  // optional). The clock is read for every line.
  TWriteLog(std::string folder, LogClock clock);
  // Writes the closing line and closes the file.
  ~TWriteLog();

  TWriteLog(const TWriteLog&) = delete;
  TWriteLog& operator=(const TWriteLog&) = delete;

  // Writes one entry; on the first entry of a new day, first closes the old
  // day's file and opens the new one. tag and text are bytes in the narrow
  // code page, written unchanged (a "#" or a line break inside is kept).
  void WriteLine(std::string_view tag, std::string_view text) noexcept;

  // Closes the day file (its closing line) and opens today's anew: after an
  // outside tool moved the file away, or to retry a file that could not be
  // opened.
  void Reopen() noexcept;

  const std::string& folder() const { return folder_; }
  // "yyyymmdd" of the day whose file the writer holds.
  const std::string& currentDay() const { return currentDay_; }
  // Full name of the day file, empty before the first open.
  const std::string& fileName() const { return fileName_; }
  // Whether the writer holds a usable file.
  bool isOpen() const { return fd_ >= 0; }

 private:
  void OpenDay(const DateTime& now) noexcept;
  void CloseDay(const DateTime& now) noexcept;
  bool writeAll(std::string_view bytes) noexcept;

  std::string currentDay_;
  std::string folder_;
  std::string fileName_;
  int fd_ = -1;
  LogClock clock_;
};

// The name of the day file of a date: "yyyymmdd.log".
std::string dayFileName(const DateTime& day);

}  // namespace quill
