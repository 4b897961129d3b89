#pragma once
// The triggers of one table as a statement on it fires them. A table with
// enabled triggers gets, on each connection that writes it, SQLite TEMP
// triggers that copy the rows a statement writes (or, for an INSTEAD OF
// trigger, would write) into capture tables, tagged with the nesting level
// the T-SQL triggers run at; a trigger body reads them as `inserted` and
// `deleted`. Tables without triggers get nothing of this. Internal to tsql/.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tsql/catalog/catalog.h"
#include "tsql/parse/ast.h"

namespace quill::tsql {

struct TriggerDef {
  int64_t id = 0;
  std::string name;
  bool insteadOf = false;
  uint8_t events = 0;  // TriggerEvent bits
  std::string text;    // the CREATE statement
  std::shared_ptr<Module> module;
};

struct TableTriggers {
  TableMeta table;  // as the triggers were loaded
  std::vector<TriggerDef> triggers;  // enabled ones, in creation order
  uint8_t afterEvents = 0;    // events with an AFTER trigger
  uint8_t insteadEvents = 0;  // events with an INSTEAD OF trigger
  std::vector<TableMeta> pseudoTables;  // inserted, deleted
  std::string captureKey;  // what the connection's capture objects were made for
};

// The name of a capture table: 'i' inserted, 'd' deleted.
std::string captureTable(int64_t tableId, char which);

}  // namespace quill::tsql
