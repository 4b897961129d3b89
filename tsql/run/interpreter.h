#pragma once
// The interpreter: runs the statements of a parsed batch or procedure in a
// Frame with T-SQL's control flow and error behaviour (a failed statement
// sets @@ERROR and the batch goes on), translates and prepares each
// statement once (statement_plan.h), calls procedures and dynamic SQL, and
// hands DDL and administration to their runners. Works over the session's
// SessionState; one thread at a time. Internal to tsql/.

#include <sqlite3.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tsql/parse/ast.h"
#include "tsql/run/frame.h"
#include "tsql/run/session_state.h"
#include "tsql/run/statement_plan.h"
#include "tsql/translate/translator.h"

namespace quill::tsql {

class AdminRunner;
class DdlRunner;
struct Cursor;
struct CursorStmt;
struct DeclareCursorStmt;
struct MergeStmt;
struct SessionCursors;
struct CreateTriggerStmt;
struct TableTriggers;
struct TriggerDef;
struct TriggerStateStmt;

class Interpreter {
 public:
  Interpreter(SessionState& state, DdlRunner& ddl, AdminRunner& admin) : state_(state), ddl_(ddl), admin_(admin) {}
  Interpreter(const Interpreter&) = delete;
  Interpreter& operator=(const Interpreter&) = delete;

  // Runs a batch or procedure body in f; table variables go at its end.
  void runModule(const Module& m, Frame& f);
  // Translates what can be translated before the batch runs (prepared
  // batches); a statement whose objects do not exist yet is translated
  // when it runs.
  void translateAhead(const std::vector<StmtPtr>& body, Frame& f);
  // Runs a procedure; the module is held for as long as it runs.
  // outputValues receives every parameter's final value when it has OUTPUT
  // parameters.
  int invokeProcedure(std::shared_ptr<Module> module, const std::vector<CallArg>& args, Frame& caller,
                      std::vector<Value>* outputValues, ResultSink& sink);
  Flow runTransaction(const TranStmt& s, Frame& f);

  // For the runners: translation, plans and evaluation in the current frame.
  Translator translator(Frame& f);
  StatementPlan& planFor(const Stmt& s);
  PreparedSql& prepare(StatementPlan& plan, size_t index, SqlText text);
  Value evaluate(const Expr& e, const TypeInfo& to, StatementPlan& plan, size_t part, Frame& f);
  std::string evaluateText(const Expr& e, StatementPlan& plan, size_t part, Frame& f);
  int stepDml(PreparedSql& p, Frame& f, bool writes);
  // A statement with OUTPUT (output_rows.cpp).
  int stepOutput(PreparedSql& p, Frame& f, const Stmt& s, const OutputClause& out);
  // OUTPUT ... INTO: the rows into their table, by an INSERT the plan keeps.
  void writeOutputInto(StatementPlan& plan, const OutputClause& out, const std::vector<ResultColumn>& columns,
                       const std::vector<std::vector<Value>>& rows, Frame& f);
  void reportError(SqlError e, const Stmt& s, Frame& f);

 private:
  Flow run(const Stmt& s, Frame& f);
  void runStatements(const std::vector<StmtPtr>& body, Frame& f);
  Flow runList(const std::vector<StmtPtr>& body, Frame& f);
  Flow dispatch(const Stmt& s, Frame& f);

  bool tempsUnchanged(const StatementPlan& plan);
  bool tempsUnchanged(const std::vector<TempDependency>& temps);
  // Shared translations of statement shapes (shared_plans.cpp): a new plan
  // takes the parts its shape has; a shareable part made for it is kept.
  void shareShape(const Stmt& s, StatementPlan& plan);
  void keepShared(StatementPlan& plan, size_t index, const std::shared_ptr<PreparedSql>& part);
  void bindParams(PreparedSql& p, const Frame& f);
  Value systemValue(SystemValue v) const;
  bool condition(const Expr& e, StatementPlan& plan, size_t part, Frame& f);
  Value readColumn(sqlite3_stmt* stmt, int i, const TypeInfo& t);
  void assign(Frame& f, int slot, const Value& v, const TypeInfo& from);
  void streamResult(PreparedSql& p, Frame& f);

  Flow runDeclare(const DeclareStmt& s, Frame& f);
  Flow runSetVariable(const SetVariableStmt& s, Frame& f);
  Flow runSetOption(const SetOptionStmt& s, Frame& f);
  Flow runSelect(const SelectStmt& s, Frame& f);
  Flow runInsert(const InsertStmt& s, Frame& f);
  Flow runUpdate(const UpdateStmt& s, Frame& f);
  Flow runDelete(const DeleteStmt& s, Frame& f);
  Flow runMerge(const MergeStmt& s, Frame& f);  // merge_rows.cpp
  Flow runIf(const IfStmt& s, Frame& f);
  Flow runWhile(const WhileStmt& s, Frame& f);
  Flow runReturn(const ReturnStmt& s, Frame& f);
  Flow runRaiseError(const RaiseErrorStmt& s, Frame& f);
  Flow runPrint(const PrintStmt& s, Frame& f);
  Flow runTry(const TryStmt& s, Frame& f);

