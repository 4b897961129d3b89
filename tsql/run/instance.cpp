// The instance: its databases (catalogued in master), logins and sessions.

#include "tsql/instance.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <fcntl.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "core/folders.h"
#include "core/ole_date.h"
#include "tsql/run/session_impl.h"
#include "tsql/error.h"

namespace quill::tsql {

namespace fs = std::filesystem;

namespace {

const char* const kMasterSchema =
    "CREATE TABLE IF NOT EXISTS __tsql_databases("
    " name TEXT PRIMARY KEY COLLATE NOCASE, dbid INTEGER NOT NULL UNIQUE, filename TEXT NOT NULL,"
    " crdate REAL NOT NULL, logical_data TEXT, logical_log TEXT);"
    "CREATE TABLE IF NOT EXISTS __tsql_logins("
    " name TEXT PRIMARY KEY COLLATE NOCASE, salt BLOB NOT NULL, hash BLOB NOT NULL,"
    " default_db TEXT, created REAL NOT NULL);"
    "CREATE TABLE IF NOT EXISTS __tsql_server_roles("
    " role TEXT NOT NULL COLLATE NOCASE, login TEXT NOT NULL COLLATE NOCASE, PRIMARY KEY (role, login));";

constexpr int kHashIterations = 20000;

void exec(sqlite3* db, const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    std::string msg = err ? err : "unknown error";
    sqlite3_free(err);
    throw errors::raise(50000, {"Unable to open the physical file: " + msg});
  }
}

std::string hashPassword(const std::string& password, const std::string& salt) {
  unsigned char out[32];
  PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), reinterpret_cast<const unsigned char*>(salt.data()),
                    static_cast<int>(salt.size()), kHashIterations, EVP_sha256(), sizeof out, out);
  return std::string(reinterpret_cast<char*>(out), sizeof out);
}

// Adds a database to master's catalogue (a new one gets the next dbid);
// `onConflict` may turn the insert into an update. Returns SQLite's step result.
int writeDatabaseRow(sqlite3* master, const char* onConflict, const std::string& name, const std::string& path,
                     const std::string& logicalData, const std::string& logicalLog) {
  std::string sql =
      "INSERT INTO __tsql_databases(name, dbid, filename, crdate, logical_data, logical_log)"
      " VALUES (?1, (SELECT max(max(dbid) + 1, 5) FROM __tsql_databases), ?2, ?3, ?4, ?5)";
  sql.append(onConflict);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(master, sql.c_str(), -1, &st, nullptr);
  sqlite3_bind_text(st, 1, name.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(st, 2, path.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_double(st, 3, nowOle());
  sqlite3_bind_text(st, 4, logicalData.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(st, 5, logicalLog.c_str(), -1, SQLITE_TRANSIENT);
  int rc = sqlite3_step(st);
  sqlite3_finalize(st);
  return rc;
}

}  // namespace

void InstanceImpl::makePrivate(const std::string& path, bool create) {
  // SQLite gives -wal, -shm and -journal files the mode of the database file.
  if (create) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
  }
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    std::string file = path + suffix;
    struct stat st;
    if (::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 077) != 0)
      ::chmod(file.c_str(), st.st_mode & 0700);
  }
}

sqlite3* InstanceImpl::openFile(const std::string& path, bool create, bool shared) {
  makePrivate(path, create);
  sqlite3* db = nullptr;
  int flags = SQLITE_OPEN_READWRITE | (shared ? SQLITE_OPEN_FULLMUTEX : SQLITE_OPEN_NOMUTEX) |
              (create ? SQLITE_OPEN_CREATE : 0);
  if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) != SQLITE_OK) {
    std::string msg = db ? sqlite3_errmsg(db) : "out of memory";
    sqlite3_close(db);
    throw errors::raise(5120, {path, msg});
  }
  // "name" is an identifier, never a string literal.
  sqlite3_db_config(db, SQLITE_DBCONFIG_DQS_DML, 0, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_DQS_DDL, 0, nullptr);
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, 60000);
  try {
    // A -wal file that was checkpointed is cut back to 4 MiB when reused.
    exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=OFF;"
             " PRAGMA journal_size_limit=4194304;");
  } catch (...) {
    sqlite3_close(db);
    throw;
  }
  return db;
}

