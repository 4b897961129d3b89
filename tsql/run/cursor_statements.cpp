// DECLARE CURSOR, OPEN, FETCH, CLOSE, DEALLOCATE and WHERE CURRENT OF, over
// the cursors of cursors.h.

#include <algorithm>

#include "tsql/error.h"
#include "tsql/run/cursors.h"
#include "tsql/run/interpreter.h"

namespace quill::tsql {

namespace {

const char* fetchTypeName(FetchDirection d) {
  switch (d) {
    case FetchDirection::Next: return "next";
    case FetchDirection::Prior: return "prior";
    case FetchDirection::First: return "first";
    case FetchDirection::Last: return "last";
    case FetchDirection::Absolute: return "absolute";
    case FetchDirection::Relative: return "relative";
  }
  return "next";
}

size_t valueBytes(const Value& v) {
  size_t n = sizeof(Value);
  if (v.kind() == Repr::Text || v.kind() == Repr::Binary || v.kind() == Repr::Guid) n += v.asString().size();
  return n;
}

}  // namespace

SessionCursors& Interpreter::sessionCursors() {
  if (!cursors_) cursors_ = std::make_shared<SessionCursors>();
  return *cursors_;
}

void Interpreter::clearCursorVariable(Frame& f, int slot) {
  if (f.cursors) f.cursors->variables.erase(slot);
}

std::shared_ptr<Cursor> Interpreter::findCursor(const CursorRef& ref, Frame& f, bool unbind) {
  if (ref.slot >= 0) {
    std::shared_ptr<Cursor> c;
    if (f.cursors) {
      auto it = f.cursors->variables.find(ref.slot);
      if (it != f.cursors->variables.end()) {
        c = it->second;
        if (unbind) f.cursors->variables.erase(it);
      }
    }
    if (!c) throw errors::raise(16950, {ref.name});
    return c;
  }
  std::string key = lowerAscii(ref.name);
  if (!ref.global && f.cursors) {
    auto it = f.cursors->local.find(key);
    if (it != f.cursors->local.end()) {
      std::shared_ptr<Cursor> c = it->second;
      if (unbind) f.cursors->local.erase(it);
      return c;
    }
  }
  SessionCursors& session = sessionCursors();
  auto it = session.global.find(key);
  if (it == session.global.end()) throw errors::raise(16916, {ref.name});
  std::shared_ptr<Cursor> c = it->second;
  if (unbind) session.global.erase(it);
  return c;
}

Flow Interpreter::runDeclareCursor(const DeclareCursorStmt& s, Frame& f) {
  const CursorOptions& o = s.options;
  bool isVariable = s.target.slot >= 0;
  bool local = isVariable || o.local;
  std::string key = lowerAscii(s.target.name);
  if (!f.cursors) f.cursors = std::make_shared<FrameCursors>();
  auto& scope = local ? f.cursors->local : sessionCursors().global;
  if (!isVariable && scope.count(key)) throw errors::raise(16915, {s.target.name});

  // Translated once per plan; each cursor runs a statement of its own.
  StatementPlan& plan = planFor(s);
  PreparedSql* p = plan.parts.empty() ? nullptr : plan.parts[0].get();
  if (!p) p = &prepare(plan, 0, translator(f).select(*s.query));

  auto c = std::make_shared<Cursor>();
  c->name = s.target.name;
  c->snapshot = o.isStatic || o.keyset || o.scroll || o.insensitive;
  c->forwardOnly = o.forwardOnly || o.fastForward || (!o.scroll && !o.isStatic && !o.keyset && !o.dynamic);
  c->hasRowId = s.hasRowId;
  c->rowIdTable = s.rowIdTable;
  c->readOnly = !s.hasRowId;
  c->text = p->text;
  // The cursor's variables keep the values they had when it was declared.
  c->params.reserve(p->text.params.size());
  for (const ParamRef& ref : p->text.params)
    c->params.push_back(ref.kind == ParamRef::Kind::Variable ? f.vars[ref.slot]
                                                           : systemValue(static_cast<SystemValue>(ref.slot)));
  if (isVariable) f.cursors->variables[s.target.slot] = std::move(c);
  else scope[key] = std::move(c);
  state_.lastError = 0;
  return Flow::Normal;
}

void Interpreter::openCursor(Cursor& c) {
  int rc = sqlite3_prepare_v3(state_.conn->db, c.text.sql.c_str(), -1, 0, &c.stmt, nullptr);
  if (rc != SQLITE_OK) {
    c.stmt = nullptr;
    state_.throwSqliteError(rc);
  }
  for (size_t i = 0; i < c.params.size(); ++i) bindValue(c.stmt, static_cast<int>(i + 1), c.params[i]);
  state_.pendingError.reset();
  c.open = true;
  if (!c.snapshot) return;
  try {
    size_t n = c.text.columns.size();
    while ((rc = sqlite3_step(c.stmt)) == SQLITE_ROW) {
      std::vector<Value> row;
      row.reserve(n);
      for (size_t i = 0; i < n; ++i) {
        row.push_back(readColumn(c.stmt, static_cast<int>(i), c.text.columns[i].type));
        c.rowBytes += valueBytes(row.back());
      }
      if (c.rowBytes > kMaxCursorSnapshotBytes) throw errors::raise(701);
      c.rows.push_back(std::move(row));
    }
    if (rc != SQLITE_DONE) state_.throwSqliteError(rc);
  } catch (...) {
    c.close();
    throw;
  }
  sqlite3_finalize(c.stmt);
  c.stmt = nullptr;
}

void Interpreter::fetchCursor(const CursorStmt& s, Cursor& c, Frame& f) {
  if (!c.open) throw errors::raise(16917);
  if (c.forwardOnly && s.direction != FetchDirection::Next)
    throw errors::raise(16911, {"fetch", fetchTypeName(s.direction)});
  size_t visible = c.visibleColumns();
  if (!s.into.empty() && s.into.size() != visible) throw errors::raise(16924);
  SessionCursors& session = sessionCursors();
  const std::vector<Value>* row = nullptr;
  if (c.snapshot) {
    int64_t n = static_cast<int64_t>(c.rows.size());
    int64_t offset = 0;
    if (s.offset) {
      StatementPlan& plan = planFor(s);
      Value v = evaluate(*s.offset, TypeInfo::of(SqlType::BigInt), plan, 0, f);
      offset = v.isNull() ? 0 : v.asInteger();
    }
    int64_t pos = c.position;
    switch (s.direction) {
      case FetchDirection::Next: pos = pos + 1; break;
      case FetchDirection::Prior: pos = pos - 1; break;
      case FetchDirection::First: pos = 1; break;
      case FetchDirection::Last: pos = n; break;
      case FetchDirection::Absolute: pos = offset >= 0 ? offset : n + 1 + offset; break;
      case FetchDirection::Relative: pos = pos + offset; break;
    }
    // Past either end the cursor waits before the first or after the last row.
    if (pos > n) pos = n + 1;
    if (pos < 1) pos = (s.direction == FetchDirection::Last || s.direction == FetchDirection::First) && n == 0 ? n + 1 : 0;
    c.position = pos;
    c.onRow = pos >= 1 && pos <= n;
    if (c.onRow) {
      row = &c.rows[static_cast<size_t>(pos - 1)];
      if (c.hasRowId) c.rowId = row->back().asInteger();
    }
  } else {
    c.onRow = false;
    if (!c.finished) {
      state_.pendingError.reset();
      int rc = sqlite3_step(c.stmt);
      if (rc == SQLITE_ROW) {
        c.onRow = true;
        if (c.hasRowId) c.rowId = sqlite3_column_int64(c.stmt, static_cast<int>(visible));
        if (!s.into.empty()) {
          // Straight into the variables: the loop's common case.
          for (size_t i = 0; i < visible; ++i) {
            const TypeInfo& from = c.text.columns[i].type;
            if (from == f.module->variables[s.into[i]].type) f.vars[s.into[i]] = readColumn(c.stmt, static_cast<int>(i), from);
            else assign(f, s.into[i], readColumn(c.stmt, static_cast<int>(i), from), from);
          }
        } else {
          c.current.resize(visible);
          for (size_t i = 0; i < visible; ++i) c.current[i] = readColumn(c.stmt, static_cast<int>(i), c.text.columns[i].type);
          row = &c.current;
        }
      } else {
        // Done or failed: the statement is not stepped again (SQLite would
        // start it over).
        c.finished = true;
        sqlite3_reset(c.stmt);
        if (rc != SQLITE_DONE) {
          session.fetchStatus = -1;
          state_.throwSqliteError(rc);
        }
      }
    }
  }
  session.fetchStatus = c.onRow ? 0 : -1;
  if (!s.into.empty()) {
    if (row && c.snapshot)
      for (size_t i = 0; i < visible; ++i) assign(f, s.into[i], (*row)[i], c.text.columns[i].type);
  } else {
    std::vector<ResultColumn> columns(c.text.columns.begin(), c.text.columns.begin() + static_cast<ptrdiff_t>(visible));
    f.sink->beginResultSet(columns);
    if (row) {
      std::vector<Value> values(row->begin(), row->begin() + static_cast<ptrdiff_t>(visible));
      RowReader reader(&values, &columns);
      f.sink->row(reader);
    }
    f.sink->endResultSet(row ? 1 : 0);
    if (!state_.nocount) f.sink->rowCount(row ? 1 : 0);
  }
  state_.rowCount = c.onRow ? 1 : 0;
}

Flow Interpreter::runCursorStmt(const CursorStmt& s, Frame& f) {
  std::shared_ptr<Cursor> c = findCursor(s.cursor, f, s.kind == StmtKind::DeallocateCursor);
  switch (s.kind) {
    case StmtKind::OpenCursor:
      if (c->open) throw errors::raise(16905);
      openCursor(*c);
      sessionCursors().lastOpened = c;
      state_.rowCount = 0;
      break;
    case StmtKind::FetchCursor: fetchCursor(s, *c, f); break;
    case StmtKind::CloseCursor:
      if (!c->open) throw errors::raiseAt(16917, 16, 1);
      c->close();
      state_.rowCount = 0;
      break;
    default:
      // DEALLOCATE: the name is gone; the cursor with it unless a cursor
      // variable still holds it.
      state_.rowCount = 0;
      break;
  }
  state_.lastError = 0;
  return Flow::Normal;
}

void Interpreter::positionCurrentOf(const CursorRef& ref, int slot, const ObjectName& target, Frame& f) {
  std::shared_ptr<Cursor> c = findCursor(ref, f, false);
  if (!c->open) throw errors::raise(16917);
  if (c->readOnly) throw errors::raise(16929);
  if (!sameName(c->rowIdTable, target.object())) throw errors::raise(16933);
  if (!c->onRow) throw errors::raise(16930);
  f.vars[slot] = Value::integer(c->rowId);
}

}  // namespace quill::tsql
