// Statements about the instance rather than one database: USE, WAITFOR,
// CREATE/DROP DATABASE, BACKUP and RESTORE, logins, KILL and sp_who.
//
// A backup is a SQLite copy of the database made with SQLite's online
// backup (one read transaction: a consistent snapshot while others write),
// with the table __tsql_backup naming the source database and its logical
// file names.

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "core/ole_date.h"
#include "tsql/convert.h"
#include "tsql/engine.h"
#include "tsql/error.h"

namespace quill::tsql {

namespace fs = std::filesystem;

namespace {

SqlException terminating(const char* what) {
  // Error 3013 is thrown after the real error has been reported, so the batch sees both.
  return errors::generic(3013, std::string(what) + " is terminating abnormally.");
}

// A path of the server machine as a client writes it: '\' separators, and
// folder names that may differ in letter case from the real ones.
std::string resolvePath(std::string path) {
  // Backslashes become '/', so a Windows-style path given by a client splits into its parts.
  for (char& c : path)
    if (c == '\\') c = '/';
  fs::path p(path);
  // Paths that exist, and relative paths, are returned unchanged; only absolute missing paths are
  // matched part by part.
  if (fs::exists(p) || !p.is_absolute()) return p.string();
  fs::path out = p.root_path();
  // Each missing part is looked up among its parent's entries by sameName. For example,
  // "/h/backup/a.bak" with a real folder "/h/BackUp" becomes "/h/BackUp/a.bak". A part with no
  // match is kept as written, and the later parts follow it.
  for (const auto& part : p.relative_path()) {
    fs::path next = out / part;
    if (!fs::exists(next) && fs::is_directory(out)) {
      std::error_code ec;
      // A folder that cannot be listed sets ec and yields no entries, so the part is kept as
      // given.
      for (const auto& entry : fs::directory_iterator(out, ec)) {
        if (sameName(entry.path().filename().string(), part.string())) {
          next = entry.path();
          break;
        }
      }
    }
    out = next;
  }
  return out.string();
}

// A file named in BACKUP, RESTORE or CREATE DATABASE: a relative name lies
// in `base` (the BackUp folder for backups, Data for database files).
std::string filePath(const std::string& shown, const std::string& base) {
  // The path is resolved as written. A relative one is joined to base and resolved again.
  // lexically_normal then folds "..", so base "/h/BackUp" with "../x.bak" gives "/h/x.bak", which
  // the callers' folder checks then judge.
  fs::path p(resolvePath(shown));
  if (!p.is_absolute()) p = fs::path(resolvePath((fs::path(base) / p).string()));
  return p.lexically_normal().string();
}

SqlException deviceDenied(const std::string& shown) {
  return errors::generic(3201, "Cannot open backup device '" + shown + "'. Operating system error 5(Access is denied.).");
}

SqlException fileDenied(const std::string& path) {
  return errors::generic(5123, "CREATE FILE encountered operating system error 5(Access is denied.) while attempting to "
                               "open or create the physical file '" + path + "'.");
}

// A database name that would lead its default file out of the Data folder.
bool unfitForFileName(const std::string& name) {
  // Examples: "a/b", "..", an empty name, or a name with a tab are refused, because each would put
  // Data/<name>.mdf somewhere other than a plain file in Data.
  return name.empty() || name == "." || name == ".." || name.find_first_of("/\\") != std::string::npos ||
         std::any_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

// A SQLite file holding the engine's catalogue: a database file left behind
// (RESTORE ... WITH REPLACE may write over it).
bool isEngineDatabaseFile(const std::string& path) {
  sqlite3* db = nullptr;
  bool found = false;
  // The file is opened read-only. A file that cannot be opened, is not SQLite, or lacks the
  // catalogue table __tsql_objects counts as not an engine database.
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT 1 FROM sqlite_master WHERE name = '__tsql_objects'", -1, &st, nullptr) == SQLITE_OK)
      found = sqlite3_step(st) == SQLITE_ROW;
    sqlite3_finalize(st);
  }
  // Called even when the open failed, since sqlite3_open_v2 can still hand back a handle that must
  // be released; closing a null handle is a no-op.
  sqlite3_close(db);
  return found;
}

struct BackupInfo {
  std::string database;
  std::string logicalData;
  std::string logicalLog;
  // The backup time as written by nowOle in runBackup, read back as a double.
  double date = 0;
};

// Reads the header of a backup file; throws 3201 (missing) or 3241 (not a backup).
BackupInfo readBackupInfo(const std::string& path, const std::string& shown) {
  if (!fs::exists(path))
    throw errors::generic(3201, "Cannot open backup device '" + shown +
                                    "'. Operating system error 2(The system cannot find the file specified.).");
  sqlite3* db = nullptr;
  BackupInfo info;
  bool ok = false;
  // Any failure to open, prepare or find a header row in __tsql_backup ends as 3241, the same as a
  // file that is not a backup.
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT database_name, logical_data, logical_log, backup_date FROM __tsql_backup", -1, &st,
                           nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW) {
      info.database = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
      info.logicalData = reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
      info.logicalLog = reinterpret_cast<const char*>(sqlite3_column_text(st, 2));
      info.date = sqlite3_column_double(st, 3);
      ok = true;
    }
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  if (!ok)
    throw errors::generic(3241, "The media family on device '" + shown +
                                    "' is incorrectly formed. SQL Server cannot process this media family.");
  return info;
}

// Copies every page of `from` into `to` (SQLite's backup API).
int copyDatabase(sqlite3* from, sqlite3* to) {
  // Passing -1 to the step copies all remaining pages in one step. BUSY and LOCKED are retried
  // every 5 ms with no limit on the number of tries.
  sqlite3_backup* b = sqlite3_backup_init(to, "main", from, "main");
  if (!b) return sqlite3_errcode(to);
  int rc;
  while ((rc = sqlite3_backup_step(b, -1)) == SQLITE_BUSY || rc == SQLITE_LOCKED)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  sqlite3_backup_finish(b);
  // SQLITE_DONE means every page was copied; any other final code is returned as the failure.
  return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

// Why a copy between two files failed, as the operating system says it
// ("No space left on device"), and on which side: true for the target.
std::pair<bool, std::string> copyFailure(sqlite3* from, sqlite3* to, int rc) {
  // The target's OS error is preferred, then the source's. With neither, a full database is
  // reported as the target running out of space, and open or read-only errors are blamed on the
  // target. Any other SQLite error is blamed on the source, with SQLite's own text.
  if (int e = to ? sqlite3_system_errno(to) : 0) return {true, std::strerror(e)};
  if (int e = from ? sqlite3_system_errno(from) : 0) return {false, std::strerror(e)};
  if (rc == SQLITE_FULL) return {true, std::strerror(ENOSPC)};
  return {rc == SQLITE_CANTOPEN || rc == SQLITE_READONLY, sqlite3_errstr(rc)};
}

ResultColumn column(const char* name, TypeInfo type) {
  ResultColumn c;
  c.name = name;
  c.type = type;
  return c;
}

// A result set the engine makes itself, with its row count unless NOCOUNT.
void sendRows(const std::vector<ResultColumn>& cols, const std::vector<std::vector<Value>>& rows, bool nocount,
              ResultSink& sink) {
  // endResultSet always gets the row count; the separate rowCount message is sent only when
  // NOCOUNT is off.
  sink.beginResultSet(cols);
  for (const auto& r : rows) sink.row(RowReader(&r, &cols));
  sink.endResultSet(static_cast<int64_t>(rows.size()));
  if (!nocount) sink.rowCount(static_cast<int64_t>(rows.size()));
}

void removeDatabaseFiles(const std::string& path) {
  std::error_code ec;
  // The WAL and shared-memory side files go with the database file. Errors are ignored, so missing
  // files are fine.
  fs::remove(path, ec);
  fs::remove(path + "-wal", ec);
  fs::remove(path + "-shm", ec);
}

}  // namespace

std::string SessionImpl::evaluateText(const Expr& e, StatementPlan& plan, size_t part, Frame& f) {
  // Evaluated as nvarchar(max); a NULL gives an empty string.
  Value v = evaluate(e, TypeInfo::nvarchar(kMaxSize), plan, part, f);
  return v.isNull() ? std::string() : v.asString();
}

// Drops the idle pooled connections whose database is name, under connMutex, so its file can be
// replaced or removed. Connections in use are not touched here.
void SessionImpl::closeConnectionsTo(const std::string& name) {
  std::lock_guard<std::mutex> lock(connMutex);
  for (auto it = idleConnections.begin(); it != idleConnections.end();) {
    if (sameName(it->second->database->name, name)) it = idleConnections.erase(it);
    else ++it;
  }
}

Flow SessionImpl::runAdmin(const AdminStmt& s, Frame& f) {
  switch (s.kind) {
    case StmtKind::Use:
      useDatabase(s.name);
      lastError = 0;
      return Flow::Normal;
    case StmtKind::Waitfor: {
      StatementPlan& plan = planFor(s);
      Value v = evaluate(*s.target, TypeInfo::of(SqlType::DateTime), plan, 0, f);
      // The datetime counts days from kSqlDateZero, so a two-second value is 2/86400 of a day,
      // giving 2 s and 2000 ms. NULL or a time at or before zero means no wait.
      double seconds = v.isNull() ? 0 : (v.asDouble() - kSqlDateZero) * 86400.0;
      auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000));
      command = "WAITFOR";
      // The wait is polled in 10 ms slices so a KILL or a cancel ends it early; a kill is checked
      // before a cancel.
      while (std::chrono::steady_clock::now() < until) {
        if (killed_) throw SqlException(networkError(), true);
        if (cancelled_) throw SqlException(cancelledError(), true);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      lastError = 0;
      return Flow::Normal;
    }
    case StmtKind::CreateDatabase: return runCreateDatabase(s, f);
    case StmtKind::DropDatabase: return runDropDatabase(s, f);
    case StmtKind::Backup: return runBackup(s, f);
    case StmtKind::Restore: return runRestore(s, f);
    case StmtKind::Kill: return runKill(s, f);
    case StmtKind::CreateLogin:
    case StmtKind::AlterLogin:
    case StmtKind::DropLogin: return runLogin(s, f);
    case StmtKind::CreateUser:
    case StmtKind::DropUser:
    case StmtKind::AlterServerRole: return runSecurity(s, f);
    // Every other admin kind is refused with 40000.
    default: throw errors::generic(40000, "This statement is not supported by the embedded engine.");
  }
}

