// BACKUP's copy: see backup_file.h.
//
// The file and its write-ahead log are copied as they lie on disk while one
// read transaction is open on the database; SQLite then reads the copied
// log as it would after a crash. That gives one committed state because the
// open read transaction pins the log:
// - a reader that sees the whole log already in the file (SQLite's read
//   mark 0) keeps every checkpoint from writing the file, so the file does
//   not change while it is copied; a writer may start the log over, and the
//   copy of the log then holds a prefix of the commits made on that file
//   (frames of an older log or torn by a write in progress fail their salt or
//   checksum and end it);
// - any other reader keeps the log from starting over, and a checkpoint
//   writes into the file only pages of frames the reader sees, which stay in
//   the log: whatever of those pages the file copy caught, torn or not, the
//   copied log puts back.

#include "tsql/run/backup_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tsql/error.h"
#include "tsql/run/instance_impl.h"

namespace quill::tsql {

namespace {

// Copies `from` to the new file `to` (mode 0600). A missing source that is
// not `required` is no failure and makes no file.
std::optional<CopyFailure> copyFile(const std::string& from, const std::string& to, bool required) {
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    if (errno == ENOENT && !required) return std::nullopt;
    return CopyFailure{false, std::strerror(errno)};
  }
  int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (out < 0) {
    int e = errno;
    ::close(in);
    return CopyFailure{true, std::strerror(e)};
  }
  std::optional<CopyFailure> failure = copyBytes(in, out);
  ::close(in);
  if (::close(out) != 0 && !failure) failure = CopyFailure{true, std::strerror(errno)};
  return failure;
}

std::optional<CopyFailure> sqliteFailure(sqlite3* db, bool target) {
  if (int e = sqlite3_system_errno(db)) return CopyFailure{target, std::strerror(e)};
  if (sqlite3_errcode(db) == SQLITE_OK) return CopyFailure{target, "the copy kept its log"};
  return CopyFailure{target, sqlite3_errmsg(db)};
}

}  // namespace

std::optional<CopyFailure> copyLiveDatabase(const std::string& path, const std::string& temp) {
  sqlite3* src = nullptr;
  try {
    src = InstanceImpl::openFile(path, false);
  } catch (const SqlException& e) {
    return CopyFailure{false, e.error().message};
  }
  std::optional<CopyFailure> failure;
  // The read transaction begins with its first read.
  if (sqlite3_exec(src, "BEGIN; SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr) != SQLITE_OK)
    failure = sqliteFailure(src, false);
  if (!failure) failure = copyFile(path, temp, true);
  if (!failure) failure = copyFile(path + "-wal", temp + "-wal", false);
  sqlite3_exec(src, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(src);
  if (failure) return failure;

  // Opening the copy reads its log; leaving WAL mode writes the log into the
  // file and removes it. The caller syncs the finished file once.
  sqlite3* dst = nullptr;
  if (sqlite3_open_v2(temp.c_str(), &dst, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    failure = sqliteFailure(dst, true);
    sqlite3_close(dst);
    return failure;
  }
  sqlite3_exec(dst, "PRAGMA synchronous=OFF", nullptr, nullptr, nullptr);
  sqlite3_stmt* st = nullptr;
  bool left = sqlite3_prepare_v2(dst, "PRAGMA journal_mode=DELETE", -1, &st, nullptr) == SQLITE_OK &&
              sqlite3_step(st) == SQLITE_ROW &&
              std::strcmp(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), "delete") == 0;
  sqlite3_finalize(st);
  if (!left) failure = sqliteFailure(dst, true);
  if (sqlite3_close(dst) != SQLITE_OK && !failure) failure = CopyFailure{true, "the file could not be closed"};
  return failure;
}

}  // namespace quill::tsql
