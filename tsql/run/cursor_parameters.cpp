// CURSOR VARYING OUTPUT: a procedure hands the cursor it set to its
// caller's cursor variable, open or not; a caller variable that is no
// cursor variable is refused.

#include "tsql/error.h"
#include "tsql/run/cursors.h"
#include "tsql/run/interpreter.h"

namespace quill::tsql {

void Interpreter::passCursor(Frame& from, int fromSlot, Frame& to, int toSlot) {
  if (!to.module->variables[toSlot].isCursor) {
    SqlException e = errors::raise(214, {from.module->variables[fromSlot].name, "'cursor'"});
    e.error().procedure = std::string(from.procedure);  // a call's error: line 0 of the procedure
    throw e;
  }
  std::shared_ptr<Cursor> c;
  if (from.cursors) {
    auto it = from.cursors->variables.find(fromSlot);
    if (it != from.cursors->variables.end()) c = it->second;
  }
  if (!to.cursors) to.cursors = std::make_shared<FrameCursors>();
  if (c) to.cursors->variables[toSlot] = std::move(c);
  else to.cursors->variables.erase(toSlot);
}

}  // namespace quill::tsql
