#pragma once
// How far a run-time error reaches, and what becomes of the transaction.
// Most errors end only their statement. Some end the whole batch and roll
// back the open transaction (conversion failures, procedure nesting past
// its limit, IDENTITY_INSERT misuse, TRUNCATE of a referenced table); with
// SET XACT_ABORT ON every error does. Inside TRY such an error goes to the
// CATCH block instead and leaves the transaction uncommittable (doomed):
// XACT_STATE() is -1, writes and COMMIT fail with 3930, and a batch that
// ends with it open has it rolled back (3998).
// SET IMPLICIT_TRANSACTIONS ON opens a transaction at the first statement
// that reads or changes a table. Internal to tsql/.

#include "tsql/error.h"
#include "tsql/parse/ast.h"
#include "tsql/result.h"

namespace quill::tsql {

class SessionState;

// Does this error end the batch (and the transaction) in this session?
bool endsBatch(const SessionState& state, const SqlError& e);
// Rolls back the open transaction, if any, to @@TRANCOUNT 0.
void rollBackTransaction(SessionState& state);
// Before statement s runs: 3930 when it would write in a doomed
// transaction; opens the implicit transaction it needs.
void beforeStatement(SessionState& state, const Stmt& s);
// At the end of a batch or call: a doomed transaction is rolled back and
// the 3998 error sent. Returns whether it sent one.
bool endOfBatch(SessionState& state, ResultSink& sink);
// After the error `e` that ended INSERT, UPDATE or DELETE `s` (a key, a
// constraint, a NULL, a value too long or too large for its column), or a
// CREATE UNIQUE INDEX over a repeated key (1505): SQL
// Server's notice 3621 "The statement has been terminated." (severity 0),
// sent as it is, after the error. `reported` is the error as sent, with its
// procedure and line.
void noteStatementTerminated(const Stmt& s, const SqlError& reported, ResultSink& sink);
// XACT_STATE(): 0 without a transaction, -1 when doomed, else 1.
int xactState(const SessionState& state);

}  // namespace quill::tsql
