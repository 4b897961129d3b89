#pragma once
// Applies a delta (the change set of a data packet) to where a provider's
// data set comes from, and reports the rows that failed as an error packet.
//
// Rows of the delta: 4 inserted, 2 deleted, 1 original values followed by
// 8 with the changed ones (Empty unchanged, Null set to NULL). A row is
// located by its key fields (upWhereKeyOnly) or by every pfInWhere field
// that is not a blob (upWhereAll); a NULL original compares with IS NULL. An UPDATE sets the
// changed pfInUpdate fields, an INSERT the non-NULL values of the fields that
// are not read-only. A row that matches no record, or more than one, is an
// error for that row and changes nothing.
//
// Every value goes to the database as a bound parameter. Table and column
// names come from the provider's own data set, never from the client: a
// delta field the data set does not have fails the whole call.
//
// Resolving through the data set first finds the row among the data set's
// own rows (reopened for the purpose), so only rows it shows can change;
// the write itself is the same statement as without it. An in-memory data
// set is always resolved in itself.
//
// MaxErrors: 0 stops at the first failed row and applies nothing; n > 0
// applies nothing once more than n rows have failed; negative tries every
// row and keeps the ones that applied. Writes run in a transaction of their
// own, or, inside the client's transaction, behind a savepoint.
//
// Runs on the thread that owns the data set and its connection.

#include <cstdint>
#include <string>
#include <vector>

#include "core/variant.h"
#include "db/connection.h"
#include "db/data_set.h"
#include "db/field.h"
#include "db/memory_data_set.h"

namespace quill::provider {

enum class UpdateMode { upWhereAll, upWhereKeyOnly };

inline constexpr const char* kRecordChangedText = "Record not found or changed by another user";
inline constexpr const char* kNoKeyText = "Unable to find record.  No key specified";

// Where the changes go.
struct ResolveTarget {
  // The table's name, in its parts ("dbo", "VIPCards"); empty for an
  // in-memory data set.
  std::vector<std::string> table;
  // The data set's fields: names, types, flags, read-only, base columns.
  std::vector<db::FieldDef> fields;
  UpdateMode mode = UpdateMode::upWhereAll;
  db::Connection* connection = nullptr;  // null: resolve into `memory`
  db::MemoryDataSet* memory = nullptr;
  // Resolving through the data set: the values of its rows, one vector
  // per row in the order of `fields`; null resolves by SQL alone.
  const std::vector<std::vector<Variant>>* shownRows = nullptr;
};

struct ApplyResult {
  Variant errors = Variant::null();  // Null, or the error packet
  int32_t errorCount = 0;
};

// Throws QuillError for a delta that is no delta of these fields, and for
// failures of the transaction itself; row failures are results.
ApplyResult applyDelta(const db::MemoryDataSet& delta, ResolveTarget& target, int32_t maxErrors);

// Whether two values of a field are the same as the database compares them
// (numbers by value, text without regard to ASCII case or trailing blanks).
bool sameFieldValue(const Variant& a, const Variant& b);

}  // namespace quill::provider
