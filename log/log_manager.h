#pragma once
// TLogManager: the server log of the process. It lets one writer at a time
// through to the day file (TWriteLog) and, at construction, starts the
// archiving pass over the log folder (TThreadLogManager).
//
// Every entry, and a day change with its closing and start lines, is written
// under one lock, so lines of different threads never interleave. Logging
// never fails towards its caller.
//
// The process has one instance, installed at start-up and dropped at the
// end; other modules log through writeServerLog(). Destroying the manager
// stops the archiving pass at its next check, waits for its thread and
// writes the day file's closing line.

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "log/thread_log_manager.h"
#include "log/write_log.h"

namespace quill {

class TLogManager {
 public:
  // Opens today's file in folder (the host passes "<server home>/softlog/";
  // created when missing) and starts the archiving pass over that folder.
  // archivePassword encrypts the archives; it is kept only by the pass and
  // never written anywhere. An empty password archives without encryption.
  TLogManager(std::string folder, std::string archivePassword, LogClock clock = nowLocal);
  ~TLogManager();

  TLogManager(const TLogManager&) = delete;
  TLogManager& operator=(const TLogManager&) = delete;

  // Writes the entry "hh:nn:ss#tag#text". tag and text are UTF-8 and go to
  // the file in the narrow code page as logEntryText (log/log_text.h) makes
  // them: passwords masked, control characters escaped, each capped (the
  // tag at kMaxLogTag, the text at kMaxLogText bytes). Any thread.
  void AddLine(std::string_view tag, std::string_view text) noexcept;

  // Closes and reopens today's file (SIGHUP). Any thread.
  void reopen() noexcept;

  // Blocks until the archiving pass has ended (tests; nothing in the server
  // waits for it).
  void waitArchiving();
  bool archivingFinished() const;

  const std::string& folder() const { return writer_.folder(); }

  // The process-wide instance. install() replaces it (nullptr drops it) and
  // returns the one it replaced; a manager is destroyed when the last caller
  // still inside AddLine is done with it. current() may be null.
  static std::shared_ptr<TLogManager> install(std::shared_ptr<TLogManager> manager);
  static std::shared_ptr<TLogManager> current();

 private:
  std::mutex mutex_;
  TWriteLog writer_;
  std::unique_ptr<TThreadLogManager> archiver_;  // null when no thread could start
};

// Adds a line to the installed log manager; dropped when there is none.
// tag and text are UTF-8. Any thread; never fails.
void writeServerLog(std::string_view tag, std::string_view text) noexcept;

}  // namespace quill
