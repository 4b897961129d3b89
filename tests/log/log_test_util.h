#pragma once
// Helpers of the log tests: a scratch folder, a settable clock, file reading
// and unzipping.

#include <mutex>
#include <string>
#include <vector>

#include "core/ole_date.h"
#include "log/write_log.h"
#include "tests/temp_dir.h"

namespace quill::testing {

// A fresh folder for one test, removed with everything in it.
class ScratchFolder : public TempDir {
 public:
  ScratchFolder() : TempDir("log") {}
  std::string file(const std::string& relative) const { return path() + "/" + relative; }
};

// A clock the test sets; safe to read from any thread.
class FakeClock {
 public:
  explicit FakeClock(DateTime now) : now_(now) {}
  void set(DateTime now);
  DateTime now() const;
  LogClock clock();

 private:
  mutable std::mutex mutex_;
  DateTime now_;
};

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& bytes);
bool fileExists(const std::string& path);
// The lines of a log file (split at CR LF), converted to UTF-8.
std::vector<std::string> logLines(const std::string& path);

struct ZipEntry {
  bool ok = false;  // opened, decrypted, inflated, and size and CRC matched
  bool encrypted = false;
  int entries = 0;
  std::string name;
  std::string data;
};
// Reads the first entry of an archive. An encrypted entry needs the password;
// data stays empty unless ok.
ZipEntry readZip(const std::string& path, const std::string& password);

// The date shifted by whole days.
DateTime addDays(const DateTime& dt, int days);

}  // namespace quill::testing