namespace {

// A path with its symbolic links resolved as far as it exists.
fs::path resolved(const std::string& path) {
  std::error_code ec;
  fs::path p = fs::weakly_canonical(fs::absolute(path, ec), ec);
  return ec ? fs::absolute(path).lexically_normal() : p;
}

bool within(const fs::path& file, const fs::path& folder) {
  fs::path rel = file.lexically_relative(folder);
  return !rel.empty() && rel != "." && *rel.begin() != "..";
}

}  // namespace

InstanceImpl::InstanceImpl(std::string dataDir, InstanceOptions options)
    : dataDir_(fs::absolute(dataDir).lexically_normal().string()), options_(std::move(options)) {
  if (dataDir_.size() > 1 && dataDir_.back() == '/') dataDir_.pop_back();
  // The database files are the server's alone, whatever the umask.
  makeFolders(dataDir_, 0700);
  dataDirCanonical_ = resolved(dataDir_).string();
  std::string masterPath = (fs::path(dataDir_) / "master.mdf").string();
  // Used by every thread that connects or changes databases and logins.
  master_ = openFile(masterPath, true, true);
  exec(master_, kMasterSchema);
  Catalog::createSchema(master_);
  migrateAbsolutePaths();
  loadDatabases();
  if (!databases_.count("master")) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(master_,
                       "INSERT INTO __tsql_databases(name, dbid, filename, crdate, logical_data, logical_log)"
                       " VALUES ('master', 1, ?1, ?2, 'master', 'mastlog')",
                       -1, &st, nullptr);
    sqlite3_bind_text(st, 1, "master.mdf", -1, SQLITE_STATIC);
    sqlite3_bind_double(st, 2, nowOle());
    sqlite3_step(st);
    sqlite3_finalize(st);
    loadDatabases();
  }
  startWatcher();
}

InstanceImpl::~InstanceImpl() {
  {
    std::lock_guard<std::mutex> lock(watchMutex_);
    watchStop_ = true;
  }
  watchWake_.notify_all();
  if (watcher_.joinable()) watcher_.join();
  sqlite3_close(master_);
}

void InstanceImpl::startWatcher() {
  std::lock_guard<std::mutex> lock(watchMutex_);
  if (!watcher_.joinable() && !watchStop_) watcher_ = std::thread([this] { watch(); });
}

bool InstanceImpl::claimLogRestart(DatabaseState& d) {
  using Clock = std::chrono::steady_clock;
  int64_t now = Clock::now().time_since_epoch().count();
  int64_t after = d.logRestartAfter.load();
  // Far enough for the checkpoint to end first.
  int64_t running = now + std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(10)).count();
  return now >= after && d.logRestartAfter.compare_exchange_strong(after, running);
}

void InstanceImpl::logRestartEnded(DatabaseState& d, bool restarted) {
  using Clock = std::chrono::steady_clock;
  if (restarted) {
    d.logRestartFailures = 0;
    d.logRestartAfter = 0;
    return;
  }
  int failures = std::min(d.logRestartFailures.fetch_add(1), 4);
  auto wait = std::chrono::milliseconds(100) * (1 << failures);
  d.logRestartAfter = (Clock::now() + wait).time_since_epoch().count();
}

int InstanceImpl::checkpointBusy(void* deadline, int count) {
  auto* until = static_cast<std::chrono::steady_clock::time_point*>(deadline);
  if (count == 0) *until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
  if (std::chrono::steady_clock::now() >= *until) return 0;
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return 1;
}

