#pragma once
// A session inside: the public calls of Session (session.h) over the
// session's parts, the SessionState they share, the interpreter, the DDL and
// administration runners (whose procedure cache lives in the state), and
// what the engine's SQL functions ask of the session (FunctionHost).
// Internal to tsql/.

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tsql/functions/sqlite_functions.h"
#include "tsql/run/admin_runner.h"
#include "tsql/run/ddl_runner.h"
#include "tsql/run/interpreter.h"
#include "tsql/run/session_state.h"
#include "tsql/session.h"

namespace quill::tsql {

class SessionImpl : public FunctionHost {
 public:
  SessionImpl(InstanceImpl& instance, Credentials credentials);
  ~SessionImpl() override;

  SessionState& state() { return state_; }
  Interpreter& interpreter() { return interp_; }

  void connect(const std::string& database);  // server roles, then USE
  BatchResult execute(std::string_view batch, ResultSink& sink, const std::vector<Parameter>& params);
  std::shared_ptr<PreparedBatch> prepare(std::string_view batch, const std::vector<Parameter>& params);
  BatchResult executePrepared(const PreparedBatch& batch, ResultSink& sink, const std::vector<Parameter>& params);
  std::vector<ResultColumn> describeResult(const PreparedBatch& batch);
  CallResult callProcedure(std::string_view name, const std::vector<Parameter>& params, ResultSink& sink);
  std::vector<ParameterInfo> describeProcedure(std::string_view name);
  void runTransactionRequest(StmtKind kind, std::string_view name);
  void resetForReuse(const std::string& database, bool keepTransaction);  // session_reset.cpp
  void setLockWait(int64_t milliseconds);
  void setIdleTransactionLimit(int seconds);

  // Any thread.
  void cancel();
  void kill();  // KILL from another session
  bool busy() const { return busy_.load(); }
  // The watcher's turn: rolls back this session's transaction when it has
  // been idle past the limit; the text for the operator when it did.
  std::optional<std::string> rollBackIfIdle(std::chrono::steady_clock::time_point now);

  // FunctionHost
  void raise(const SqlError& error) override;
  int64_t nextIdentity(int64_t tableId, const std::string& sqlTable, const std::string& column, int64_t start,
                       int64_t step) override;
  std::optional<int64_t> currentIdentity(const std::string& table) override;
  std::optional<int64_t> objectId(const std::string& name, const std::string& type) override;
  std::optional<std::string> objectName(int64_t id) override;
  Value info(const std::string& what, const Value& a, const Value& b) override;
  Value callUserFunction(const std::string& name, int argc, sqlite3_value** argv) override {
    return interp_.callUserFunction(name, argc, argv);
  }

 private:
  BatchResult runBatch(const Module& module, ResultSink& sink, const std::vector<Parameter>& params);
  // After a KILL: the session's transaction is rolled back and its files
  // closed. Called with execMutex_ held.
  void releaseAfterKill();
  // OBJECTPROPERTY(id, property): 1 or 0, NULL for an unknown object or
  // property (object_property.cpp).
  Value objectProperty(const Value& id, const Value& property);
  // A killed session fails every call as a lost connection would.
  void failIfKilled();
  // The start of a batch or call (execMutex_ held): false when it must not
  // run because its transaction was rolled back while idle (the error is
  // given to sink, once).
  bool startCall(ResultSink& sink);
  // The end of one: the session is idle again.
  void endCall();

  SessionState state_;
  Interpreter interp_;
  DdlRunner ddl_;
  AdminRunner admin_;

  std::mutex execMutex_;  // held while a batch or call runs
  std::atomic<bool> busy_{false};
  std::atomic<int> idleLimitSeconds_{0};
  std::chrono::steady_clock::time_point idleSince_;  // end of the last call; under execMutex_
  bool idleRolledBack_ = false;  // under execMutex_: the next call fails with 40549
};

}  // namespace quill::tsql
