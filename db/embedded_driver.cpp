/*
 * Adapts the embedded T-SQL engine to the driver interface. connect() checks that Data Source
 * names this machine, fetches the home's shared instance and opens a session on it with the
 * settings' login, start database, lock wait and idle limit. Each EmbeddedConnection owns that
 * session and holds the instance; its calls convert CallParams into engine parameters, pass the
 * engine's result stream through SinkAdapter to the caller's ResultReceiver, and turn each
 * SqlException into DatabaseError. USE and transaction statements go through runOwn, so errors
 * reported inside those batches are thrown.
 */
#include "db/embedded_driver.h"

#include <strings.h>

#include <optional>

#include "core/net_address.h"
#include "core/sql_name.h"
#include "db/embedded_instance.h"
#include "db/embedded_types.h"
#include "tsql/error.h"
#include "tsql/session.h"

namespace quill::db {
namespace {

DbMessage messageOf(const tsql::SqlError& e) {
  return DbMessage{e.number, e.severity, e.state, e.procedure, e.line, e.message};
}

// Being noreturn lets a catch block end with this call where a value is due, as connect() does.
[[noreturn]] void rethrow(const tsql::SqlException& e) { throw DatabaseError(messageOf(e.error())); }

bool sameText(const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }

class RowAdapter : public DriverRow {
 public:
  RowAdapter(const tsql::RowReader& row, const std::vector<FieldDef>& fields) : row_(row), fields_(fields) {}
  // The column indexes the current result set's field list, and the field's type picks the VARIANT
  // type the value is converted to.
  Variant value(size_t column) const override { return embedded::variantOf(row_, column, fields_[column].type); }

 private:
  const tsql::RowReader& row_;
  const std::vector<FieldDef>& fields_;
};

// The engine's result stream, passed on in the data layer's terms.
class SinkAdapter : public tsql::ResultSink {
 public:
  explicit SinkAdapter(ResultReceiver& receiver) : receiver_(receiver) {}

  void rowCount(int64_t count) override { receiver_.rowCount(count); }
  void beginResultSet(const std::vector<tsql::ResultColumn>& columns) override {
    // Cleared for each result set, so rows of a later set in the same batch convert by that set's
    // columns; the list outlives every row call that refers to it.
    fields_.clear();
    fields_.reserve(columns.size());
    for (const auto& c : columns) fields_.push_back(embedded::fieldDefOf(c));
    receiver_.beginResultSet(fields_);
  }
  void row(const tsql::RowReader& row) override { receiver_.row(RowAdapter(row, fields_)); }
  void endResultSet(int64_t) override { receiver_.endResultSet(); }
  void message(const tsql::SqlError& info) override { receiver_.message(messageOf(info)); }
  void error(const tsql::SqlError& error) override { receiver_.error(messageOf(error)); }

 private:
  ResultReceiver& receiver_;
  std::vector<FieldDef> fields_;
};

class EmbeddedConnection : public DriverConnection {
 public:
  EmbeddedConnection(std::shared_ptr<tsql::Instance> instance, std::unique_ptr<tsql::Session> session)
      : instance_(std::move(instance)), session_(std::move(session)) {}
  // The session is released before the instance it belongs to.
  ~EmbeddedConnection() override { session_.reset(); }  // before the instance

  void execute(std::string_view sql, ResultReceiver& receiver) override {
    SinkAdapter sink(receiver);
    try {
      session_->execute(sql, sink);
    } catch (const tsql::SqlException& e) {
      rethrow(e);
    }
  }

  void execute(std::string_view sql, const std::vector<CallParam>& params, ResultReceiver& receiver) override {
    std::vector<tsql::Parameter> vars;
    vars.reserve(params.size());
    for (const CallParam& p : params) {
      tsql::Parameter var;
      var.name = p.name;
      embedded::TypedValue typed = embedded::engineValueOf(p.value, p.type);
      var.type = typed.type;
      var.value = std::move(typed.value);
      vars.push_back(std::move(var));
    }
    SinkAdapter sink(receiver);
    try {
      session_->execute(sql, sink, vars);
    } catch (const tsql::SqlException& e) {
      rethrow(e);
    }
  }

