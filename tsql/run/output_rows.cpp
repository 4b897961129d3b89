// INSERT, UPDATE and DELETE with an OUTPUT clause: the statement's rows
// come back from SQLite's RETURNING once the changes are made; they go to
// the client as a result set, or INTO a table in the same statement (all
// of it or none).

#include "tsql/error.h"
#include "tsql/run/interpreter.h"
#include "tsql/run/session_state.h"
#include "tsql/run/statement_plan.h"
#include "tsql/translate/translator.h"

namespace quill::tsql {

namespace {

// Where the plan keeps the INSERT of OUTPUT INTO.
constexpr size_t kOutputIntoPart = 101;

}  // namespace

void Interpreter::writeOutputInto(StatementPlan& plan, const OutputClause& out, const std::vector<ResultColumn>& columns,
                                  const std::vector<std::vector<Value>>& rows, Frame& f) {
  InsertStmt into;
  into.table = out.into;
  into.columns = out.intoColumns;
  std::vector<TypeInfo> types;
  for (const ResultColumn& c : columns) types.push_back(c.type);
  PreparedSql* ip = plan.parts.size() > kOutputIntoPart ? plan.parts[kOutputIntoPart].get() : nullptr;
  if (!ip) ip = &prepare(plan, kOutputIntoPart, translator(f).insertValues(into, types));
  for (const auto& row : rows) {
    for (size_t i = 0; i < row.size(); ++i) bindValue(ip->stmt, static_cast<int>(i + 1), row[i]);
    state_.pendingError.reset();
    int irc = sqlite3_step(ip->stmt);
    sqlite3_reset(ip->stmt);
    if (irc != SQLITE_DONE) state_.throwSqliteError(irc);
  }
}

int Interpreter::stepOutput(PreparedSql& p, Frame& f, const Stmt& s, const OutputClause& out) {
  bindParams(p, f);
  state_.pendingIdentity.reset();
  state_.pendingError.reset();
  const std::vector<ResultColumn>& columns = p.text.columns;
  std::vector<std::vector<Value>> rows;
  bool wrap = state_.tranCount == 0 && sqlite3_get_autocommit(state_.conn->db);
  if (wrap) state_.beginWrite();
  else state_.execSql("SAVEPOINT \"__output\"");
  int changes = 0;
  try {
    int rc;
    while ((rc = sqlite3_step(p.stmt)) == SQLITE_ROW) {
      std::vector<Value> row;
      for (size_t i = 0; i < columns.size(); ++i) row.push_back(readColumn(p.stmt, static_cast<int>(i), columns[i].type));
      rows.push_back(std::move(row));
    }
    sqlite3_reset(p.stmt);
    if (rc != SQLITE_DONE) throw state_.sqliteError(rc);
    changes = static_cast<int>(sqlite3_changes64(state_.conn->db));
    if (!out.into.empty()) writeOutputInto(planFor(s), out, columns, rows, f);
  } catch (...) {
    sqlite3_reset(p.stmt);
    if (wrap) state_.endWrite(false);
    else sqlite3_exec(state_.conn->db, "ROLLBACK TO \"__output\"; RELEASE \"__output\"", nullptr, nullptr, nullptr);
    throw;
  }
  if (wrap) state_.endWrite(true);
  else state_.execSql("RELEASE \"__output\"");
  if (state_.pendingIdentity) {
    state_.identity = state_.pendingIdentity;
    f.scopeIdentity = state_.pendingIdentity;
  }
  if (out.into.empty()) {
    f.sink->beginResultSet(columns);
    for (const auto& row : rows) f.sink->row(RowReader(&row, &columns));
    f.sink->endResultSet(static_cast<int64_t>(rows.size()));
  }
  return changes;
}

}  // namespace quill::tsql