void InstanceImpl::watch() {
  std::unique_lock<std::mutex> lock(watchMutex_);
  while (!watchStop_) {
    watchWake_.wait_for(lock, std::chrono::seconds(1));
    if (watchStop_) break;
    lock.unlock();
    std::vector<std::string> notices;
    {
      std::lock_guard<std::mutex> sessions(sessionsMutex);
      auto now = std::chrono::steady_clock::now();
      for (auto& [spid, s] : sessions_)
        if (auto text = s->rollBackIfIdle(now)) notices.push_back(std::move(*text));
    }
    if (options_.notice)
      for (const std::string& text : notices) options_.notice(text);
    checkpointLongLogs();
    lock.lock();
  }
}

// The committing writer starts a long log over (session_state.cpp); one it
// could not (its readers stayed too long) is started over here.
void InstanceImpl::checkpointLongLogs() {
  for (const auto& d : databases()) {
    std::error_code ec;
    uintmax_t size = fs::file_size(d->path + "-wal", ec);
    if (ec || size <= kLongLog || inOtherHome(d->path) || !claimLogRestart(*d)) continue;
    std::shared_lock<std::shared_mutex> file(d->fileMutex);
    sqlite3* db = nullptr;
    std::chrono::steady_clock::time_point deadline;
    // The connection learns that the file is in WAL mode by reading it.
    if (sqlite3_open_v2(d->path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
        sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr) == SQLITE_OK) {
      sqlite3_busy_handler(db, InstanceImpl::checkpointBusy, &deadline);
      logRestartEnded(*d, sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr) ==
                              SQLITE_OK);
    } else {
      logRestartEnded(*d, false);
    }
    sqlite3_close(db);
  }
}

void InstanceImpl::loadDatabases() {
  std::lock_guard<std::mutex> lock(mutex_);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(master_, "SELECT name, dbid, filename, crdate FROM __tsql_databases", -1, &st, nullptr);
  std::map<std::string, std::shared_ptr<DatabaseState>> fresh;
  while (sqlite3_step(st) == SQLITE_ROW) {
    std::string name = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    auto it = databases_.find(lowerAscii(name));
    std::shared_ptr<DatabaseState> d = it != databases_.end() ? it->second : std::make_shared<DatabaseState>();
    d->name = name;
    d->id = sqlite3_column_int(st, 1);
    // master is the file this instance opened, whatever its row says.
    d->path = d->id == 1 ? (fs::path(dataDir_) / "master.mdf").string()
                         : loadedPath(reinterpret_cast<const char*>(sqlite3_column_text(st, 2)));
    d->created = sqlite3_column_double(st, 3);
    fresh[lowerAscii(name)] = d;
  }
  sqlite3_finalize(st);
  databases_ = std::move(fresh);
}

std::shared_ptr<DatabaseState> InstanceImpl::database(const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = databases_.find(lowerAscii(name));
  return it == databases_.end() ? nullptr : it->second;
}

std::shared_ptr<DatabaseState> InstanceImpl::databaseById(int id) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& [k, d] : databases_)
    if (d->id == id) return d;
  return nullptr;
}

std::vector<std::shared_ptr<DatabaseState>> InstanceImpl::databases() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::shared_ptr<DatabaseState>> out;
  for (auto& [k, d] : databases_) out.push_back(d);
  std::sort(out.begin(), out.end(), [](auto& a, auto& b) { return a->id < b->id; });
  return out;
}

std::shared_ptr<DatabaseState> InstanceImpl::createDatabase(const std::string& name, const std::string& path,
                                                           const std::string& logicalData,
                                                           const std::string& logicalLog) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (databases_.count(lowerAscii(name)))
      throw errors::raise(1801, {name});
  }
  sqlite3* db = openFile(path, true);
  try {
    Catalog::createSchema(db);
  } catch (...) {
    sqlite3_close(db);
    throw;
  }
  sqlite3_close(db);
  std::string data = logicalData.empty() ? name : logicalData;
  std::string log = logicalLog.empty() ? name + "_log" : logicalLog;
  if (writeDatabaseRow(master_, "", name, storedPath(path), data, log) != SQLITE_DONE)
    throw errors::raise(1802, {std::string(sqlite3_errmsg(master_))});
  loadDatabases();
  return database(name);
}

