#include "server/maintenance/db_tools.h"

#include <filesystem>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/ini_file.h"
#include "core/net_address.h"
#include "db/connection.h"
#include "db/driver.h"
#include "db/error.h"
#include "db/query.h"
#include "settings/config.h"
#include "server/maintenance/names.h"

namespace quill::maintenance {
namespace {

constexpr int kLongCommandSeconds = 3600;

// The database's refusals of a restore or drop because others use the
// database.
bool isInUse(const db::DatabaseError& e) { return e.message().number == 3101 || e.message().number == 3702; }

class TcpDbHelper : public IcpDbTools {
 public:
  TcpDbHelper() {
    connection_.setCommandTimeout(0);
    connection_.setLoginPrompt(false);
    query_.setCommandTimeout(0);
  }
  ~TcpDbHelper() override { closeQuietly(); }

  bool ConnectMaster(const std::string& server, const std::string& login, const std::string& password) override {
    return guarded([&] {
      if (!reusable(server, login, password)) open(server, "master", login, password);
    });
  }

  bool RestoreDb(const std::string& database, const std::string& file, bool killSessions) override {
    return guarded([&] {
      switchTo("master");
      if (killSessions) killSessionsIn(database);
      query_.close();
      query_.setCommandTimeout(kLongCommandSeconds);
      query_.sql() = {" RESTORE DATABASE " + bracketed(database) + " from disk=" + quotedText(file) + " with replace",
                      "SELECT @@ERROR"};
      try {
        query_.open();
      } catch (const db::DatabaseError& e) {
        if (isInUse(e)) throw QuillError(kDatabaseInUseText);
        throw;
      }
      bool failed = query_.eof() || query_.value(0).toInt32() != 0;
      query_.close();
      if (failed) throw QuillError(kDatabaseInUseText);
    });
  }

  bool BackupDb(const std::string& database, const std::string& file) override {
    bool present = false;
    bool ran = guarded([&] {
      switchTo("master");
      connection_.setCommandTimeout(kLongCommandSeconds);
      run(" Backup DataBase " + bracketed(database) + " To Disk=" + quotedText(file) + " With Format ");
      std::error_code ec;
      present = std::filesystem::is_regular_file(file, ec);
    });
    return ran && present;
  }

  bool ExecuteIn(const std::string& database, const std::string& sqlText) override {
    return guarded([&] {
      switchTo(database);
      run(sqlText);
    });
  }

  void GetLastErrorText(std::string& text) override { text = lastError_; }

  // The end of a caller's sequence: a connection left in an account set
  // would keep that database in use (no drop, no restore) until the next
  // caller, so it goes; one in master stays for the next.
  void sequenceEnded() {
    if (connection_.connected() && !equalsNoCase(connection_.currentDatabase(), "master")) closeQuietly();
  }

 private:
  template <typename Body>
  bool guarded(Body body) {
    lastError_.clear();
    try {
      body();
      return true;
    } catch (const std::exception& e) {
      lastError_ = e.what();
      return false;
    }
  }

  void closeQuietly() {
    try {
      connection_.close();
    } catch (...) {
      // Closing a connection that is gone already changes nothing.
    }
  }

  // The connection a caller before left in master serves the next caller
  // with the same server, home, engine and credentials: a new one costs a login
  // (the server derives the password's hash again). Not one that a caller
  // left inside a transaction, nor one that is gone.
  bool reusable(const std::string& server, const std::string& login, const std::string& password) {
    if (!connection_.connected() || server != server_ || login != login_ || password != password_ ||
        folder_ != programFolder() || engine_ != readConfigKey(kKeyDBEngine) ||
        !equalsNoCase(connection_.currentDatabase(), "master"))
      return false;
    try {
      query_.close();
      query_.sql() = {"SELECT @@TRANCOUNT"};
      query_.open();
      bool clean = !query_.eof() && query_.value(0).toInt32() == 0;
      query_.close();
      return clean;
    } catch (const std::exception&) {
      return false;
    }
  }

  void open(const std::string& server, const std::string& database, const std::string& login,
            const std::string& password) {
    closeQuietly();
    try {
      folder_ = programFolder();
      engine_ = readConfigKey(kKeyDBEngine);
      connection_.setDriver(db::driverFor(engine_, programFolder(), readConfigKey(kKeyODBCDriver)));
      connection_.setProperty("Provider", "SQLOLEDB.1");
      connection_.setProperty("Data Source", server);
      connection_.setProperty("Initial Catalog", database);
      connection_.setProperty("Persist Security Info", "True");
      connection_.setProperty("User Id", login);
      connection_.setProperty("PASSWORD", password);
      connection_.setClientInfo(localHostName(), "quillfzs maintenance");
      connection_.open();
    } catch (const std::exception& e) {
      closeQuietly();
      throw QuillError(std::string(kConnectFailedText) + e.what());
    }
    server_ = server;
    database_ = database;
    login_ = login;
    password_ = password;
  }

  void switchTo(const std::string& database) {
    if (database != database_ || !connection_.connected()) open(server_, database, login_, password_);
  }

  void run(const std::string& sql) { connection_.execute(sql); }

  void killSessionsIn(const std::string& database) {
    query_.close();
    query_.setCommandTimeout(0);
    query_.sql() = {"sp_who"};
    query_.open();
    std::vector<std::string> spids;
    while (!query_.eof()) {
      if (equalsNoCase(trimBlanks(query_.fieldByName("dbname").toString()), database))
        spids.push_back(query_.fieldByName("spid").toString());
      query_.next();
    }
    query_.close();
    for (const std::string& spid : spids) {
      db::Query kill(&connection_);
      kill.sql() = {" kill " + spid};
      try {
        kill.execSQL();
      } catch (const std::exception&) {
        // The session has ended meanwhile or may not be killed: the restore
        // says whether the database is free.
      }
    }
  }

  db::Connection connection_;
  db::Query query_{&connection_};
  std::string lastError_;
  std::string server_;
  std::string database_;
  std::string login_;
  std::string password_;
  std::string folder_;  // the home and DBEngine when the connection was opened
  std::string engine_;
};

struct Shared {
  std::timed_mutex lock;
  TcpDbHelper tools;
};

Shared& shared() {
  static Shared instance;
  return instance;
}

}  // namespace

DbToolsLease::DbToolsLease(IcpDbTools* tools, std::unique_lock<std::timed_mutex> lock, std::function<void()> release)
    : tools_(tools), lock_(std::move(lock)), release_(std::move(release)) {}

DbToolsLease::DbToolsLease(DbToolsLease&& other) noexcept
    : tools_(std::exchange(other.tools_, nullptr)),
      lock_(std::move(other.lock_)),
      release_(std::move(other.release_)) {}

DbToolsLease& DbToolsLease::operator=(DbToolsLease&& other) noexcept {
  if (this != &other) {
    if (tools_ && release_) release_();
    tools_ = std::exchange(other.tools_, nullptr);
    lock_ = std::move(other.lock_);
    release_ = std::move(other.release_);
  }
  return *this;
}

DbToolsLease::~DbToolsLease() {
  if (tools_ && release_) release_();
}

DbToolsLease SharedDbTools(std::chrono::milliseconds wait) {
  Shared& s = shared();
  std::unique_lock<std::timed_mutex> lock(s.lock, std::defer_lock);
  if (!lock.try_lock_for(wait)) return {};
  return DbToolsLease(&s.tools, std::move(lock), [&s] { s.tools.sequenceEnded(); });
}

}  // namespace quill::maintenance
