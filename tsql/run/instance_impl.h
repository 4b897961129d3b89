#pragma once
// The instance inside: its databases (the state every session of one
// database shares), logins, server roles and the table of sessions. Every
// method may be called from any thread. Internal to tsql/.

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "tsql/instance.h"
#include "tsql/run/verified_logins.h"

namespace quill::tsql {

class SessionImpl;

// Shared by every session of a database.
struct DatabaseState {
  std::string name;
  std::string path;
  int id = 0;  // dbid
  double created = 0;
  std::atomic<uint64_t> generation{1};  // bumped by every catalogue change
  // Bumped when RESTORE puts another file at the path: connections opened
  // before are stale. Opening a connection to the file holds fileMutex
  // shared; the swap holds it exclusively.
  std::atomic<uint64_t> fileSerial{0};
  std::shared_mutex fileMutex;
  // When the next checkpoint that waits for readers may run (steady clock
  // ticks), and how many gave up in a row: after one that a long reader
  // made give up, the next waits 0.1 s, then twice as long up to 1.6 s.
  std::atomic<int64_t> logRestartAfter{0};
  std::atomic<int> logRestartFailures{0};
  std::mutex identityMutex;
  std::map<int64_t, int64_t> nextIdentity;  // table id -> next value
};

class InstanceImpl {
 public:
  InstanceImpl(std::string dataDir, InstanceOptions options);
  ~InstanceImpl();

  std::shared_ptr<DatabaseState> database(const std::string& name);  // null when absent
  std::shared_ptr<DatabaseState> databaseById(int id);
  std::vector<std::shared_ptr<DatabaseState>> databases();
  // A new database file at path; its logical file names default to name and name_log.
  std::shared_ptr<DatabaseState> createDatabase(const std::string& name, const std::string& path,
                                                const std::string& logicalData = {},
                                                const std::string& logicalLog = {});
  void forgetDatabase(const std::string& name);

  // Opens a SQLite connection to a database file with the engine's settings;
  // a shared one may be used by several threads (SQLite serializes it).
  static sqlite3* openFile(const std::string& path, bool create, bool shared = false);
  // Database and backup files hold password digests and the books: readable
  // by this user only. Creates the (empty) file when asked; takes group and
  // others' access away from an existing one and its companions.
  static void makePrivate(const std::string& path, bool create);

  int registerSession(SessionImpl* s);
  void unregisterSession(int spid);
  // Sessions other than `exceptSpid` whose current database is `name` and
  // that were not killed.
  int databaseUsers(const std::string& name, int exceptSpid);
  // Closes every session's idle connections to a database.
  void closeIdleConnections(const std::string& name);
  // KILL: 0 done, 6104 own session, 6106 no such session.
  int killSession(int spid, int bySpid);
  void setDatabaseFile(const std::string& name, const std::string& path, const std::string& logicalData,
                       const std::string& logicalLog);
  std::pair<std::string, std::string> logicalNames(const std::string& name);
  void dropLogin(const std::string& login);
  std::vector<SessionImpl*> sessionsLocked();  // call with sessionsMutex held
  std::mutex sessionsMutex;

  bool checkLogin(const Credentials& c);
  // Server roles (security.cpp): sa is always sysadmin.
  bool isRoleMember(const std::string& login, const std::string& role);
  void setRoleMember(const std::string& login, const std::string& role, bool member);
  void setLogin(const std::string& login, const std::string& password);
  bool hasLogin(const std::string& login);
  std::string defaultDatabase(const std::string& login);

  const std::string& dataDir() const { return dataDir_; }
  // Starts the watcher thread (instance.h) if it does not run yet.
  void startWatcher();
  // A -wal longer than this is started over by a checkpoint that waits
  // for the readers of older snapshots (the committing writer's, else the
  // watcher's).
  static constexpr uintmax_t kLongLog = uintmax_t{4} << 20;
  // The busy handler of such a checkpoint: short sleeps, given up after
  // half a second (other writers queue behind it meanwhile). `deadline`
  // points to a steady_clock::time_point it sets on its first call.
  static int checkpointBusy(void* deadline, int count);
  // Whether such a checkpoint may run now (no other runs meanwhile), and
  // its outcome, which decides when the next may.
  static bool claimLogRestart(DatabaseState& d);
  static void logRestartEnded(DatabaseState& d, bool restarted);
  // The home's BackUp folder (beside Data): relative backup files lie there.
  std::string backupDir() const;
  // Files of BACKUP, RESTORE and CREATE DATABASE (instance.h): inside an
  // allowed folder after symbolic links are resolved.
  bool inAllowedFolder(const std::string& path) const;
  // A database's file (with its -wal/-shm/-journal) or a file of the home's
  // configuration: never overwritten.
  bool isProtectedFile(const std::string& path);
  // A file inside another home's Data folder (one that holds a master.mdf).
  bool inOtherHome(const std::string& path) const;
  const InstanceOptions& options() const { return options_; }
  std::string serverName() const;
  // master's catalogue of databases lives in __tsql_databases.
  void loadDatabases();

 private:
  // master's rows: files inside Data relative to it, others absolute.
  std::string storedPath(const std::string& path) const;
  std::string loadedPath(const std::string& stored) const;
  void migrateAbsolutePaths();

  std::string dataDir_;
  std::string dataDirCanonical_;
  InstanceOptions options_;
  std::mutex mutex_;
  VerifiedLogins verified_;
  std::map<std::string, std::shared_ptr<DatabaseState>> databases_;  // lower-case name
  std::map<int, SessionImpl*> sessions_;
  int nextSpid_ = 51;
  sqlite3* master_ = nullptr;  // for the instance's own bookkeeping

  void watch();
  void checkpointLongLogs();
  std::mutex watchMutex_;
  std::condition_variable watchWake_;
  bool watchStop_ = false;
  std::thread watcher_;
};

}  // namespace quill::tsql