void InstanceImpl::forgetDatabase(const std::string& name) {
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(master_, "DELETE FROM __tsql_databases WHERE name = ?1", -1, &st, nullptr);
  sqlite3_bind_text(st, 1, name.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_step(st);
  sqlite3_finalize(st);
  loadDatabases();
}

int InstanceImpl::registerSession(SessionImpl* s) {
  std::lock_guard<std::mutex> lock(sessionsMutex);
  int spid = nextSpid_++;
  sessions_[spid] = s;
  return spid;
}

void InstanceImpl::unregisterSession(int spid) {
  std::lock_guard<std::mutex> lock(sessionsMutex);
  sessions_.erase(spid);
}

std::vector<SessionImpl*> InstanceImpl::sessionsLocked() {
  std::vector<SessionImpl*> out;
  for (auto& [id, s] : sessions_) out.push_back(s);
  return out;
}

int InstanceImpl::databaseUsers(const std::string& name, int exceptSpid) {
  std::lock_guard<std::mutex> lock(sessionsMutex);
  int n = 0;
  for (auto& [spid, s] : sessions_)
    if (spid != exceptSpid && !s->state().killed() && sameName(s->state().currentDatabaseName(), name)) ++n;
  return n;
}

void InstanceImpl::closeIdleConnections(const std::string& name) {
  std::lock_guard<std::mutex> lock(sessionsMutex);
  for (auto& [spid, s] : sessions_) s->state().closeConnectionsTo(name);
}

int InstanceImpl::killSession(int spid, int bySpid) {
  if (spid == bySpid) return 6104;
  std::lock_guard<std::mutex> lock(sessionsMutex);
  auto it = sessions_.find(spid);
  if (it == sessions_.end() || it->second->state().killed()) return 6106;
  it->second->kill();
  return 0;
}

void InstanceImpl::setDatabaseFile(const std::string& name, const std::string& path, const std::string& logicalData,
                                   const std::string& logicalLog) {
  const char* onConflict =
      " ON CONFLICT(name) DO UPDATE SET filename = excluded.filename, crdate = excluded.crdate,"
      " logical_data = excluded.logical_data, logical_log = excluded.logical_log";
  if (writeDatabaseRow(master_, onConflict, name, storedPath(path), logicalData, logicalLog) != SQLITE_DONE)
    throw errors::raise(3013, {"RESTORE DATABASE"});
  loadDatabases();
}

std::pair<std::string, std::string> InstanceImpl::logicalNames(const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(master_, "SELECT logical_data, logical_log FROM __tsql_databases WHERE name = ?1", -1, &st, nullptr);
  sqlite3_bind_text(st, 1, name.c_str(), -1, SQLITE_TRANSIENT);
  std::pair<std::string, std::string> out{name, name + "_log"};
  if (sqlite3_step(st) == SQLITE_ROW) {
    if (sqlite3_column_text(st, 0)) out.first = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    if (sqlite3_column_text(st, 1)) out.second = reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
  }
  sqlite3_finalize(st);
  return out;
}

void InstanceImpl::dropLogin(const std::string& login) {
  verified_.forget(login);
  std::lock_guard<std::mutex> lock(mutex_);
  for (const char* sql : {"DELETE FROM __tsql_logins WHERE name = ?1", "DELETE FROM __tsql_server_roles WHERE login = ?1"}) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(master_, sql, -1, &st, nullptr);
    sqlite3_bind_text(st, 1, login.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_step(st);
    sqlite3_finalize(st);
  }
}

std::string InstanceImpl::storedPath(const std::string& path) const {
  fs::path p = fs::absolute(path).lexically_normal();
  if (within(p, dataDir_)) return p.lexically_relative(dataDir_).generic_string();
  return p.string();
}

std::string InstanceImpl::loadedPath(const std::string& stored) const {
  fs::path p(stored);
  return p.is_absolute() ? stored : (fs::path(dataDir_) / p).lexically_normal().string();
}

// Rows written before files inside Data were kept relative: those that
// point into this home's Data become relative. Rows into another home's
// Data stay as they are and are refused when opened.
void InstanceImpl::migrateAbsolutePaths() {
  std::vector<std::pair<std::string, std::string>> updates;
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(master_, "SELECT name, filename FROM __tsql_databases", -1, &st, nullptr);
  while (sqlite3_step(st) == SQLITE_ROW) {
    std::string file = reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
    if (fs::path(file).is_absolute() && within(fs::path(file).lexically_normal(), dataDir_))
      updates.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), storedPath(file));
  }
  sqlite3_finalize(st);
  for (const auto& [name, file] : updates) {
    sqlite3_prepare_v2(master_, "UPDATE __tsql_databases SET filename = ?2 WHERE name = ?1", -1, &st, nullptr);
    sqlite3_bind_text(st, 1, name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 2, file.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_step(st);
    sqlite3_finalize(st);
  }
}

