// Statements about the instance rather than one database: USE, WAITFOR,
// CREATE/DROP DATABASE, BACKUP and RESTORE, logins, KILL and sp_who.
//
// A backup is a SQLite copy of the database as of one commit, made while
// others write (backup_file.h), with the table __tsql_backup naming the
// source database and its logical file names.

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "core/ole_date.h"
#include "tsql/common/convert.h"
#include "tsql/run/admin_runner.h"
#include "tsql/run/backup_file.h"
#include "tsql/run/interpreter.h"
#include "tsql/run/restore_file.h"
#include "tsql/run/schemas.h"
#include "tsql/run/session_impl.h"
#include "tsql/error.h"

namespace quill::tsql {

namespace fs = std::filesystem;

namespace {

SqlException terminating(const char* what) {
  return errors::raise(3013, {std::string(what)});
}

// A path of the server machine as a client writes it: '\' separators, and
// folder names that may differ in letter case from the real ones.
std::string resolvePath(std::string path) {
  for (char& c : path)
    if (c == '\\') c = '/';
  fs::path p(path);
  if (fs::exists(p) || !p.is_absolute()) return p.string();
  fs::path out = p.root_path();
  for (const auto& part : p.relative_path()) {
    fs::path next = out / part;
    if (!fs::exists(next) && fs::is_directory(out)) {
      std::error_code ec;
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
  fs::path p(resolvePath(shown));
  if (!p.is_absolute()) p = fs::path(resolvePath((fs::path(base) / p).string()));
  return p.lexically_normal().string();
}

SqlException deviceDenied(const std::string& shown) {
  return errors::raise(3201, {shown, "5(Access is denied.)"});
}

SqlException fileDenied(const std::string& path) {
  return errors::raise(5123, {path});
}

// A database name that would lead its default file out of the Data folder.
bool unfitForFileName(const std::string& name) {
  return name.empty() || name == "." || name == ".." || name.find_first_of("/\\") != std::string::npos ||
         std::any_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

// A SQLite file holding the engine's catalogue: a database file left behind
// (RESTORE ... WITH REPLACE may write over it).
bool isEngineDatabaseFile(const std::string& path) {
  sqlite3* db = nullptr;
  bool found = false;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT 1 FROM sqlite_master WHERE name = '__tsql_objects'", -1, &st, nullptr) == SQLITE_OK)
      found = sqlite3_step(st) == SQLITE_ROW;
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return found;
}

struct BackupInfo {
  std::string database;
  std::string logicalData;
  std::string logicalLog;
  double date = 0;
};

// Reads the header of a backup file; throws 3201 (missing) or 3241 (not a backup).
BackupInfo readBackupInfo(const std::string& path, const std::string& shown) {
  if (!fs::exists(path))
    throw errors::raise(3201, {shown, "2(The system cannot find the file specified.)"});
  sqlite3* db = nullptr;
  BackupInfo info;
  bool ok = false;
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
    throw errors::raise(3241, {shown});
  return info;
}

// Why a copy between two files failed, as the operating system says it
// ("No space left on device"), and on which side: true for the target.
std::pair<bool, std::string> copyFailure(sqlite3* from, sqlite3* to, int rc) {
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
  sink.beginResultSet(cols);
  for (const auto& r : rows) sink.row(RowReader(&r, &cols));
  sink.endResultSet(static_cast<int64_t>(rows.size()));
  if (!nocount) sink.rowCount(static_cast<int64_t>(rows.size()));
}

void removeDatabaseFiles(const std::string& path) {
  std::error_code ec;
  fs::remove(path, ec);
  fs::remove(path + "-wal", ec);
  fs::remove(path + "-shm", ec);
}

}  // namespace

Flow AdminRunner::runAdmin(const AdminStmt& s, Frame& f) {
  switch (s.kind) {
    case StmtKind::Use:
      state_.useDatabase(s.name);
      state_.lastError = 0;
      return Flow::Normal;
    case StmtKind::Waitfor: {
      StatementPlan& plan = interp_.planFor(s);
      Value v = interp_.evaluate(*s.target, TypeInfo::of(SqlType::DateTime), plan, 0, f);
      double seconds = v.isNull() ? 0 : (v.asDouble() - kSqlDateZero) * 86400.0;
      auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000));
      state_.command = "WAITFOR";
      while (std::chrono::steady_clock::now() < until) {
        if (state_.killed_) throw SqlException(networkError(), true);
        if (state_.cancelled_) throw SqlException(cancelledError(), true);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      state_.lastError = 0;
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
    case StmtKind::CreateSchema:
    case StmtKind::DropSchema: return runSchemaStatement(state_, s);
    default: throw errors::raise(40000, {"This statement"});
  }
}

Flow AdminRunner::runCreateDatabase(const AdminStmt& s, Frame& f) {
  (void)f;
  if (state_.tranCount > 0) throw errors::raise(226, {"CREATE DATABASE"});
  if (unfitForFileName(s.name))
    throw errors::raise(1802, {"Some file names listed could not be created. Check related errors."});
  std::string path = (fs::path(state_.instance.dataDir()) / (s.name + ".mdf")).string();
  std::string logicalData, logicalLog;
  for (const auto& [key, value] : s.options) {
    const std::string& text = value->value.asString();
    if (key == "data_name") logicalData = text;
    else if (key == "log_name") logicalLog = text;
    else if (key == "data_file") path = filePath(text, state_.instance.dataDir());
  }
  if (!state_.instance.inAllowedFolder(path) || state_.instance.inOtherHome(path)) throw fileDenied(path);
  if (!logicalData.empty() && sameName(logicalData, logicalLog))
    throw errors::raise(1828, {logicalLog});
  if (state_.instance.database(s.name))
    throw errors::raise(1801, {s.name});
  std::error_code ec;
  if (!fs::is_directory(fs::path(path).parent_path(), ec))
    throw errors::raise(5133, {path});
  if (fs::exists(path))
    throw errors::raise(5170, {path});
  state_.command = "CREATE DATABASE";
  state_.instance.createDatabase(s.name, path, logicalData, logicalLog);
  grantCreatorAccess(s.name);
  state_.lastError = 0;
  state_.rowCount = 0;
  return Flow::Normal;
}

Flow AdminRunner::runDropDatabase(const AdminStmt& s, Frame& f) {
  (void)f;
  auto db = state_.instance.database(s.name);
  if (!db) throw errors::raiseAt(3701, 11, 1, {"database", s.name});
  if (sameName(db->name, "master")) throw errors::raise(3708, {"drop", "database", "master", "database"});
  if (state_.tranCount > 0) throw errors::raise(574);
  if (sameName(state_.databaseName(), db->name) || state_.instance.databaseUsers(db->name, state_.spid) > 0)
    throw errors::raise(3702, {db->name});
  state_.command = "DROP DATABASE";
  state_.closeConnectionsTo(db->name);
  // Another session's idle connection to the file must not delete the log
  // of a database made later under the same name when it closes.
  state_.instance.closeIdleConnections(db->name);
  db->fileSerial.fetch_add(1);
  state_.instance.forgetDatabase(db->name);
  if (!state_.instance.inOtherHome(db->path)) removeDatabaseFiles(db->path);
  state_.lastError = 0;
  state_.rowCount = 0;
  return Flow::Normal;
}

Flow AdminRunner::runBackup(const AdminStmt& s, Frame& f) {
  StatementPlan& plan = interp_.planFor(s);
  std::string name = s.name;
  if (!name.empty() && name[0] == '@') {
    throw errors::raise(40000, {"BACKUP of a database named by a variable"});
  }
  std::string shown = interp_.evaluateText(*s.target, plan, 0, f);
  std::string path = filePath(shown, state_.instance.backupDir());
  state_.command = "BACKUP DATABASE";
  try {
    auto db = state_.instance.database(name);
    if (!db) throw errors::raise(911, {name});
    if (state_.tranCount > 0) throw errors::raise(3021);
    if (!state_.instance.inAllowedFolder(path) || state_.instance.isProtectedFile(path)) throw deviceDenied(shown);
    std::error_code ec;
    if (!fs::is_directory(fs::path(path).parent_path(), ec))
      throw errors::raise(3201, {shown, "3(The system cannot find the path specified.)"});
    // Only a backup may be written over (3241 for any other file).
    if (fs::exists(path, ec)) readBackupInfo(path, shown);
    std::string temp = path + ".part";
    removeDatabaseFiles(temp);
    std::shared_lock<std::shared_mutex> file(db->fileMutex);
    std::optional<CopyFailure> copied = copyLiveDatabase(db->path, temp);
    file.unlock();
    if (copied) {
      removeDatabaseFiles(temp);
      throw errors::raise(3202, {shown, copied->reason});
    }
    auto names = state_.instance.logicalNames(db->name);
    sqlite3* dst = nullptr;
    int rc = sqlite3_open_v2(temp.c_str(), &dst, SQLITE_OPEN_READWRITE, nullptr);
    std::pair<bool, std::string> failure;
    if (rc == SQLITE_OK) {
      // The finished file is synced once, before it takes the backup's name.
      sqlite3_exec(dst, "PRAGMA synchronous=OFF; BEGIN", nullptr, nullptr, nullptr);
      sqlite3_stmt* st = nullptr;
      sqlite3_exec(dst, "CREATE TABLE __tsql_backup(database_name TEXT, logical_data TEXT, logical_log TEXT, backup_date REAL)",
                   nullptr, nullptr, nullptr);
      sqlite3_prepare_v2(dst, "INSERT INTO __tsql_backup VALUES (?1, ?2, ?3, ?4)", -1, &st, nullptr);
      sqlite3_bind_text(st, 1, db->name.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(st, 2, names.first.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(st, 3, names.second.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_double(st, 4, nowOle());
      rc = sqlite3_step(st) == SQLITE_DONE ? SQLITE_OK : SQLITE_ERROR;
      sqlite3_finalize(st);
      if (rc == SQLITE_OK) rc = sqlite3_exec(dst, "COMMIT", nullptr, nullptr, nullptr);
    }
    if (rc != SQLITE_OK && failure.second.empty()) failure = copyFailure(nullptr, dst, rc);
    sqlite3_close(dst);
    if (rc != SQLITE_OK) {
      removeDatabaseFiles(temp);
      throw errors::raise(3202, {shown, failure.second});
    }
    syncPath(temp, false);
    fs::rename(temp, path, ec);
    if (ec) {
      removeDatabaseFiles(temp);
      throw errors::raise(3201, {shown, "5(Access is denied.)"});
    }
    syncPath(fs::path(path).parent_path().string(), true);
    SqlError done;
    done.number = 3014;
    done.severity = 0;
    done.message = "BACKUP DATABASE successfully processed.";
    f.sink->message(done);
  } catch (SqlException& e) {
    interp_.reportError(e.error(), s, f);
    throw terminating("BACKUP DATABASE");
  }
  state_.lastError = 0;
  state_.rowCount = 0;
  return Flow::Normal;
}

Flow AdminRunner::runRestore(const AdminStmt& s, Frame& f) {
  StatementPlan& plan = interp_.planFor(s);
  std::string shown = interp_.evaluateText(*s.target, plan, 0, f);
  std::string path = filePath(shown, state_.instance.backupDir());
  state_.command = "RESTORE DATABASE";
  try {
    if (state_.tranCount > 0) throw errors::raise(3021);
    if (!state_.instance.inAllowedFolder(path)) throw deviceDenied(shown);
    BackupInfo info = readBackupInfo(path, shown);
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
      sendRows(cols, rows, state_.nocount, *f.sink);
      state_.lastError = 0;
      return Flow::Normal;
    }
    bool replace = false;
    for (const auto& [key, value] : s.options)
      if (key == "replace") replace = true;
    std::string target = (fs::path(state_.instance.dataDir()) / (s.name + ".mdf")).string();
    if (unfitForFileName(s.name)) throw fileDenied(target);
    for (const auto& [fromExpr, toExpr] : s.moves) {
      std::string logical = interp_.evaluateText(*fromExpr, plan, 0, f);
      std::string to = interp_.evaluateText(*toExpr, plan, 0, f);
      if (sameName(logical, info.logicalData)) target = filePath(to, state_.instance.dataDir());
      else if (!sameName(logical, info.logicalLog))
        throw errors::raise(3234, {logical, info.database});
    }
    if (!state_.instance.inAllowedFolder(target) || state_.instance.inOtherHome(target)) throw fileDenied(target);
    auto existing = state_.instance.database(s.name);
    std::error_code ec;
    bool ownFile = existing && fs::equivalent(existing->path, target, ec);
    if (!ownFile && state_.instance.isProtectedFile(target)) {
      for (const auto& d : state_.instance.databases())
        if (fs::equivalent(d->path, target, ec))
          throw errors::raise(1834, {target, d->name});
      throw fileDenied(target);
    }
    // REPLACE writes only over a database file: never over any other file.
    if (!ownFile && replace && fs::exists(target, ec) && !isEngineDatabaseFile(target))
      throw errors::raise(5170, {target});
    if (existing) {
      if (!replace && !sameName(info.database, existing->name))
        throw errors::raise(3154, {existing->name});
      if (sameName(state_.databaseName(), existing->name) || state_.instance.databaseUsers(existing->name, state_.spid) > 0)
        throw errors::raise(3101);
      if (!ownFile) {
        // Restored to another file: the old one goes.
        state_.closeConnectionsTo(existing->name);
      }
    } else if (fs::exists(target) && !replace) {
      throw errors::raise(1834, {target, fs::path(target).stem().string()});
    }
    if (!fs::is_directory(fs::path(target).parent_path(), ec))
      throw errors::raise(5133, {target});
    state_.closeConnectionsTo(s.name);
    restoreFile(state_.instance, state_.spid, path, shown, target, existing);
    if (existing && !ownFile && !state_.instance.inOtherHome(existing->path)) removeDatabaseFiles(existing->path);
    state_.instance.setDatabaseFile(s.name, target, info.logicalData, info.logicalLog);
    if (auto d = state_.instance.database(s.name)) {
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
    if (e.batchAbort()) throw;
    interp_.reportError(e.error(), s, f);
    throw terminating("RESTORE DATABASE");
  }
  state_.lastError = 0;
  state_.rowCount = 0;
  return Flow::Normal;
}

Flow AdminRunner::runKill(const AdminStmt& s, Frame& f) {
  StatementPlan& plan = interp_.planFor(s);
  Value v = interp_.evaluate(*s.target, TypeInfo::of(SqlType::Int), plan, 0, f);
  int target = v.isNull() ? 0 : static_cast<int>(v.asInteger());
  int rc = state_.instance.killSession(target, state_.spid);
  if (rc == 6104) throw errors::raise(6104);
  if (rc == 6106) throw errors::raise(6106, {std::to_string(target)});
  state_.lastError = 0;
  state_.rowCount = 0;
  return Flow::Normal;
}

Flow AdminRunner::runLogin(const AdminStmt& s, Frame& f) {
  StatementPlan& plan = interp_.planFor(s);
  std::string password, oldPassword;
  bool hasPassword = false, hasOld = false;
  for (size_t i = 0; i < s.options.size(); ++i) {
    const auto& [key, value] = s.options[i];
    if (key == "password") password = interp_.evaluateText(*value, plan, i, f), hasPassword = true;
    if (key == "old_password") oldPassword = interp_.evaluateText(*value, plan, i, f), hasOld = true;
  }
  bool exists = state_.instance.hasLogin(s.name);
  if (s.kind == StmtKind::CreateLogin) {
    if (exists) throw errors::raise(15025, {s.name});
    if (!hasPassword) throw errors::syntax(s.name);
    state_.instance.setLogin(s.name, password);
  } else if (s.kind == StmtKind::AlterLogin) {
    // Without sysadmin: one's own password, the old one given.
    if (!exists || (!state_.sysadmin_ && (!sameName(s.name, state_.credentials.login) || !hasPassword || !hasOld)))
      throw errors::raise(15151, {"alter", "login", s.name});
    if (hasPassword) {
      if (hasOld) {
        Credentials c;
        c.login = s.name;
        c.password = oldPassword;
        if (!state_.instance.checkLogin(c))
          throw errors::raise(15151, {"alter", "login", s.name});
      }
      state_.instance.setLogin(s.name, password);
    }
  } else {
    if (!exists)
      throw errors::raise(15151, {"drop", "login", s.name});
    state_.instance.dropLogin(s.name);
  }
  state_.lastError = 0;
  state_.rowCount = 0;
  return Flow::Normal;
}

bool AdminRunner::runAdminProcedure(const std::string& name, const std::vector<CallArg>& args, Frame& f, int& status) {
  auto text = [&](size_t i) -> std::string {
    if (i >= args.size() || args[i].value.isNull() || args[i].isDefault) return {};
    return args[i].value.kind() == Repr::Text ? args[i].value.asString() : args[i].value.toDisplay();
  };
  if (name == "sp_who" || name == "sp_who2") {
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
      std::lock_guard<std::mutex> lock(state_.instance.sessionsMutex);
      for (SessionImpl* session : state_.instance.sessionsLocked()) {
        SessionState& other = session->state();
        if (other.killed()) continue;
        // Without sysadmin a login sees its own sessions only.
        if (!state_.sysadmin_ && !sameName(other.credentials.login, state_.credentials.login)) continue;
        bool self = &other == &state_;
        bool active = self || session->busy();
        if (filter == "active" && !active) continue;
        if (!filter.empty() && filter != "active" && !sameName(filter, other.credentials.login) &&
            filter != std::to_string(other.spid))
          continue;
        rows.push_back({Value::integer(other.spid), Value::integer(0), Value::text(active ? "runnable" : "sleeping"),
                        Value::text(other.credentials.login), Value::text(other.credentials.hostName),
                        Value::text("0"), Value::text(other.currentDatabaseName()),
                        Value::text(self ? "SELECT" : other.command.load()), Value::integer(0)});
      }
    }
    std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a[0].asInteger() < b[0].asInteger(); });
    sendRows(cols, rows, state_.nocount, *f.sink);
    status = 0;
    return true;
  }
  if (name == "sp_password") {
    // sp_password @old, @new [, @loginame]
    std::string login = text(2).empty() ? state_.credentials.login : text(2);
    if (!state_.instance.hasLogin(login) || (!state_.sysadmin_ && !sameName(login, state_.credentials.login)))
      throw errors::raise(15151, {"alter", "login", login});
    if (!state_.sysadmin_ || text(2).empty() || sameName(login, state_.credentials.login)) {
      Credentials c;
      c.login = login;
      c.password = text(0);
      if (!state_.credentials.integrated && !state_.instance.checkLogin(c))
        throw errors::raise(15151, {"alter", "login", login});
    }
    state_.instance.setLogin(login, text(1));
    status = 0;
    return true;
  }
  if ((name == "sp_addlogin" || name == "sp_droplogin") && !state_.sysadmin_)
    throw errors::raise(15247);
  if (name == "sp_addlogin") {
    if (state_.instance.hasLogin(text(0))) throw errors::raise(15025, {text(0)});
    state_.instance.setLogin(text(0), text(1));
    status = 0;
    return true;
  }
  if (name == "sp_droplogin") {
    state_.instance.dropLogin(text(0));
    status = 0;
    return true;
  }
  return runSecurityProcedure(name, args, status);
}

}  // namespace quill::tsql
