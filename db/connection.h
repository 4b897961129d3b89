#pragma once
// An ADO-like database connection: connection properties by their ADO names,
// the default database, open/close, transactions, the command time-out, the
// connection text as the driver reports it, and the execute-complete event.
//
// Properties ("Provider", "Data Source", "Initial Catalog", "User Id",
// "PASSWORD", "Persist Security Info", "Integrated Security", ...) are kept
// by name without regard to letter case, as set; open() reads them:
//   Provider: SQLOLEDB or SQLOLEDB.1 (any case) or unset; others fail.
//   Integrated Security "SSPI" (or true/yes) logs in as the server process;
//   else User Id and PASSWORD.
//   Initial Catalog: where the session starts (master when unset).
// After the session has opened, a non-empty default database is made
// current, as ADO applies DefaultDatabase after opening; setting it on an
// open connection moves the session at once.
//
// Every round trip that data sets and commands make on the connection runs
// through run(): the command time-out, then the execute-complete event with
// the error of that execution (or none), then the error is thrown to the
// caller. A handler may close and reopen the connection.
//
// Closing the connection closes every data set and command attached to it;
// they keep their settings and can be opened again once it is open.
// Nothing opens the connection implicitly.
//
// A connection and its components belong to one thread (the server
// object's); only the command time-out's cancel comes from another.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/driver.h"
#include "db/error.h"

namespace quill::db {

// What is attached to a connection and must close with it.
class ConnectionClient {
 public:
  virtual ~ConnectionClient() = default;
  virtual void connectionClosing() = 0;
  // The connection goes away; the client must forget it.
  virtual void connectionDestroyed() = 0;
};

class Connection {
 public:
  // The error of the execution that just ended, or null.
  using ExecuteCompleteHandler = std::function<void(const DatabaseError* error)>;

  Connection() = default;
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // --- Settings.
  void setProperty(std::string_view name, std::string value);
  // Empty when unset.
  std::string property(std::string_view name) const;
  bool hasProperty(std::string_view name) const;
  // On an open connection a non-empty name is made the session's current
  // database first (a round trip through run()); when that fails the error
  // is thrown and the recorded name stays as it was.
  void setDefaultDatabase(std::string name);
  const std::string& defaultDatabase() const { return defaultDatabase_; }
  // The database the session is in while open; empty while closed.
  std::string currentDatabase() const;
  // Seconds; 0 is no time-out. Applies to Execute on the connection itself.
  void setCommandTimeout(int seconds) { commandTimeout_ = seconds; }
  int commandTimeout() const { return commandTimeout_; }
  void setConnectionTimeout(int seconds) { connectionTimeout_ = seconds; }
  int connectionTimeout() const { return connectionTimeout_; }
  // Passed to the session at open() (db/driver.h ConnectSettings): how long
  // a lock wait lasts, and how long a transaction may stay idle.
  void setLockWait(int seconds) { lockWaitSeconds_ = seconds; }
  void setIdleTransactionTimeout(int seconds) { idleTransactionSeconds_ = seconds; }
  void setLoginPrompt(bool prompt) { loginPrompt_ = prompt; }
  bool loginPrompt() const { return loginPrompt_; }
  // The driver that open() uses (db/driver.h driverFor).
  void setDriver(std::shared_ptr<Driver> driver) { driver_ = std::move(driver); }
  // The client machine and program that the database lists for the session.
  void setClientInfo(std::string hostName, std::string programName);
  void setOnExecuteComplete(ExecuteCompleteHandler handler) { onExecuteComplete_ = std::move(handler); }

  // --- State. open() throws DatabaseError with the database's message
  // (QuillError for settings that name no provider or driver); the
  // connection stays closed then.
  void open();
  void close();
  bool connected() const { return session_ != nullptr; }

  // --- Transactions: not nested; a second begin, or a commit or rollback
  // without one, fails (kNestedTransactionText, kNoTransactionText).
  void beginTrans();
  void commitTrans();
  void rollbackTrans();
  bool inTransaction() const { return inTransaction_; }

  // Runs a statement on the connection; rows affected (-1 when unknown).
  int64_t execute(std::string_view sql) { return execute(sql, commandTimeout_); }
  // As execute(sql), under a time-out of the caller's (a Command's own).
  int64_t execute(std::string_view sql, int timeoutSeconds);

  // "Provider=SQLOLEDB.1;Persist Security Info=True;User ID=sa;Initial
  // Catalog=demo;Data Source=127.0.0.1": the settings in ADO's order, the
  // catalog being the current database while open. The password is never
  // part of it: the text may reach places other users can read.
  std::string connectionString() const;

  // --- For components. run() executes `body` on the open connection under
  // a time-out of `timeoutSeconds`, fires the execute-complete event and
  // rethrows the body's DatabaseError (kObjectClosedText when closed). A
  // QuillError of the layer itself passes without an event.
  void run(int timeoutSeconds, const std::function<void(DriverConnection&)>& body);
  void attach(ConnectionClient* client);
  void detach(ConnectionClient* client);

 private:
  DriverConnection& requireOpen();
  ConnectSettings settingsFromProperties() const;

  std::vector<std::pair<std::string, std::string>> properties_;
  std::string defaultDatabase_;
  int commandTimeout_ = 30;
  int connectionTimeout_ = 15;
  int lockWaitSeconds_ = 0;
  int idleTransactionSeconds_ = 0;
  bool loginPrompt_ = true;
  std::string hostName_;
  std::string programName_;
  std::shared_ptr<Driver> driver_;
  ExecuteCompleteHandler onExecuteComplete_;
  std::unique_ptr<DriverConnection> session_;
  bool inTransaction_ = false;
  std::vector<ConnectionClient*> clients_;
};

}  // namespace quill::db