std::string InstanceImpl::backupDir() const { return (fs::path(dataDir_).parent_path() / "BackUp").string(); }

bool InstanceImpl::inAllowedFolder(const std::string& path) const {
  fs::path file = resolved(path);
  if (within(file, dataDirCanonical_) || within(file, resolved(backupDir()))) return true;
  for (const std::string& folder : options_.backupFolders)
    if (!folder.empty() && within(file, resolved(folder))) return true;
  return false;
}

bool InstanceImpl::isProtectedFile(const std::string& path) {
  fs::path file = resolved(path);
  std::string base = lowerAscii(file.filename().string());
  if (base == "config.ini" || base == "secrets.ini" || base == "registration.ini") return true;
  for (const auto& d : databases()) {
    fs::path own = resolved(d->path);
    for (const char* suffix : {"", "-wal", "-shm", "-journal"})
      if (file == fs::path(own.string() + suffix)) return true;
  }
  return false;
}

bool InstanceImpl::inOtherHome(const std::string& path) const {
  fs::path file = resolved(path);
  if (within(file, dataDirCanonical_)) return false;
  fs::path folder = file.parent_path();
  std::error_code ec;
  return lowerAscii(folder.filename().string()) == "data" && fs::exists(folder / "master.mdf", ec);
}

std::string InstanceImpl::serverName() const {
  if (!options_.serverName.empty()) return options_.serverName;
  char host[256] = {0};
  gethostname(host, sizeof host - 1);
  return host;
}

bool InstanceImpl::checkLogin(const Credentials& c) {
  if (c.integrated) return true;
  std::string salt, hash;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(master_, "SELECT salt, hash FROM __tsql_logins WHERE name = ?1", -1, &st, nullptr);
    sqlite3_bind_text(st, 1, c.login.c_str(), -1, SQLITE_TRANSIENT);
    bool found = sqlite3_step(st) == SQLITE_ROW;
    if (found) {
      salt.assign(static_cast<const char*>(sqlite3_column_blob(st, 0)), sqlite3_column_bytes(st, 0));
      hash.assign(static_cast<const char*>(sqlite3_column_blob(st, 1)), sqlite3_column_bytes(st, 1));
    }
    sqlite3_finalize(st);
    if (!found) return false;
  }
  if (verified_.known(c.login, hash, c.password)) return true;
  // The derivation is slow on purpose; logins of other clients need not wait for it.
  std::string given = hashPassword(c.password, salt);
  bool ok = given.size() == hash.size() && CRYPTO_memcmp(given.data(), hash.data(), hash.size()) == 0;
  if (ok) verified_.remember(c.login, hash, c.password);
  return ok;
}

