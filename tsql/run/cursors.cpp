// Cursor state kept between statements and batches.

#include "tsql/run/cursors.h"

namespace quill::tsql {

void Cursor::close() {
  if (stmt) sqlite3_finalize(stmt);
  stmt = nullptr;
  open = false;
  finished = false;
  rows.clear();
  rows.shrink_to_fit();
  rowBytes = 0;
  position = 0;
  onRow = false;
  current.clear();
}

int64_t SessionCursors::cursorRows() const {
  std::shared_ptr<Cursor> c = lastOpened.lock();
  if (!c || !c->open) return 0;
  if (!c->snapshot) return -1;  // rows as they come: the number is not known
  return static_cast<int64_t>(c->rows.size());
}

}  // namespace quill::tsql
