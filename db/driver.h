#pragma once
// The driver interface under the data-access components: what a database
// engine must offer so that Connection, Query, StoredProc and Command work
// on it. The embedded T-SQL engine is the first driver; SQL Server through
// ODBC is meant to be the second, behind the same interface.
//
// A driver turns its engine's types into field definitions (db/field.h) and
// its values into VARIANTs of each field's type (db/data_set.h; decimals as
// exact Decimal, money as CY), so that the components above never see the
// engine's own types.
//
// Errors: a failure of a call as a whole (login refused, connection lost,
// procedure missing in a describe) is thrown as DatabaseError; errors that a
// batch reports while it runs go to ResultReceiver::error in order with the
// other results, and the call returns normally.
//
// Threads: a DriverConnection is used by one thread at a time; cancel() may
// be called from any thread. A Driver may be shared by every thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/variant.h"
#include "db/error.h"
#include "db/field.h"

namespace quill::db {

struct ConnectSettings {
  std::string dataSource;  // the server
  std::string database;    // where the session starts; empty: master (SQL Server: the login's default)
  std::string login;
  std::string password;
  bool integrated = false;  // the server process's own identity
  std::string hostName;     // the client machine, as the database lists it
  std::string programName;
  // A lock wait ends after this many seconds with the engine's lock time-out
  // error (1222); 0 waits as the engine does by default.
  int lockWaitSeconds = 0;
  // A transaction left idle longer than this is rolled back by the engine;
  // 0 never.
  int idleTransactionSeconds = 0;
  // How long opening may take (0: the driver's default), and the network
  // packet size (0: the driver's default).
  int connectTimeoutSeconds = 0;
  int packetSize = 0;
};

// One row of a result set; valid only during ResultReceiver::row().
class DriverRow {
 public:
  virtual ~DriverRow() = default;
  // The value of a column in its field's VARIANT type; Null for NULL.
  virtual Variant value(size_t column) const = 0;
};

// The results of one call, in the order the engine produces them.
class ResultReceiver {
 public:
  virtual ~ResultReceiver() = default;
  // "(N rows affected)".
  virtual void rowCount(int64_t count) { (void)count; }
  virtual void beginResultSet(const std::vector<FieldDef>& fields) { (void)fields; }
  virtual void row(const DriverRow& row) { (void)row; }
  virtual void endResultSet() {}
  // PRINT and other informational messages.
  virtual void message(const DbMessage& info) { (void)info; }
  virtual void error(const DbMessage& error) { (void)error; }
};

// Keeps the first error of a statement a driver runs for itself, to throw
// it once the statement is done.
class ErrorCatcher : public ResultReceiver {
 public:
  void error(const DbMessage& e) override {
    if (!first_) first_ = e;
  }
  void throwIfFailed() const {
    if (first_) throw DatabaseError(*first_);
  }

 private:
  std::optional<DbMessage> first_;
};

// A procedure parameter as a parameter refresh reports it; the first one of
// a procedure is always @RETURN_VALUE (ftInteger, pdReturnValue).
struct ParamDesc {
  std::string name;
  FieldType type = FieldType::ftUnknown;
  int size = 0;
  int precision = 0;
  int scale = 0;
  ParamDirection direction = ParamDirection::pdInput;
  bool hasDefault = false;
};

// A parameter handed to a procedure call. An Empty value is not supplied
// (the procedure's default applies); Null is NULL. Return-value entries
// are skipped.
struct CallParam {
  std::string name;
  FieldType type = FieldType::ftUnknown;
  int size = 0;
  int precision = 0;
  int scale = 0;
  ParamDirection direction = ParamDirection::pdInput;
  Variant value;
};

struct CallOutcome {
  int returnStatus = 0;
  // Values of the output parameters by name, each in the VARIANT type of
  // the type it was passed with.
  std::vector<std::pair<std::string, Variant>> outputs;
};

class DriverConnection {
 public:
  virtual ~DriverConnection() = default;

  // Runs a batch (UTF-8).
  virtual void execute(std::string_view sql, ResultReceiver& receiver) = 0;
  // Runs a batch in which each parameter is a variable of its type
  // (@name) holding its value: values are bound, never part of the text.
  // Directions and Empty values are not looked at (Empty is NULL).
  virtual void execute(std::string_view sql, const std::vector<CallParam>& params, ResultReceiver& receiver) = 0;
  // Calls a procedure by name ("name;1" accepted).
  virtual CallOutcome callProcedure(std::string_view name, const std::vector<CallParam>& params,
                                    ResultReceiver& receiver) = 0;
  virtual std::vector<ParamDesc> describeProcedure(std::string_view name) = 0;

  // Makes `name` the current database; throws DatabaseError when it cannot.
  virtual void useDatabase(const std::string& name) = 0;
  virtual std::string currentDatabase() const = 0;

  // Throw DatabaseError with the engine's message on failure.
  virtual void beginTransaction() = 0;
  virtual void commitTransaction() = 0;
  virtual void rollbackTransaction() = 0;

  // Interrupts what runs now; the running call reports an error. Any thread.
  virtual void cancel() = 0;
};

class Driver {
 public:
  virtual ~Driver() = default;
  // Opens a connection; throws DatabaseError with the engine's message
  // (an unknown server, a refused login, a missing database).
  virtual std::unique_ptr<DriverConnection> connect(const ConnectSettings& settings) = 0;
};

// The driver that a DBEngine setting names: "embedded" (or empty, the
// default) gives the embedded engine on <serverHome>/Data; "sqlserver" gives
// SQL Server through ODBC with the driver that odbcDriver (the ODBCDriver
// setting) names, FreeTDS's when empty (db/odbc/connect_text.h). Any other
// name throws QuillError naming the setting.
std::shared_ptr<Driver> driverFor(const std::string& engine, const std::string& serverHome,
                                  const std::string& odbcDriver = {});

}  // namespace quill::db