void InstanceImpl::setLogin(const std::string& login, const std::string& password) {
  unsigned char salt[16];
  if (RAND_bytes(salt, sizeof salt) != 1) throw errors::raise(15118);
  std::string s(reinterpret_cast<char*>(salt), sizeof salt);
  std::string hash = hashPassword(password, s);
  verified_.forget(login);
  std::lock_guard<std::mutex> lock(mutex_);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(master_,
                     "INSERT INTO __tsql_logins(name, salt, hash, default_db, created) VALUES (?1, ?2, ?3, 'master', ?4)"
                     " ON CONFLICT(name) DO UPDATE SET salt = excluded.salt, hash = excluded.hash",
                     -1, &st, nullptr);
  sqlite3_bind_text(st, 1, login.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_blob(st, 2, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
  sqlite3_bind_blob(st, 3, hash.data(), static_cast<int>(hash.size()), SQLITE_TRANSIENT);
  sqlite3_bind_double(st, 4, nowOle());
  int rc = sqlite3_step(st);
  sqlite3_finalize(st);
  if (rc != SQLITE_DONE) throw errors::raise(50000, {"Could not store the login: " + std::string(sqlite3_errmsg(master_))});
}

bool InstanceImpl::hasLogin(const std::string& login) {
  std::lock_guard<std::mutex> lock(mutex_);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(master_, "SELECT 1 FROM __tsql_logins WHERE name = ?1", -1, &st, nullptr);
  sqlite3_bind_text(st, 1, login.c_str(), -1, SQLITE_TRANSIENT);
  bool found = sqlite3_step(st) == SQLITE_ROW;
  sqlite3_finalize(st);
  return found;
}

std::string InstanceImpl::defaultDatabase(const std::string& login) {
  std::lock_guard<std::mutex> lock(mutex_);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(master_, "SELECT default_db FROM __tsql_logins WHERE name = ?1", -1, &st, nullptr);
  sqlite3_bind_text(st, 1, login.c_str(), -1, SQLITE_TRANSIENT);
  std::string db = "master";
  if (sqlite3_step(st) == SQLITE_ROW && sqlite3_column_text(st, 0) && sqlite3_column_bytes(st, 0) > 0)
    db = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
  sqlite3_finalize(st);
  return db;
}

// ---- Instance ----

Instance::Instance(std::unique_ptr<InstanceImpl> impl) : impl_(std::move(impl)) {}
Instance::~Instance() = default;

std::shared_ptr<Instance> Instance::open(const std::string& dataDir, const InstanceOptions& options) {
  return std::shared_ptr<Instance>(new Instance(std::make_unique<InstanceImpl>(dataDir, options)));
}

std::unique_ptr<Session> Instance::connect(const Credentials& credentials, const std::string& database) {
  if (!impl_->checkLogin(credentials))
    throw errors::raise(18456, {credentials.login});
  auto s = std::make_unique<SessionImpl>(*impl_, credentials);
  try {
    s->connect(database.empty() ? "master" : database);
  } catch (SqlException& e) {
    if (e.error().number == 911 || e.error().number == 916)
      throw errors::raise(4060, {database});
    throw;
  }
  return std::unique_ptr<Session>(new Session(std::move(s)));
}

void Instance::setLogin(const std::string& login, const std::string& password) { impl_->setLogin(login, password); }
bool Instance::hasLogin(const std::string& login) const { return impl_->hasLogin(login); }
std::string Instance::defaultDatabase(const std::string& login) const { return impl_->defaultDatabase(login); }
const std::string& Instance::dataDir() const { return impl_->dataDir(); }
std::string Instance::serverName() const { return impl_->serverName(); }

std::vector<std::string> Instance::databaseNames() const {
  std::vector<std::string> out;
  for (auto& d : impl_->databases()) out.push_back(d->name);
  return out;
}

}  // namespace quill::tsql