Flow SessionImpl::runCreateDatabase(const AdminStmt& s, Frame& f) {
  (void)f;
  // The checks run in this order: transaction, name, path, logical names, existing database,
  // folder, existing file. The first one that fails decides the error.
  if (tranCount > 0) throw errors::generic(226, "CREATE DATABASE statement not allowed within multi-statement transaction.");
  // The name is checked even when data_file is given, because the default path below is built from
  // it.
  if (unfitForFileName(s.name))
    throw errors::generic(1802, "CREATE DATABASE failed. Some file names listed could not be created. Check related errors.");
  std::string path = (fs::path(instance.dataDir()) / (s.name + ".mdf")).string();
  std::string logicalData, logicalLog;
  // Options are read in order, so a later key overrides an earlier one; data_file is resolved
  // relative to the Data folder.
  for (const auto& [key, value] : s.options) {
    const std::string& text = value->value.asString();
    if (key == "data_name") logicalData = text;
    else if (key == "log_name") logicalLog = text;
    else if (key == "data_file") path = filePath(text, instance.dataDir());
  }
  if (!instance.inAllowedFolder(path) || instance.inOtherHome(path)) throw fileDenied(path);
  // Checked only when a data name is given; the two logical names may not be equal by sameName.
  if (!logicalData.empty() && sameName(logicalData, logicalLog))
    throw errors::generic(1828, "The logical file name \"" + logicalLog + "\" is already in use. Choose a different name.");
  if (instance.database(s.name))
    throw errors::generic(1801, "Database '" + s.name + "' already exists. Choose a different database name.");
  std::error_code ec;
  if (!fs::is_directory(fs::path(path).parent_path(), ec))
    throw errors::generic(5133, "Directory lookup for the file \"" + path + "\" failed with the operating system error 3(The system cannot find the path specified.).");
  // CREATE DATABASE never writes over an existing file.
  if (fs::exists(path))
    throw errors::generic(5170, "Cannot create file '" + path + "' because it already exists. Change the file path or the file name, and retry the operation.");
  command = "CREATE DATABASE";
  instance.createDatabase(s.name, path, logicalData, logicalLog);
  // The session's login is granted access to the new database right after it is created.
  grantCreatorAccess(s.name);
  lastError = 0;
  rowCount = 0;
  return Flow::Normal;
}

