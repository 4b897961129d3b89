#pragma once
// A trigger running: what UPDATE(column), COLUMNS_UPDATED() and the
// statements on its own table ask of it. Internal to tsql/.

#include <cstdint>
#include <string>
#include <vector>

namespace quill::tsql {

struct TriggerScope {
  int64_t tableId = 0;
  int64_t triggerId = 0;
  bool insteadOf = false;
  std::vector<std::string> columns;  // of the table, in order
  std::vector<bool> updated;         // by column: did the statement set it
};

}  // namespace quill::tsql
