#pragma once
// MERGE as the engine runs it: one query reads, before anything changes,
// every row the statement acts on (the target's row id, the WHEN clause
// that applies, the new values, and for OUTPUT the old row and the source
// row); then each row's action runs as its own small statement. Internal
// to tsql/.

#include <cstddef>
#include <vector>

#include "tsql/translate/translator.h"

namespace quill::tsql {

struct MergeLayout {
  // Columns of the query of rows: 0 the target's row id (NULL for a row to
  // insert), 1 the action (0 none, k + 1 the k-th WHEN clause), then, with
  // OUTPUT, the target's columns and the source's, then each action's
  // values from its valuesAt.
  size_t targetColumns = 0;
  size_t sourceColumns = 0;
  bool output = false;
  struct Step {
    char action = 'U';     // 'U', 'D' or 'I'
    bool matched = false;  // WHEN MATCHED: a target row may be acted on once only
    size_t valuesAt = 0, valueCount = 0;
  };
  std::vector<Step> steps;
  static constexpr size_t kDeletedAt = 2;
  size_t sourceAt() const { return kDeletedAt + (output ? targetColumns : 0); }
};

// The output query binds the row's values by name: ":i<n>" the inserted
// column n, ":d<n>" the deleted one, ":s<n>" the source's, ":a" $action.
struct MergeTranslation {
  SqlText rows;
  // Per action: UPDATE ... WHERE rowid = ?<values + 1>, DELETE ... WHERE
  // rowid = ?1, INSERT ... VALUES (?1, ...); with OUTPUT each returns the
  // target's columns.
  std::vector<SqlText> steps;
  SqlText output;
  MergeLayout layout;
};

}  // namespace quill::tsql
