#pragma once
// The companion message server ("NoticeServer"): a program of its own that
// this server starts for the account set chosen last and stops at the end.
// It marks its presence with the named mutex "QuillCRMServer".
//
// Process-wide; every member may be called from any thread.

#include <sys/types.h>

#include <mutex>
#include <string>
#include <vector>

namespace quill {

inline constexpr const char* kCompanionMutex = "QuillCRMServer";
inline constexpr const char* kCompanionExecutable = "NoticeServer";
// The variable in which the companion receives the database password.
inline constexpr const char* kCompanionPasswordVariable = "QUILL_DB_PASSWORD";

class Companion {
 public:
  static Companion& instance();

  bool isRunning() const;
  // Starts the companion with the connection text as its single argument,
  // unless one runs. The executable is looked up in the server home first,
  // then on PATH; it is started directly, without a shell. A companion that
  // cannot be started leaves no trace.
  //
  // `environment` adds "NAME=value" entries to the server's environment
  // (replacing variables of the same name): the way a secret reaches the
  // companion, since a command line is readable by every local user and a
  // process's environment only by its own user.
  void start(const std::string& connectionText, const std::vector<std::string>& environment = {});
  // Ends the companion this server started (if any) and reaps it; one that
  // another process started is left alone.
  void stop();
  // stop, 200 ms, start, as one step: two switches never interleave.
  void restart(const std::string& connectionText, const std::vector<std::string>& environment = {});

  pid_t startedPid() const;

 private:
  Companion() = default;
  void stopLocked();
  void startLocked(const std::string& connectionText, const std::vector<std::string>& environment);

  mutable std::mutex lock_;
  std::mutex restartLock_;
  pid_t pid_ = -1;
};

}  // namespace quill
