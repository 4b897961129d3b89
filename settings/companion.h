#pragma once
// The companion message server ("NoticeServer"): a program of its own that
// this server starts for the account set chosen last and stops at the end.
// It marks its presence with the named mutex "QuillCRMServer".
//
// Process-wide; every member may be called from any thread.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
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
  // ChangeDB's switch, off the caller's path: a thread of the companion's
  // own stops it, waits 200 ms and starts it with the text given last.
  // Requests that arrive before a start replace one another, so many
  // clients logging in at once cost one restart, and the account set
  // chosen last wins. Nothing happens when the companion's program is not
  // in the server home. Returns at once.
  void requestRestart(std::string connectionText, std::vector<std::string> environment = {});
  // Waits until no restart is pending or under way; false after `limit`.
  bool waitUntilSettled(std::chrono::milliseconds limit);

  // Drops a pending restart and waits for one under way, then ends the
  // companion this server started (if any) and reaps it; one that another
  // process started is left alone.
  void stop();

  pid_t startedPid() const;

 private:
  struct Switch {
    std::string connectionText;
    std::vector<std::string> environment;
  };

  Companion() = default;
  ~Companion();
  void stopLocked();
  void startLocked(const std::string& connectionText, const std::vector<std::string>& environment);
  void switchLoop();

  mutable std::mutex lock_;  // pid_
  pid_t pid_ = -1;

  std::mutex switchLock_;  // everything below
  std::condition_variable switchChanged_;
  std::optional<Switch> pending_;
  bool switching_ = false;  // the thread runs (or is about to)
  bool cancel_ = false;     // stop() wants the thread to leave its wait
  std::thread switcher_;
};

}  // namespace quill
