#pragma once
// A session of the embedded instance: one login connected to one current
// database, as one SQL Server connection. Runs batches and procedures and
// streams their results to a ResultSink.
//
// Threads: a Session is used by one thread at a time (any thread); many
// sessions run on many threads at once. cancel() and kill are the only calls
// allowed from another thread. A Session must not outlive its Instance.
//
// Errors inside a batch are reported to the sink, in order with the other
// results, and the batch goes on as SQL Server's would; a killed session
// throws SqlException (its text contains "DBNETLIB") from every later call.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tsql/result.h"
#include "tsql/types.h"
#include "tsql/value.h"

namespace quill::tsql {

enum class ParamDirection : uint8_t { Input = 1, Output = 2, InputOutput = 3, ReturnValue = 4 };

// A typed parameter of a batch or procedure call (name with its '@').
struct Parameter {
  std::string name;
  TypeInfo type;
  Value value;
  ParamDirection direction = ParamDirection::Input;
};

// A procedure's parameter as a parameter refresh reports it; the first
// entry is always @RETURN_VALUE (int, ReturnValue).
struct ParameterInfo {
  std::string name;
  TypeInfo type;
  ParamDirection direction = ParamDirection::Input;
  bool hasDefault = false;
};

struct BatchResult {
  std::optional<int> returnStatus;  // where the batch was a procedure call
  int errors = 0;                   // errors reported to the sink
  // The parameters' values when the batch ended, in the order given (what
  // the batch assigned to its OUTPUT parameters).
  std::vector<Value> parameters;
};

struct CallResult {
  int returnStatus = 0;
  std::vector<Parameter> outputs;  // OUTPUT parameters, in declared order
  int errors = 0;
};

class Instance;
class SessionImpl;
struct Module;

// A batch parsed (and, where its objects exist, translated) once and run
// many times by the session that prepared it.
class PreparedBatch {
 public:
  ~PreparedBatch();

 private:
  friend class Session;
  friend class SessionImpl;
  std::shared_ptr<Module> module_;
  std::vector<Parameter> params_;
  const void* owner_ = nullptr;
};

class Session {
 public:
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Runs a batch (UTF-8); params are visible as declared variables.
  BatchResult execute(std::string_view batch, ResultSink& sink, const std::vector<Parameter>& params = {});
  // Parses and translates a batch whose parameters are declared by params
  // (their values are ignored). Throws SqlException for a syntax error.
  std::shared_ptr<PreparedBatch> prepare(std::string_view batch, const std::vector<Parameter>& params = {});
  // Runs a prepared batch with parameter values in the prepared order.
  BatchResult execute(const PreparedBatch& batch, ResultSink& sink, const std::vector<Parameter>& params = {});
  // The columns of the first result set a prepared batch returns, when the
  // first statement that returns rows is a SELECT translated at prepare
  // time; empty otherwise (the statement's objects did not exist yet, or
  // the batch begins with something else that returns rows).
  std::vector<ResultColumn> describeResult(const PreparedBatch& batch);
  // Calls a procedure by name ("name;1" accepted) with named parameters;
  // Output/InputOutput parameters come back in CallResult::outputs.
  CallResult callProcedure(std::string_view name, const std::vector<Parameter>& params, ResultSink& sink);
  // Throws SqlException 2812 for a missing procedure.
  std::vector<ParameterInfo> describeProcedure(std::string_view name);

  // Interrupts the running statement; the batch reports an error. Any thread.
  void cancel();

  // Transaction control outside a batch, as drivers send it for manual
  // commit: BEGIN TRANSACTION, COMMIT, ROLLBACK (to the savepoint when one is
  // named) and SAVE TRANSACTION. Errors (3902, 3903, 6401, 628) are thrown.
  void beginTransaction(std::string_view name = {});
  void commitTransaction();
  void rollbackTransaction(std::string_view savepoint = {});
  void saveTransaction(std::string_view name);
  // What a pooled connection's next user must not inherit (a driver's
  // connection reset): the transaction unless `keepTransaction`, the SET
  // options, #tables, GLOBAL cursors, @@ERROR, @@ROWCOUNT and @@IDENTITY;
  // the current database goes back to `database` (unless a kept
  // transaction binds the session to its own).
  void resetForReuse(const std::string& database, bool keepTransaction);
  // @@TRANCOUNT, and whether the last transaction that ended was rolled back.
  int transactionCount() const;
  bool lastTransactionRolledBack() const;
  // SET NO_BROWSETABLE ON: the client asks for the base table, base column
  // and key flag of each result column (browse-mode metadata).
  bool browseMode() const;

  // Lock waits of this session end after `milliseconds` with 1222 ("Lock
  // request time out period exceeded."); a batch's SET LOCK_TIMEOUT takes
  // precedence. -1, the default, waits without limit as SQL Server does.
  void setLockWait(int64_t milliseconds);
  // A transaction this session leaves open and idle (no call running) for
  // longer than `seconds` is rolled back by the instance, which reports it
  // through InstanceOptions::notice; the session's next call then fails
  // with error 40549 before it runs anything. 0, the default: never.
  void setIdleTransactionLimit(int seconds);

  int spid() const;
  std::string currentDatabase() const;
  std::string login() const;

 private:
  friend class Instance;
  explicit Session(std::unique_ptr<SessionImpl> impl);
  std::unique_ptr<SessionImpl> impl_;
};

}  // namespace quill::tsql
