#pragma once
// Cursors of a session: what DECLARE CURSOR made of its query, and where an
// open cursor stands. A forward-only cursor steps its SQLite statement as
// FETCH NEXT asks, so its rows are never gathered; a STATIC, KEYSET, SCROLL
// or INSENSITIVE cursor takes its rows at OPEN and moves over them.
// GLOBAL cursors belong to the session, LOCAL ones and cursor variables to
// the frame of the batch or procedure that declared them. Internal to tsql/.

#include <sqlite3.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tsql/parse/cursor_ast.h"
#include "tsql/translate/translator.h"
#include "tsql/value.h"

namespace quill::tsql {

struct Cursor {
  Cursor() = default;
  ~Cursor() { close(); }
  Cursor(const Cursor&) = delete;
  Cursor& operator=(const Cursor&) = delete;

  // Finalizes the statement and drops the rows; the declaration stays.
  void close();
  size_t visibleColumns() const { return hasRowId ? text.columns.size() - 1 : text.columns.size(); }

  // The declaration.
  std::string name;
  bool forwardOnly = true;  // FETCH NEXT only
  bool snapshot = false;    // rows taken at OPEN
  bool readOnly = true;     // no WHERE CURRENT OF
  bool hasRowId = false;    // the last column is rowIdTable's row id
  std::string rowIdTable;
  SqlText text;
  std::vector<Value> params;  // the values of its variables when it was declared

  // While open.
  bool open = false;
  sqlite3_stmt* stmt = nullptr;  // forward-only: the running query
  bool finished = false;         // forward-only: the query is done
  std::vector<std::vector<Value>> rows;  // snapshot
  size_t rowBytes = 0;
  int64_t position = 0;  // snapshot: 0 before the first row, rows.size() + 1 after the last
  bool onRow = false;
  std::vector<Value> current;  // forward-only: the row fetched last, when FETCH had no INTO
  int64_t rowId = 0;           // of the row fetched last (hasRowId)
};

// LOCAL cursors and cursor variables of one frame: they go with it.
struct FrameCursors {
  std::map<std::string, std::shared_ptr<Cursor>> local;  // by lower-case name
  std::map<int, std::shared_ptr<Cursor>> variables;      // by slot
};

// GLOBAL cursors and what @@FETCH_STATUS and @@CURSOR_ROWS read.
struct SessionCursors {
  std::map<std::string, std::shared_ptr<Cursor>> global;  // by lower-case name
  int fetchStatus = -1;
  std::weak_ptr<Cursor> lastOpened;
  int64_t cursorRows() const;
};

// Rows a snapshot cursor may hold, in bytes of their values.
inline constexpr size_t kMaxCursorSnapshotBytes = size_t{1} << 30;

}  // namespace quill::tsql