  // Procedures and dynamic SQL (procedures.cpp).
  Flow runExec(const ExecStmt& s, Frame& f);
  Flow runExecString(const ExecStringStmt& s, Frame& f);
  Flow runInsertExec(const InsertStmt& s, Frame& f);
  std::vector<CallArg> evaluateArgs(const ExecStmt& s, Frame& f);
  void bindArguments(const Module& m, const std::vector<CallArg>& args, Frame& f,
                     std::vector<std::pair<size_t, int>>& outputs);
  void dropTempTables(Frame& f) noexcept;
  int finishProcedure(const Module& m, Frame& f, Frame& caller, const std::vector<std::pair<size_t, int>>& outputs,
                      std::vector<Value>* outputValues, ResultSink& sink, int startCount);
  bool runSystemProcedure(const std::string& name, const std::vector<CallArg>& args, Frame& f, int& status);
  // sp_sproc_columns (sproc_columns.cpp).
  void runSprocColumns(const std::vector<CallArg>& args, Frame& f);
  // sp_pkeys (primary_keys.cpp).
  void runPrimaryKeys(const std::vector<CallArg>& args, Frame& f);
  void runDynamic(const std::string& text, const std::vector<ProcParam>& params, const std::vector<CallArg>& args,
                  Frame& caller);

  // Cursors (cursor_statements.cpp).
  Flow runDeclareCursor(const DeclareCursorStmt& s, Frame& f);
  Flow runCursorStmt(const CursorStmt& s, Frame& f);
  void openCursor(Cursor& c);
  void fetchCursor(const CursorStmt& s, Cursor& c, Frame& f);
  std::shared_ptr<Cursor> findCursor(const CursorRef& ref, Frame& f, bool unbind);
  void clearCursorVariable(Frame& f, int slot);
  // A CURSOR VARYING OUTPUT parameter: the callee's cursor becomes the caller's (cursor_parameters.cpp).
  void passCursor(Frame& from, int fromSlot, Frame& to, int toSlot);
  // WHERE CURRENT OF: puts the cursor's row id where the statement reads it.
  void positionCurrentOf(const CursorRef& ref, int slot, const ObjectName& target, Frame& f);
  SessionCursors& sessionCursors();

 public:
  // Triggers (triggers.cpp).
  Flow runCreateTrigger(const CreateTriggerStmt& s, Frame& f);
  Flow runTriggerState(const TriggerStateStmt& s, Frame& f);
  // What the SQL of a trigger asks: "trigger_level", "instead_of" (table
  // id), "update" (column), "columns_updated".
  Value triggerFact(const std::string& what, const Value& a) const;

 private:
  struct TriggerCache;
  TriggerCache& triggerCache();
  // The triggers of a statement's target (null without any), kept by its plan.
  const TableTriggers* triggersOf(StatementPlan& plan, const ObjectName& target,
                                  const std::vector<TableRefPtr>* from = nullptr);
  std::shared_ptr<TableTriggers> loadTriggers(const TableMeta& t);
  void ensureCapture(const TableTriggers& tt);
  void dropCapture(int64_t tableId);
  bool insteadOfRunning(int64_t tableId) const;
  // Runs `step` (the statement's write) with the table's triggers for
  // `event`; returns the statement's row count.
  int writeWithTriggers(const TableTriggers& tt, uint8_t event, const std::vector<std::string>* setColumns, Frame& f,
                        const std::function<int()>& step);
  void fireTrigger(const TableTriggers& tt, const TriggerDef& d, uint8_t event,
                   const std::vector<std::string>* setColumns, int rows, Frame& f);
  std::shared_ptr<TriggerCache> triggerCache_;

 public:
  // A scalar user function called from SQL (user_functions.cpp).
  Value callUserFunction(const std::string& name, int argc, sqlite3_value** argv);
  // A connection reset: the session's GLOBAL cursors go.
  void dropSessionCursors() { cursors_.reset(); }

 private:
  std::shared_ptr<Module> loadFunction(const std::string& name, bool& fresh);

  SessionState& state_;
  DdlRunner& ddl_;
  AdminRunner& admin_;
  Frame* currentFrame_ = nullptr;  // SCOPE_IDENTITY() reads it
  std::vector<TempDependency> translatedTemps_;  // of the translation under way
  std::string gotoLabel_;  // the target of the GOTO being taken
  int tryDepth_ = 0;       // TRY blocks the running statement is inside
  std::shared_ptr<SessionCursors> cursors_;  // GLOBAL cursors; made on first use
  struct FunctionCache;
  std::shared_ptr<FunctionCache> functions_;  // parsed user functions; made on first use
};

}  // namespace quill::tsql
