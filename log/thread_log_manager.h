#pragma once
// TThreadLogManager: the archiving pass over the log folder, run once per
// program start on a thread of its own, beside the normal logging.
//
// The pass:
//  1. collects, depth first in the order the folder lists them, every regular
//     file whose extension is exactly ".log" or ".zip" (".LOG", ".ZIP" are
//     not ours), skipping entries named ".svn" and not following symbolic
//     links;
//  2. deletes each collected file whose name begins with a date ("yyyymmdd",
//     see logFileDate) more than 60 whole days before today (a date after
//     today, left by a clock that was set back, is never pruned);
//  3. archives each remaining ".log" of an earlier day into "<full name>.zip"
//     (one entry, deflate, traditional ZIP password encryption), replacing an
//     older archive, and deletes the ".log". Today's file is left to the
//     writer, and so is a file dated after today (the writer may have crossed
//     midnight while the pass ran). A ".log" whose name is not a date is
//     archived but never deleted for its age.
// Any failure other than a delete refused in step 2 ends the pass quietly;
// files not yet handled stay as they are.
//
// The thread takes no lock: it never touches the file the writer holds.

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "core/ole_date.h"

namespace quill {

// Files whose name's date lies more than this many days before today are pruned.
inline constexpr int kLogKeepDays = 60;

// The date at the start of a log or archive name: the part before the first
// "." read as year (characters 1-4), month (5-6) and day (7-8). Nothing when
// those are not digits forming a valid date.
std::optional<DateTime> logFileDate(std::string_view fileName);

// Runs the pass on the calling thread. stop, when given, is polled between
// files and blocks; once set, the pass ends at the next check.
void runLogArchivePass(const std::string& folder, const std::string& password,
                       const DateTime& today, const std::atomic<bool>* stop = nullptr);

class TThreadLogManager {
 public:
  // Starts the pass at once on its own thread. The object keeps its own copy
  // of the folder and the password; the password is wiped when the pass ends.
  TThreadLogManager(std::string folder, std::string password, DateTime today);
  // Asks the pass to stop at its next check and waits for the thread.
  ~TThreadLogManager();

  TThreadLogManager(const TThreadLogManager&) = delete;
  TThreadLogManager& operator=(const TThreadLogManager&) = delete;

  // Blocks until the pass has ended. Any thread may call, any number of times.
  void wait();
  bool finished() const { return finished_.load(); }

 private:
  void run() noexcept;

  std::string folder_;
  std::string password_;
  DateTime today_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> finished_{false};
  std::mutex joinMutex_;
  std::thread thread_;  // last: starts once everything above is ready
};

}  // namespace quill
