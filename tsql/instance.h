#pragma once
// The embedded instance of a server home: the databases in its Data folder
// (master.mdf plus one <name>.mdf per database, SQLite files in WAL mode),
// the logins and the sessions. One Instance per process and folder; it is
// shared by all threads (every method may be called from any thread).
//
// Files. master keeps the file of a database inside Data relative to it, so
// that a copied home uses its own files; a file in another home's Data
// folder is never opened. BACKUP, RESTORE and CREATE DATABASE take files
// only inside Data, the home's BackUp folder and the backupFolders of the
// options (symbolic links resolved); a relative backup file lies in BackUp,
// a relative database file in Data. BACKUP overwrites only a backup file,
// RESTORE only the database's own file; the files of the databases and the
// home's CONFIG.INI, secrets.ini and registration.ini are never targets.
//
// A watcher thread rolls back transactions left idle past their session's
// limit (Session::setIdleTransactionLimit) and keeps the write-ahead logs
// short: a database whose -wal file grew past 4 MiB is checkpointed and the
// file truncated as soon as no reader holds it.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tsql/session.h"

namespace quill::tsql {

struct Credentials {
  std::string login;
  std::string password;
  bool integrated = false;     // "Integrated Security=SSPI": the server process itself
  std::string hostName;        // the client machine, for sp_who and host_name()
  std::string programName;
};

struct InstanceOptions {
  std::string serverName;      // @@SERVERNAME, SERVERPROPERTY('ServerName'); default: the host name
  // Folders besides the instance's Data folder and the home's BackUp folder
  // (beside Data) that BACKUP, RESTORE and CREATE DATABASE may use.
  std::vector<std::string> backupFolders;
  // Receives a line for the operator about what the instance did on its own
  // (a transaction rolled back for idleness); called on the instance's
  // watcher thread. Never given a secret.
  std::function<void(const std::string&)> notice;
};

class InstanceImpl;

class Instance {
 public:
  // Opens the instance whose files are in dataDir, creating the folder and
  // master.mdf when missing. Throws SqlException on failure.
  static std::shared_ptr<Instance> open(const std::string& dataDir, const InstanceOptions& options = {});
  ~Instance();

  // A new session on `database`. Throws SqlException 18456 ("Login failed
  // for user 'x'.") for unknown logins or wrong passwords, 4060 for a
  // database that does not exist.
  std::unique_ptr<Session> connect(const Credentials& credentials, const std::string& database = "master");

  // Creates a SQL login (password stored as a salted hash) or changes its
  // password.
  void setLogin(const std::string& login, const std::string& password);
  bool hasLogin(const std::string& login) const;
  // The database a login opens when its client names none ("master" when
  // the login sets none or does not exist).
  std::string defaultDatabase(const std::string& login) const;

  const std::string& dataDir() const;
  std::string serverName() const;
  std::vector<std::string> databaseNames() const;

 private:
  Instance(std::unique_ptr<InstanceImpl> impl);
  std::unique_ptr<InstanceImpl> impl_;
};

}  // namespace quill::tsql
