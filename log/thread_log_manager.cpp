/*
 * Implements the archive pass. collect gathers candidate paths, prune deletes dated files older
 * than kLogKeepDays, and archive zips the older ".log" files that remain. All three steps work
 * against one given today, so the outcome does not shift while the pass runs. The steps share one
 * list in that order, so a file prune removed is still listed and archive checks stillThere first.
 * TThreadLogManager runs the pass once on its own thread, shares stop_ with it as the cancel flag
 * and wipes its password copy afterwards.
 */
#include "log/thread_log_manager.h"

#include <string.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include "log/log_zip.h"
#include "log/write_log.h"

namespace quill {
namespace fs = std::filesystem;
namespace {

// A null stop means the pass is never asked to stop.
bool stopped(const std::atomic<bool>* stop) { return stop && stop->load(); }

// The extension as the log names it: from the last "." of the name on.
std::string_view extensionOf(std::string_view name) {
  size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : name.substr(dot);
}

bool isCollected(std::string_view name) {
  std::string_view ext = extensionOf(name);
  return ext == ".log" || ext == ".zip";
}

// Any non-digit gives nothing. Callers pass four or two characters, so value stays small.
std::optional<int> readNumber(std::string_view digits) {
  int value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

// Walks folder depth first, descending into a subfolder where it is met.
bool collect(const fs::path& folder, std::vector<fs::path>& files, const std::atomic<bool>* stop) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  // Errors from opening or advancing land in ec and end the loop; the final return reports them.
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    if (stopped(stop)) return false;
    std::string name = it->path().filename().string();
    if (name == ".svn") continue;
    // symlink_status makes a link neither a directory nor a regular file, so it is skipped and
    // never followed.
    fs::file_status status = it->symlink_status(ec);
    if (ec) return false;
    if (fs::is_directory(status)) {
      // A failure or stop anywhere below aborts the whole collection, so the pass then prunes and
      // archives nothing.
      if (!collect(it->path(), files, stop)) return false;
    } else if (fs::is_regular_file(status) && isCollected(name)) {
      files.push_back(it->path());
    }
  }
  return !ec;
}

bool stillThere(const fs::path& file) {
  std::error_code ec;
  // A dangling link still counts as present; a status error gives "not found" and thus false.
  return fs::exists(fs::symlink_status(file, ec));
}

// Positive when a is later than b, in whole days.
long long daysBetween(const DateTime& a, const DateTime& b) {
  return oleDayNumber(a.year, a.month, a.day) - oleDayNumber(b.year, b.month, b.day);
}

void prune(const std::vector<fs::path>& files, const DateTime& today) {
  for (const fs::path& file : files) {
    if (!stillThere(file)) continue;
    std::optional<DateTime> date = logFileDate(file.filename().string());
    if (!date) continue;
    // Only the past ages: a clock set back must not take the newest logs.
    if (daysBetween(today, *date) > kLogKeepDays) {
      // With kLogKeepDays at 60, a file dated 61 days back gives 61 and is removed, while one 60
      // days back stays.
      std::error_code ec;
      fs::remove(file, ec);  // a refused delete leaves the file
    }
  }
}

bool isArchivable(const fs::path& file, const DateTime& today) {
  std::string name = file.filename().string();
  // Today's file is excluded by an exact name match; other ".log" names go on to the date test.
  if (extensionOf(name) != ".log" || name == dayFileName(today)) return false;
  std::optional<DateTime> date = logFileDate(name);
  // Undated names are archived. A dated name is archived only when strictly before today, so a
  // date of today or later stays with the writer.
  return !date || daysBetween(*date, today) < 0;
}

void archive(const std::vector<fs::path>& files, const std::string& password,
             const DateTime& today, const std::atomic<bool>* stop) {
  for (const fs::path& file : files) {
    if (stopped(stop)) return;
    if (!stillThere(file) || !isArchivable(file, today)) continue;
    std::string source = file.string();
    std::string target = source;
    // For example, "x.log" becomes "x.log.zip", and the entry inside keeps the name "x.log".
    target.append(".zip");
    // A failed or stopped archive ends the pass and leaves the ".log" in place.
    if (!writeZipArchive(source, target, file.filename().string(), password, stop)) return;
    // The ".log" is removed only after its archive is complete; a refused unlink ends the pass
    // with both files kept.
    if (::unlink(source.c_str()) != 0) return;
  }
}

}  // namespace

std::optional<DateTime> logFileDate(std::string_view fileName) {
  std::string_view stem = fileName.substr(0, fileName.find('.'));
  // Characters past the eighth are ignored, so "yyyymmdd-2.log" still yields a date.
  if (stem.size() < 8) return std::nullopt;
  std::optional<int> year = readNumber(stem.substr(0, 4));
  std::optional<int> month = readNumber(stem.substr(4, 2));
  std::optional<int> day = readNumber(stem.substr(6, 2));
  if (!year || !month || !day || !isValidDate(*year, *month, *day)) return std::nullopt;
  DateTime date;
  date.year = *year;
  date.month = *month;
  date.day = *day;
  return date;
}

void runLogArchivePass(const std::string& folder, const std::string& password,
                       const DateTime& today, const std::atomic<bool>* stop) {
  try {
    std::vector<fs::path> files;
    if (!collect(fs::path(folder), files, stop)) return;
    prune(files, today);
    archive(files, password, today, stop);
  } catch (...) {
    // The pass ends quietly; what it did not reach stays for the next start.
  }
}

// thread_ is initialized last, so run() starts only after the folder, password, date and flags
// exist.
TThreadLogManager::TThreadLogManager(std::string folder, std::string password, DateTime today)
    : folder_(std::move(folder)),
      password_(std::move(password)),
      today_(today),
      thread_(&TThreadLogManager::run, this) {}

TThreadLogManager::~TThreadLogManager() {
  // stop_ is set before joining, so the pass ends at its next check instead of running to the end.
  stop_.store(true);
  wait();
}

void TThreadLogManager::wait() {
  // The mutex lets only one caller join at a time; a later caller finds the thread no longer
  // joinable and returns.
  std::lock_guard<std::mutex> lock(joinMutex_);
  if (thread_.joinable()) thread_.join();
}

void TThreadLogManager::run() noexcept {
  runLogArchivePass(folder_, password_, today_, &stop_);
  // explicit_bzero is used so the wipe is not dropped as a dead store.
  explicit_bzero(password_.data(), password_.size());
  password_.clear();
  // finished_ turns true only after the password has been wiped.
  finished_.store(true);
}

}  // namespace quill