  CallOutcome callProcedure(std::string_view name, const std::vector<CallParam>& params,
                            ResultReceiver& receiver) override {
    std::vector<tsql::Parameter> args;
    args.reserve(params.size());
    for (const CallParam& p : params) {
      // Return-value entries are never sent; the status comes back in the call result.
      if (p.direction == ParamDirection::pdReturnValue) continue;
      bool output = p.direction == ParamDirection::pdOutput || p.direction == ParamDirection::pdInputOutput;
      // An Empty input is left out entirely so the procedure's default applies; an output
      // parameter is always sent.
      if (p.value.isEmpty() && !output) continue;  // not supplied: the default applies
      tsql::Parameter arg;
      arg.name = p.name;
      // A pure output parameter carries no value; both output kinds go to the engine as
      // InputOutput.
      if (p.direction != ParamDirection::pdOutput) {
        embedded::TypedValue typed = embedded::engineValueOf(p.value, p.type);
        arg.type = typed.type;
        arg.value = std::move(typed.value);
      }
      arg.direction = output ? tsql::ParamDirection::InputOutput : tsql::ParamDirection::Input;
      args.push_back(std::move(arg));
    }
    SinkAdapter sink(receiver);
    tsql::CallResult result;
    try {
      result = session_->callProcedure(name, args, sink);
    } catch (const tsql::SqlException& e) {
      rethrow(e);
    }
    CallOutcome outcome;
    outcome.returnStatus = result.returnStatus;
    for (const tsql::Parameter& out : result.outputs) {
      FieldType type = embedded::fieldTypeOf(out.type);
      for (const CallParam& p : params)
        if (sameText(p.name, out.name)) type = p.type;
      outcome.outputs.emplace_back(out.name, embedded::variantOf(out.value, type));
    }
    return outcome;
  }

  std::vector<ParamDesc> describeProcedure(std::string_view name) override {
    std::vector<ParamDesc> out;
    try {
      for (const tsql::ParameterInfo& info : session_->describeProcedure(name))
        out.push_back(embedded::paramDescOf(info));
    } catch (const tsql::SqlException& e) {
      rethrow(e);
    }
    return out;
  }

  void useDatabase(const std::string& name) override {
    // The name goes through bracketed() before joining the USE text; runOwn turns a failure
    // reported by the batch into a thrown error.
    runOwn("USE " + bracketed(name));
  }

  std::string currentDatabase() const override { return session_->currentDatabase(); }

  void beginTransaction() override { runOwn("BEGIN TRANSACTION"); }
  void commitTransaction() override { runOwn("COMMIT TRANSACTION"); }
  void rollbackTransaction() override { runOwn("ROLLBACK TRANSACTION"); }

  void cancel() override { session_->cancel(); }

 private:
  // A batch reports its errors to the receiver and returns normally, so this catcher keeps the
  // first one and throws it as DatabaseError; later errors are dropped.
  void runOwn(std::string_view sql) {
    ErrorCatcher catcher;
    execute(sql, catcher);
    catcher.throwIfFailed();
  }

  std::shared_ptr<tsql::Instance> instance_;
  std::unique_ptr<tsql::Session> session_;
};

}  // namespace

bool EmbeddedDriver::namesThisMachine(const std::string& dataSource) {
  // The empty name is in the list, so an unset Data Source names the embedded instance.
  for (const char* local : {"", ".", "(local)", "127.0.0.1", "localhost"})
    if (sameText(dataSource, local)) return true;
  std::string host = localHostName();
  // An empty host name matches nothing, so only the fixed names are left.
  return !host.empty() && sameText(dataSource, host);
}

std::unique_ptr<DriverConnection> EmbeddedDriver::connect(const ConnectSettings& settings) {
  // A name of another machine fails before the instance is opened.
  if (!namesThisMachine(settings.dataSource)) throw DatabaseError({17, 16, 1, {}, 0, kNoServerText});
  auto instance = embeddedInstance(home_);
  tsql::Credentials credentials;
  // Integrated security drops the login and password and lets the engine use the server process's
  // identity.
  credentials.login = settings.integrated ? std::string() : settings.login;
  credentials.password = settings.integrated ? std::string() : settings.password;
  credentials.integrated = settings.integrated;
  credentials.hostName = settings.hostName;
  credentials.programName = settings.programName;
  try {
    // No database in the settings starts the session in master.
    auto session = instance->connect(credentials, settings.database.empty() ? "master" : settings.database);
    // The engine takes milliseconds, so 5 seconds becomes 5000; widening first keeps large values
    // from overflowing int. Zero or less leaves the engine's default wait.
    if (settings.lockWaitSeconds > 0) session->setLockWait(int64_t{settings.lockWaitSeconds} * 1000);
    // Always passed, so 0 reaches the engine and no idle limit applies.
    session->setIdleTransactionLimit(settings.idleTransactionSeconds);
    return std::make_unique<EmbeddedConnection>(std::move(instance), std::move(session));
  } catch (const tsql::SqlException& e) {
    rethrow(e);
  }
}

}  // namespace quill::db