Flow SessionImpl::runDropDatabase(const AdminStmt& s, Frame& f) {
  (void)f;
  auto db = instance.database(s.name);
  if (!db) throw errors::generic(3701, "Cannot drop the database '" + s.name + "', because it does not exist or you do not have permission.", 11);
  if (sameName(db->name, "master")) throw errors::generic(3708, "Cannot drop the database 'master' because it is a system database.");
  if (tranCount > 0) throw errors::generic(574, "DROP DATABASE statement cannot be used inside a user transaction.");
  // A database in use by this session, or by any other session per databaseUsers, cannot be
  // dropped.
  if (sameName(databaseName(), db->name) || instance.databaseUsers(db->name, spid) > 0)
    throw errors::generic(3702, "Cannot drop database \"" + db->name + "\" because it is currently in use.");
  command = "DROP DATABASE";
  // Idle connections are closed before the database is forgotten, so none holds the files that are
  // removed next.
  closeConnectionsTo(db->name);
  instance.forgetDatabase(db->name);
  // A database whose file lies in another home is forgotten but its files are kept.
  if (!instance.inOtherHome(db->path)) removeDatabaseFiles(db->path);
  lastError = 0;
  rowCount = 0;
  return Flow::Normal;
}

Flow SessionImpl::runBackup(const AdminStmt& s, Frame& f) {
  StatementPlan& plan = planFor(s);
  std::string name = s.name;
  if (!name.empty() && name[0] == '@') {
    throw errors::generic(40000, "BACKUP of a database named by a variable is not supported by the embedded engine.");
  }
  // The device name is evaluated as text; a relative name lies in the BackUp folder.
  std::string shown = evaluateText(*s.target, plan, 0, f);
  std::string path = filePath(shown, instance.backupDir());
  command = "BACKUP DATABASE";
  // Every SqlException from here on is reported as it is and then followed by 3013.
  try {
    auto db = instance.database(name);
    if (!db) throw errors::generic(911, "Database '" + name + "' does not exist. Make sure that the name is entered correctly.");
    if (tranCount > 0) throw errors::generic(3021, "Cannot perform a backup or restore operation within a transaction.");
    if (!instance.inAllowedFolder(path) || instance.isProtectedFile(path)) throw deviceDenied(shown);
    std::error_code ec;
    if (!fs::is_directory(fs::path(path).parent_path(), ec))
      throw errors::generic(3201, "Cannot open backup device '" + shown + "'. Operating system error 3(The system cannot find the path specified.).");
    // Only a backup may be written over (3241 for any other file).
    if (fs::exists(path, ec)) readBackupInfo(path, shown);
    std::string temp = path + ".part";
    removeDatabaseFiles(temp);
    sqlite3* src = InstanceImpl::openFile(db->path, false);
    sqlite3* dst = nullptr;
    InstanceImpl::makePrivate(temp, true);
    sqlite3_open_v2(temp.c_str(), &dst, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    int rc = copyDatabase(src, dst);
    // The failure reason is taken while src is still open, because copyFailure reads each handle's
    // OS error.
    auto failure = rc == SQLITE_OK ? std::pair<bool, std::string>() : copyFailure(src, dst, rc);
    sqlite3_close(src);
    auto names = instance.logicalNames(db->name);
    if (rc == SQLITE_OK) {
      // The copy is a standalone file: no WAL beside it.
      sqlite3_exec(dst, "PRAGMA journal_mode=DELETE", nullptr, nullptr, nullptr);
      sqlite3_stmt* st = nullptr;
      // The header table marks the file as a backup for readBackupInfo and records the source
      // name, its logical file names and the time.
      sqlite3_exec(dst, "CREATE TABLE __tsql_backup(database_name TEXT, logical_data TEXT, logical_log TEXT, backup_date REAL)",
                   nullptr, nullptr, nullptr);
      sqlite3_prepare_v2(dst, "INSERT INTO __tsql_backup VALUES (?1, ?2, ?3, ?4)", -1, &st, nullptr);
      sqlite3_bind_text(st, 1, db->name.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(st, 2, names.first.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(st, 3, names.second.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_double(st, 4, nowOle());
      rc = sqlite3_step(st) == SQLITE_DONE ? SQLITE_OK : SQLITE_ERROR;
      sqlite3_finalize(st);
    }
    // A failure while writing the header has no reason yet, so it is taken from the target alone.
    if (rc != SQLITE_OK && failure.second.empty()) failure = copyFailure(nullptr, dst, rc);
    sqlite3_close(dst);
    if (rc != SQLITE_OK) {
      removeDatabaseFiles(temp);
      // The partial file is removed, and 3202 carries the OS reason, for example no space left.
      throw errors::generic(3202, "Write on \"" + shown + "\" failed: " + failure.second);
    }
    // rename replaces an older backup at path in one step; if it fails, the temporary file is
    // removed and 3201 access denied is raised.
    fs::rename(temp, path, ec);
    if (ec) {
      removeDatabaseFiles(temp);
      throw errors::generic(3201, "Cannot open backup device '" + shown + "'. Operating system error 5(Access is denied.).");
    }
    SqlError done;
    done.number = 3014;
    done.severity = 0;
    done.message = "BACKUP DATABASE successfully processed.";
    // Success is reported as message 3014 with severity 0 through the sink, not as an error.
    f.sink->message(done);
  } catch (SqlException& e) {
    reportError(e.error(), s, f);
    throw terminating("BACKUP DATABASE");
  }
  lastError = 0;
  rowCount = 0;
  return Flow::Normal;
}

Flow SessionImpl::runRestore(const AdminStmt& s, Frame& f) {
  StatementPlan& plan = planFor(s);
  // The backup device is resolved as in BACKUP; the restore reads from it, so only the
  // allowed-folder check applies to it.
  std::string shown = evaluateText(*s.target, plan, 0, f);
  std::string path = filePath(shown, instance.backupDir());
  command = "RESTORE DATABASE";
  try {
    if (tranCount > 0) throw errors::generic(3021, "Cannot perform a backup or restore operation within a transaction.");
    if (!instance.inAllowedFolder(path)) throw deviceDenied(shown);
    // The header is read before anything else, so a missing file or a non-backup fails here with
    // 3201 or 3241.
    BackupInfo info = readBackupInfo(path, shown);
    // FILELISTONLY and HEADERONLY only describe the backup and change nothing. The file list has a
    // data row and a log row, with physical names built from the source database's name and the
    // data size taken from the backup file's size.
    if (s.fileListOnly || s.headerOnly) {
      std::vector<ResultColumn> cols;
      std::vector<std::vector<Value>> rows;
      if (s.fileListOnly) {
        cols = {column("LogicalName", TypeInfo::nvarchar(128)), column("PhysicalName", TypeInfo::nvarchar(260)),
                column("Type", TypeInfo{SqlType::Char, 1, 0, 0}), column("FileGroupName", TypeInfo::nvarchar(128)),
                column("Size", TypeInfo::decimal(20, 0)), column("MaxSize", TypeInfo::decimal(20, 0))};
        int64_t size = static_cast<int64_t>(fs::file_size(path));
        rows.push_back({Value::text(info.logicalData), Value::text(info.database + ".mdf"), Value::text("D"),
                        Value::text("PRIMARY"), Value::decimal(size, 0), Value::decimal(35184372080640LL, 0)});
        rows.push_back({Value::text(info.logicalLog), Value::text(info.database + ".ldf"), Value::text("L"), Value(),
                        Value::decimal(0, 0), Value::decimal(2199023255552LL, 0)});
      } else {
        cols = {column("DatabaseName", TypeInfo::nvarchar(128)), column("BackupFinishDate", TypeInfo::of(SqlType::DateTime))};
        rows.push_back({Value::text(info.database), Value::dateTime(info.date)});
      }
      sendRows(cols, rows, nocount, *f.sink);
      lastError = 0;
      return Flow::Normal;
    }
    bool replace = false;
    for (const auto& [key, value] : s.options)
      if (key == "replace") replace = true;
    // The default target is Data/<name>.mdf. MOVE of the data's logical name redirects it, MOVE of
    // the log name is accepted and has no effect, and any other logical name is 3234.
    std::string target = (fs::path(instance.dataDir()) / (s.name + ".mdf")).string();
    if (unfitForFileName(s.name)) throw fileDenied(target);
    for (const auto& [fromExpr, toExpr] : s.moves) {
      std::string logical = evaluateText(*fromExpr, plan, 0, f);
      std::string to = evaluateText(*toExpr, plan, 0, f);
      if (sameName(logical, info.logicalData)) target = filePath(to, instance.dataDir());
      else if (!sameName(logical, info.logicalLog))
        throw errors::generic(3234, "Logical file '" + logical + "' is not part of database '" + info.database +
                                        "'. Use RESTORE FILELISTONLY to list the logical file names.");
    }
    if (!instance.inAllowedFolder(target) || instance.inOtherHome(target)) throw fileDenied(target);
    auto existing = instance.database(s.name);
    std::error_code ec;
    // ownFile means the target is the existing database's current file. If equivalent fails, for
    // example because the target does not exist, ec is set and the result is false.
    bool ownFile = existing && fs::equivalent(existing->path, target, ec);
    // A protected file that is another database's file is refused with 1834 naming that database;
    // any other protected file gets 5123.
    if (!ownFile && instance.isProtectedFile(target)) {
      for (const auto& d : instance.databases())
        if (fs::equivalent(d->path, target, ec))
          throw errors::generic(1834, "The file '" + target + "' cannot be overwritten.  It is being used by database '" +
                                          d->name + "'.");
      throw fileDenied(target);
    }
    // REPLACE writes only over a database file: never over any other file.
    if (!ownFile && replace && fs::exists(target, ec) && !isEngineDatabaseFile(target))
      throw errors::generic(5170, "Cannot create file '" + target + "' because it already exists. Change the file path or "
                                  "the file name, and retry the operation.");
    if (existing) {
      // Without REPLACE, an existing database may only be restored from a backup of a database
      // with the same name.
      if (!replace && !sameName(info.database, existing->name))
        throw errors::generic(3154, "The backup set holds a backup of a database other than the existing '" + existing->name + "' database.");
      // Exclusive access is required: neither this session nor any other may be using the
      // database.
      if (sameName(databaseName(), existing->name) || instance.databaseUsers(existing->name, spid) > 0)
        throw errors::generic(3101, "Exclusive access could not be obtained because the database is in use.");
      if (!ownFile) {
        // Restored to another file: the old one goes.
        closeConnectionsTo(existing->name);
      }
    } else if (fs::exists(target) && !replace) {
      throw errors::generic(1834, "The file '" + target + "' cannot be overwritten.  It is being used by database '" +
                                      fs::path(target).stem().string() + "'.");
    }
    if (!fs::is_directory(fs::path(target).parent_path(), ec))
      throw errors::generic(5133, "Directory lookup for the file \"" + target + "\" failed with the operating system error 3(The system cannot find the path specified.).");
    // Idle connections to the target name are closed before its file is overwritten.
    closeConnectionsTo(s.name);
    sqlite3* src = nullptr;
    sqlite3_open_v2(path.c_str(), &src, SQLITE_OPEN_READONLY, nullptr);
    sqlite3* dst = InstanceImpl::openFile(target, true);
    int rc = copyDatabase(src, dst);
    auto failure = rc == SQLITE_OK ? std::pair<bool, std::string>() : copyFailure(src, dst, rc);
    sqlite3_close(src);
    if (rc == SQLITE_OK) {
      // The restored file goes back to WAL mode and loses the backup header table, so it is no
      // longer taken for a backup.
      sqlite3_exec(dst, "PRAGMA journal_mode=WAL; DROP TABLE IF EXISTS __tsql_backup;", nullptr, nullptr, nullptr);
    }
    sqlite3_close(dst);
    // The old database stays registered and its files stay in place when the copy fails.
    if (rc != SQLITE_OK) {
      // What really failed: writing the database file (a full disk) or
      // reading the backup.
      if (failure.first) throw errors::generic(3202, "Write on \"" + target + "\" failed: " + failure.second);
      throw errors::generic(3203, "Read on \"" + shown + "\" failed: " + failure.second);
    }
    // After a successful move to a new file, the old file is removed unless it lies in another
    // home.
    if (existing && !ownFile && !instance.inOtherHome(existing->path)) removeDatabaseFiles(existing->path);
    instance.setDatabaseFile(s.name, target, info.logicalData, info.logicalLog);
    if (auto d = instance.database(s.name)) {
      // The cached next identity values describe the replaced contents, so they are cleared and
      // the generation counter is advanced under identityMutex.
      std::lock_guard<std::mutex> lock(d->identityMutex);
      d->nextIdentity.clear();
      d->generation.fetch_add(1);
    }
    grantCreatorAccess(s.name);
    SqlError done;
    done.number = 3014;
    done.severity = 0;
    done.message = "RESTORE DATABASE successfully processed.";
    f.sink->message(done);
  } catch (SqlException& e) {
    // Errors that abort the batch are passed on unchanged, without the 3013 that follows the other
    // errors.
    if (e.batchAbort()) throw;
    reportError(e.error(), s, f);
    throw terminating("RESTORE DATABASE");
  }
  lastError = 0;
  rowCount = 0;
  return Flow::Normal;
}

Flow SessionImpl::runKill(const AdminStmt& s, Frame& f) {
  StatementPlan& plan = planFor(s);
  Value v = evaluate(*s.target, TypeInfo::of(SqlType::Int), plan, 0, f);
  // A NULL target becomes 0. killSession answers 6104 for the caller's own spid and 6106 for an
  // inactive one; every other answer counts as success.
  int target = v.isNull() ? 0 : static_cast<int>(v.asInteger());
  int rc = instance.killSession(target, spid);
  if (rc == 6104) throw errors::generic(6104, "Cannot use KILL to kill your own process.");
  if (rc == 6106) throw errors::generic(6106, "Process ID " + std::to_string(target) + " is not an active process ID.", 16, 2);
  lastError = 0;
  rowCount = 0;
  return Flow::Normal;
}

Flow SessionImpl::runLogin(const AdminStmt& s, Frame& f) {
  StatementPlan& plan = planFor(s);
  std::string password, oldPassword;
  bool hasPassword = false, hasOld = false;
  for (size_t i = 0; i < s.options.size(); ++i) {
    const auto& [key, value] = s.options[i];
    // The option's index is passed as the plan part, so each password expression is evaluated in
    // its own slot.
    if (key == "password") password = evaluateText(*value, plan, i, f), hasPassword = true;
    if (key == "old_password") oldPassword = evaluateText(*value, plan, i, f), hasOld = true;
  }
  bool exists = instance.hasLogin(s.name);
  if (s.kind == StmtKind::CreateLogin) {
    if (exists) throw errors::generic(15025, "The server principal '" + s.name + "' already exists.");
    // CREATE LOGIN without a password is a syntax error.
    if (!hasPassword) throw errors::syntax(s.name);
    instance.setLogin(s.name, password);
  } else if (s.kind == StmtKind::AlterLogin) {
    // Without sysadmin: one's own password, the old one given.
    if (!exists || (!sysadmin_ && (!sameName(s.name, credentials.login) || !hasPassword || !hasOld)))
      throw errors::generic(15151, "Cannot alter the login '" + s.name + "', because it does not exist or you do not have permission.");
    if (hasPassword) {
      // The old password is verified whenever it is given, even for a sysadmin. Without a new
      // password nothing is changed.
      if (hasOld) {
        Credentials c;
        c.login = s.name;
        c.password = oldPassword;
        if (!instance.checkLogin(c))
          throw errors::generic(15151, "Cannot alter the login '" + s.name + "', because it does not exist or you do not have permission.");
      }
      instance.setLogin(s.name, password);
    }
  } else {
    if (!exists)
      throw errors::generic(15151, "Cannot drop the login '" + s.name + "', because it does not exist or you do not have permission.");
    instance.dropLogin(s.name);
  }
  lastError = 0;
  rowCount = 0;
  return Flow::Normal;
}

// Returns true when the procedure was handled here; any other name goes on to
// runSecurityProcedure, whose answer is returned.
bool SessionImpl::runAdminProcedure(const std::string& name, const std::vector<CallArg>& args, Frame& f, int& status) {
  // A missing, NULL or DEFAULT argument gives an empty string; a non-text value is given in its
  // display form.
  auto text = [&](size_t i) -> std::string {
    if (i >= args.size() || args[i].value.isNull() || args[i].isDefault) return {};
    return args[i].value.kind() == Repr::Text ? args[i].value.asString() : args[i].value.toDisplay();
  };
  if (name == "sp_who" || name == "sp_who2") {
    // The filter is empty for all sessions, "active" for running ones only; otherwise it must
    // equal a login name by sameName or the spid as a decimal number.
    std::string filter = text(0);
    std::vector<ResultColumn> cols{column("spid", TypeInfo::of(SqlType::SmallInt)),
                                   column("ecid", TypeInfo::of(SqlType::SmallInt)),
                                   column("status", TypeInfo{SqlType::NChar, 30, 0, 0}),
                                   column("loginame", TypeInfo{SqlType::NChar, 128, 0, 0}),
                                   column("hostname", TypeInfo{SqlType::NChar, 128, 0, 0}),
                                   column("blk", TypeInfo{SqlType::Char, 5, 0, 0}),
                                   column("dbname", TypeInfo::nvarchar(128)),
                                   column("cmd", TypeInfo{SqlType::NChar, 16, 0, 0}),
                                   column("request_id", TypeInfo::of(SqlType::Int))};
    std::vector<std::vector<Value>> rows;
    {
      // Sessions are read under sessionsMutex, and killed sessions are skipped. The caller's own
      // session always counts as active and shows SELECT as its command.
      std::lock_guard<std::mutex> lock(instance.sessionsMutex);
      for (SessionImpl* other : instance.sessionsLocked()) {
        if (other->killed()) continue;
        // Without sysadmin a login sees its own sessions only.
        if (!sysadmin_ && !sameName(other->credentials.login, credentials.login)) continue;
        bool active = other == this || other->busy_.load();
        if (filter == "active" && !active) continue;
        if (!filter.empty() && filter != "active" && !sameName(filter, other->credentials.login) &&
            filter != std::to_string(other->spid))
          continue;
        rows.push_back({Value::integer(other->spid), Value::integer(0), Value::text(active ? "runnable" : "sleeping"),
                        Value::text(other->credentials.login), Value::text(other->credentials.hostName),
                        Value::text("0"), Value::text(other->currentDatabaseName()),
                        Value::text(other == this ? "SELECT" : other->currentCommand()), Value::integer(0)});
      }
    }
    // Rows are sent in spid order, whatever order the sessions were listed in.
    std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a[0].asInteger() < b[0].asInteger(); });
    sendRows(cols, rows, nocount, *f.sink);
    status = 0;
    return true;
  }
  if (name == "sp_password") {
    // sp_password @old, @new [, @loginame]
    std::string login = text(2).empty() ? credentials.login : text(2);
    if (!instance.hasLogin(login) || (!sysadmin_ && !sameName(login, credentials.login)))
      throw errors::generic(15151, "Cannot alter the login '" + login + "', because it does not exist or you do not have permission.");
    // The old password must match unless a sysadmin names a login other than their own. Integrated
    // credentials skip the check.
    if (!sysadmin_ || text(2).empty() || sameName(login, credentials.login)) {
      Credentials c;
      c.login = login;
      c.password = text(0);
      if (!credentials.integrated && !instance.checkLogin(c))
        throw errors::generic(15151, "Cannot alter the login '" + login + "', because it does not exist or you do not have permission.");
    }
    instance.setLogin(login, text(1));
    status = 0;
    return true;
  }
  // Adding or dropping a login needs sysadmin; without it, both are refused with 15247 before
  // anything else is looked at.
  if ((name == "sp_addlogin" || name == "sp_droplogin") && !sysadmin_)
    throw errors::generic(15247, "User does not have permission to perform this action.");
  if (name == "sp_addlogin") {
    // A login that already exists is refused with 15025, as CREATE LOGIN does.
    if (instance.hasLogin(text(0))) throw errors::generic(15025, "The server principal '" + text(0) + "' already exists.");
    instance.setLogin(text(0), text(1));
    status = 0;
    return true;
  }
  if (name == "sp_droplogin") {
    instance.dropLogin(text(0));
    status = 0;
    return true;
  }
  return runSecurityProcedure(name, args, status);
}

}  // namespace quill::tsql
