// MERGE (merge_translation.h): the rows it acts on are read first, then
// each row's action runs; the whole statement holds or none of it does.

#include <string>
#include <unordered_set>

#include "tsql/error.h"
#include "tsql/parse/merge_ast.h"
#include "tsql/run/interpreter.h"
#include "tsql/run/session_state.h"
#include "tsql/run/statement_plan.h"
#include "tsql/translate/merge_translation.h"

namespace quill::tsql {

namespace {

void bindNamed(sqlite3_stmt* st, const std::string& name, const Value& v) {
  int idx = sqlite3_bind_parameter_index(st, name.c_str());
  if (idx > 0) bindValue(st, idx, v);
}

const char* actionName(char action) {
  return action == 'I' ? "INSERT" : action == 'D' ? "DELETE" : "UPDATE";
}

}  // namespace

Flow Interpreter::runMerge(const MergeStmt& s, Frame& f) {
  StatementPlan& plan = planFor(s);
  // The actions are plain writes: a table's triggers would not see them.
  if (triggersOf(plan, s.target))
    throw errors::raise(50000, {"MERGE into a table that has triggers is not supported."});
  size_t actions = s.actions.size();
  if (plan.parts.empty() || !plan.parts[0] || !s.layout) {
    MergeTranslation t = translator(f).merge(s);
    auto layout = std::make_shared<const MergeLayout>(t.layout);
    prepare(plan, 0, std::move(t.rows));
    for (size_t k = 0; k < actions; ++k) prepare(plan, 1 + k, std::move(t.steps[k]));
    if (s.output) prepare(plan, 1 + actions, std::move(t.output));
    s.layout = std::move(layout);
  }
  const MergeLayout& layout = *s.layout;
  state_.command = "MERGE";
  PreparedSql& rows = *plan.parts[0];
  bindParams(rows, f);
  state_.pendingIdentity.reset();
  state_.pendingError.reset();
  sqlite3* db = state_.conn->db;
  bool wrap = state_.tranCount == 0 && sqlite3_get_autocommit(db);
  if (wrap) {
    state_.beginWrite();
  } else {
    state_.writeInTransaction();
    state_.execSql("SAVEPOINT \"__merge\"");
  }
  int changes = 0;
  std::vector<ResultColumn> outColumns;
  std::vector<std::vector<Value>> outRows;
  try {
    // Every row first: an action must not change what the others read.
    std::vector<std::vector<Value>> acted;
    const std::vector<ResultColumn>& columns = rows.text.columns;
    int rc;
    while ((rc = sqlite3_step(rows.stmt)) == SQLITE_ROW) {
      if (sqlite3_column_int(rows.stmt, 1) == 0) continue;
      std::vector<Value> row;
      row.reserve(columns.size());
      for (size_t i = 0; i < columns.size(); ++i) row.push_back(readColumn(rows.stmt, static_cast<int>(i), columns[i].type));
      acted.push_back(std::move(row));
    }
    sqlite3_reset(rows.stmt);
    if (rc != SQLITE_DONE) throw state_.sqliteError(rc);
    std::unordered_set<int64_t> touched;
    for (const auto& row : acted)
      if (layout.steps[static_cast<size_t>(row[1].asInteger() - 1)].matched && !touched.insert(row[0].asInteger()).second)
        throw errors::raise(8672);

    PreparedSql* output = s.output ? plan.parts[1 + actions].get() : nullptr;
    if (output) outColumns = output->text.columns;
    for (const auto& row : acted) {
      size_t k = static_cast<size_t>(row[1].asInteger() - 1);
      const MergeLayout::Step& step = layout.steps[k];
      PreparedSql& p = *plan.parts[1 + k];
      int idx = 1;
      for (size_t i = 0; i < step.valueCount; ++i) bindValue(p.stmt, idx++, row[step.valuesAt + i]);
      if (step.action != 'I') bindValue(p.stmt, idx, row[0]);
      state_.pendingError.reset();
      std::vector<Value> inserted(layout.targetColumns);
      while ((rc = sqlite3_step(p.stmt)) == SQLITE_ROW) {
        if (step.action == 'D') continue;
        for (size_t i = 0; i < p.text.columns.size(); ++i)
          inserted[i] = readColumn(p.stmt, static_cast<int>(i), p.text.columns[i].type);
      }
      sqlite3_reset(p.stmt);
      if (rc != SQLITE_DONE) state_.throwSqliteError(rc);
      changes += static_cast<int>(sqlite3_changes64(db));
      if (!output) continue;
      bindParams(*output, f);
      bindNamed(output->stmt, ":a0", Value::text(actionName(step.action)));
      for (size_t i = 0; i < layout.targetColumns; ++i) {
        bindNamed(output->stmt, ":i" + std::to_string(i), inserted[i]);
        bindNamed(output->stmt, ":d" + std::to_string(i), row[MergeLayout::kDeletedAt + i]);
      }
      for (size_t j = 0; j < layout.sourceColumns; ++j)
        bindNamed(output->stmt, ":s" + std::to_string(j), row[layout.sourceAt() + j]);
      state_.pendingError.reset();
      rc = sqlite3_step(output->stmt);
      if (rc == SQLITE_ROW) {
        std::vector<Value> out;
        for (size_t i = 0; i < outColumns.size(); ++i)
          out.push_back(readColumn(output->stmt, static_cast<int>(i), outColumns[i].type));
        outRows.push_back(std::move(out));
        rc = sqlite3_step(output->stmt);
      }
      sqlite3_reset(output->stmt);
      if (rc != SQLITE_DONE) state_.throwSqliteError(rc);
    }
    if (s.output && !s.output->into.empty()) writeOutputInto(plan, *s.output, outColumns, outRows, f);
  } catch (...) {
    sqlite3_reset(rows.stmt);
    if (wrap) state_.endWrite(false);
    else sqlite3_exec(db, "ROLLBACK TO \"__merge\"; RELEASE \"__merge\"", nullptr, nullptr, nullptr);
    throw;
  }
  if (wrap) state_.endWrite(true);
  else state_.execSql("RELEASE \"__merge\"");
  if (state_.pendingIdentity) {
    state_.identity = state_.pendingIdentity;
    f.scopeIdentity = state_.pendingIdentity;
  }
  if (s.output && s.output->into.empty()) {
    f.sink->beginResultSet(outColumns);
    for (const auto& row : outRows) f.sink->row(RowReader(&row, &outColumns));
    f.sink->endResultSet(static_cast<int64_t>(outRows.size()));
  }
  state_.rowCount = changes;
  state_.lastError = 0;
  if (!state_.nocount) f.sink->rowCount(changes);
  return Flow::Normal;
}

}  // namespace quill::tsql
