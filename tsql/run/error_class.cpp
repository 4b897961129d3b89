// Error classes and the transaction's fate (see error_class.h).

#include "tsql/run/error_class.h"

#include "tsql/run/session_state.h"

namespace quill::tsql {

namespace {

// The errors that end the batch and roll back the transaction even with
// XACT_ABORT OFF.
bool abortsBatch(int number) {
  switch (number) {
    case 217:   // procedure nesting past 32
    case 241:   // character string to date
    case 245:   // conversion of a value
    case 293:   // character string to money
    case 4712:  // TRUNCATE of a table a foreign key references
    case 8106:  // IDENTITY_INSERT on a table without identity
    case 8107:  // IDENTITY_INSERT already on for another table
    case 8114:  // conversion between types
    case 8169:  // character string to uniqueidentifier
      return true;
    default:
      return false;
  }
}

bool writes(const Stmt& s) {
  switch (s.kind) {
    case StmtKind::Insert:
    case StmtKind::Update:
    case StmtKind::Delete:
    case StmtKind::Truncate:
    case StmtKind::CreateTable:
    case StmtKind::AlterTable:
    case StmtKind::DropObjects:
    case StmtKind::CreateProcedure:
    case StmtKind::CreateView:
    case StmtKind::CreateIndex:
    case StmtKind::DropIndex:
    case StmtKind::CommitTran:
    case StmtKind::SaveTran:
      return true;
    case StmtKind::Select: {
      const Query* q = static_cast<const SelectStmt&>(s).query.get();
      return q && q->kind == Query::Kind::Select && !q->into.empty();
    }
    default:
      return false;
  }
}

bool readsTable(const Stmt& s) {
  if (s.kind != StmtKind::Select) return false;
  const Query* q = static_cast<const SelectStmt&>(s).query.get();
  while (q && q->kind != Query::Kind::Select) q = q->left.get();
  return q && !q->from.empty();
}

}  // namespace

bool endsBatch(const SessionState& state, const SqlError& e) {
  return e.severity > 10 && (state.xactAbort || abortsBatch(e.number));
}

void rollBackTransaction(SessionState& state) {
  if (state.tranCount == 0 && sqlite3_get_autocommit(state.conn->db)) return;
  if (!sqlite3_get_autocommit(state.conn->db)) state.endWrite(false);
  state.tranCount = 0;
  state.transactionEnded(true);
}

void beforeStatement(SessionState& state, const Stmt& s) {
  if (state.doomed_ && state.tranCount > 0 && writes(s)) throw errors::raise(3930);
  if (!state.implicitTransactions || state.tranCount > 0) return;
  // COMMIT and SAVE TRANSACTION find no transaction (3902, 628).
  bool opens = s.kind == StmtKind::BeginTran || readsTable(s) ||
               (writes(s) && s.kind != StmtKind::CommitTran && s.kind != StmtKind::SaveTran);
  if (!opens) return;
  if (sqlite3_get_autocommit(state.conn->db)) state.beginWrite();
  state.tranCount = 1;
}

bool endOfBatch(SessionState& state, ResultSink& sink) {
  if (!state.doomed_ || state.tranCount == 0) return false;
  rollBackTransaction(state);
  SqlException e = errors::raise(3998);
  e.error().line = 1;  // SQL Server names the batch's first line, not a statement's
  sink.error(e.error());
  state.lastError = 3998;
  return true;
}

void noteStatementTerminated(const Stmt& s, const SqlError& reported, ResultSink& sink) {
  if (s.kind == StmtKind::CreateIndex && reported.number == 1505) {
    // A unique index over rows that repeat a key ends the same way.
  } else if (s.kind != StmtKind::Insert && s.kind != StmtKind::Update && s.kind != StmtKind::Delete) {
    return;
  }
  switch (reported.number) {
    case 1505:  // CREATE UNIQUE INDEX over a repeated key
    case 220:   // arithmetic overflow for a type
    case 232:
    case 512:   // subquery returned more than one value
    case 515:   // NULL into a NOT NULL column
    case 547:   // CHECK or FOREIGN KEY
    case 2601:  // duplicate key of a unique index
    case 2627:  // duplicate key of a constraint
    case 2628:  // string truncated
    case 3623:  // invalid floating point operation
    case 8115:  // arithmetic overflow
    case 8134:  // divide by zero
    case 8152:  // string truncated
      break;
    default:
      return;
  }
  SqlError notice = errors::raise(3621).error();
  notice.procedure = reported.procedure;
  notice.line = reported.line;
  sink.message(notice);
}

int xactState(const SessionState& state) {
  if (state.tranCount == 0) return 0;
  return state.doomed_ ? -1 : 1;
}

}  // namespace quill::tsql
