#pragma once
// Schemas of a database: CREATE SCHEMA, DROP SCHEMA and the check that the
// schema of a name being created exists. A schema is a catalogue row of
// type 'SC' whose id is its schema_id (5 and up; objects are numbered from
// 1001) and whose parent_id is its owner's principal_id; the objects of a
// schema other than dbo are stored as "schema.object" (ObjectName). dbo,
// guest, INFORMATION_SCHEMA and sys are built in. Internal to tsql/.

#include <optional>
#include <string>

#include "tsql/parse/ast.h"
#include "tsql/run/frame.h"
#include "tsql/run/session_state.h"

namespace quill::tsql {

// CREATE SCHEMA / DROP SCHEMA.
Flow runSchemaStatement(SessionState& state, const AdminStmt& s);

// Throws 2760 when `name` is in a schema that does not exist.
void requireSchema(SessionState& state, const ObjectName& name);

// The schema_id of a schema name, built-in ones included.
std::optional<int64_t> schemaId(SessionState& state, const std::string& schema);
// The name of a schema_id.
std::optional<std::string> schemaName(SessionState& state, int64_t id);

}  // namespace quill::tsql
