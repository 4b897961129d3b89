// RESTORE's copy: see restore_file.h.

#include "tsql/run/restore_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <shared_mutex>

#include "tsql/error.h"
#include "tsql/run/file_copy.h"

namespace quill::tsql {

namespace {

namespace fs = std::filesystem;

// A backup with a write-ahead log of its own holds pages the file does not:
// only SQLite reads it whole.
std::optional<CopyFailure> copyThroughSqlite(const std::string& backup, const std::string& temp) {
  sqlite3* src = nullptr;
  sqlite3* dst = nullptr;
  sqlite3_open_v2(backup.c_str(), &src, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_open_v2(temp.c_str(), &dst, SQLITE_OPEN_READWRITE, nullptr);
  sqlite3_backup* b = sqlite3_backup_init(dst, "main", src, "main");
  int rc = b ? sqlite3_backup_step(b, -1) : sqlite3_errcode(dst);
  if (b) sqlite3_backup_finish(b);
  std::optional<CopyFailure> failure;
  if (rc != SQLITE_DONE) {
    if (int e = sqlite3_system_errno(dst)) failure = CopyFailure{true, std::strerror(e)};
    else if (int e2 = sqlite3_system_errno(src)) failure = CopyFailure{false, std::strerror(e2)};
    else failure = CopyFailure{rc == SQLITE_FULL, sqlite3_errstr(rc)};
  }
  sqlite3_close(src);
  sqlite3_close(dst);
  return failure;
}

void removeFiles(const std::string& path) {
  std::error_code ec;
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) fs::remove(path + suffix, ec);
}

// The copy at `temp` as a database of the engine: in WAL mode, without the
// backup's marker table, its log checkpointed away.
std::optional<CopyFailure> makeDatabase(const std::string& temp) {
  sqlite3* db = nullptr;
  try {
    db = InstanceImpl::openFile(temp, false);
  } catch (const SqlException& e) {
    return CopyFailure{true, e.error().message};
  }
  // The caller syncs the finished file once: no sync of the log here.
  int rc = sqlite3_exec(db, "PRAGMA synchronous=OFF; DROP TABLE IF EXISTS __tsql_backup", nullptr, nullptr, nullptr);
  std::optional<CopyFailure> failure;
  if (rc != SQLITE_OK) {
    int e = sqlite3_system_errno(db);
    failure = CopyFailure{true, e ? std::strerror(e) : sqlite3_errmsg(db)};
  }
  if (sqlite3_close(db) != SQLITE_OK && !failure) failure = CopyFailure{true, "the file could not be closed"};
  return failure;
}

}  // namespace

void syncPath(const std::string& path, bool folder) {
  int fd = ::open(path.c_str(), (folder ? O_RDONLY | O_DIRECTORY : O_RDONLY) | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

void restoreFile(InstanceImpl& instance, int spid, const std::string& backup, const std::string& shown,
                 const std::string& target, const std::shared_ptr<DatabaseState>& replaced) {
  std::string temp = target + ".part";
  removeFiles(temp);
  std::optional<CopyFailure> failure;
  std::error_code ec;
  if (fs::file_size(backup + "-wal", ec) > 0 && !ec) {
    InstanceImpl::makePrivate(temp, true);
    failure = copyThroughSqlite(backup, temp);
  } else {
    int in = ::open(backup.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) throw errors::raise(3203, {shown, std::strerror(errno)});
    int out = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out < 0) {
      int e = errno;
      ::close(in);
      throw errors::raise(3202, {target, std::strerror(e)});
    }
    failure = copyBytes(in, out);
    ::close(in);
    if (::close(out) != 0 && !failure) failure = CopyFailure{true, std::strerror(errno)};
  }
  if (!failure) failure = makeDatabase(temp);
  if (failure) {
    removeFiles(temp);
    if (failure->target) throw errors::raise(3202, {target, failure->reason});
    throw errors::raise(3203, {shown, failure->reason});
  }
  syncPath(temp, false);

  // Connections to the file now at `target` must not outlive it unnoticed:
  // the idle ones go, and one that stays open (a killed session's) is stale
  // from here on and never deletes the new file's -wal or -shm.
  std::unique_lock<std::shared_mutex> file;
  if (replaced) {
    instance.closeIdleConnections(replaced->name);
    file = std::unique_lock<std::shared_mutex>(replaced->fileMutex);
    if (instance.databaseUsers(replaced->name, spid) > 0) {
      removeFiles(temp);
      throw errors::raise(3101);
    }
    replaced->fileSerial.fetch_add(1);
  }
  // The old file's log would be read as the new file's.
  fs::remove(target + "-wal", ec);
  fs::remove(target + "-shm", ec);
  fs::rename(temp, target, ec);
  if (ec) {
    removeFiles(temp);
    throw errors::raise(3202, {target, ec.message()});
  }
  syncPath(fs::path(target).parent_path().string(), true);
}

}  // namespace quill::tsql
