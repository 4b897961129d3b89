#pragma once
// The parsed form of the cursor statements: DECLARE c CURSOR (and SET @c =
// CURSOR), OPEN, FETCH, CLOSE and DEALLOCATE. Internal to tsql/.

#include <string>
#include <vector>

#include "tsql/parse/ast.h"

namespace quill::tsql {

struct CursorOptions {
  bool local = false, global = false;
  bool forwardOnly = false, scroll = false;
  bool isStatic = false, keyset = false, dynamic = false, fastForward = false;
  bool insensitive = false;
  bool readOnly = false;   // READ_ONLY or FOR READ ONLY
  bool forUpdate = false;  // FOR UPDATE [OF ...]
};

// DECLARE name CURSOR ... FOR query, or SET @c = CURSOR ... FOR query
// (target.slot set). When the query can position an UPDATE or DELETE (one
// table, no grouping), the parser adds that table's row id as a hidden
// last column (kRowIdColumn).
struct DeclareCursorStmt : Stmt {
  DeclareCursorStmt() : Stmt(StmtKind::DeclareCursor) {}
  CursorRef target;
  CursorOptions options;
  QueryPtr query;
  bool hasRowId = false;
  std::string rowIdTable;  // the table the hidden row id is of
};

enum class FetchDirection : uint8_t { Next, Prior, First, Last, Absolute, Relative };

// OPEN, FETCH, CLOSE and DEALLOCATE.
struct CursorStmt : Stmt {
  explicit CursorStmt(StmtKind k) : Stmt(k) {}
  CursorRef cursor;
  FetchDirection direction = FetchDirection::Next;
  ExprPtr offset;  // ABSOLUTE n, RELATIVE n
  std::vector<int> into;  // FETCH ... INTO: variable slots
};

}  // namespace quill::tsql
