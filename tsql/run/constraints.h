#pragma once
// CHECK and FOREIGN KEY constraints. Each is a catalogue object (type "C"
// with its condition as written, or "F" with the columns, the referenced
// table and columns and the actions) enforced by SQLite triggers: a CHECK
// before INSERT and UPDATE of its table; a foreign key before INSERT and
// UPDATE of the referencing table and, on the referenced table, before
// DELETE and UPDATE (NO ACTION) or after them (CASCADE, SET NULL).
// Triggers, unlike constraints of SQLite's table definition, can be added
// to and dropped from an existing table. A trigger stops its statement with
// a text that names the constraint; sqlite_errors.cpp turns it into SQL
// Server's 547 naming the constraint, database, table and (for one column)
// the column. Foreign keys of #tables are not enforced, as in SQL Server.
// Internal to tsql/.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tsql/catalog/catalog.h"
#include "tsql/error.h"
#include "tsql/parse/ast.h"

namespace quill::tsql {

class SessionState;
class Translator;

// The name an unnamed constraint ("PK", "UQ", "CK", "FK") of `table` gets
// (on `column` if any): `number` hashed into the eight hex digits at its end.
std::string defaultConstraintName(const char* prefix, const std::string& table, const std::string& column, int64_t number);
// defaultConstraintName from `number` on, the first name that no object of
// the catalogue nor `taken` (names of the same statement) holds.
std::string freshConstraintName(SessionState& s, const char* prefix, const std::string& table, const std::string& column,
                                int64_t number, const std::vector<std::string>& taken = {});

// ---- CHECK ----

// Makes the triggers of CHECK `name` on t. The condition must translate
// over t's columns (207 otherwise).
void addCheckTriggers(SessionState& s, Translator& tr, const TableMeta& t, const std::string& name,
                      const std::string& condition);
// Makes again the triggers of t's constraints and of the foreign keys
// that reference it (after t was rebuilt).
void restoreConstraintTriggers(SessionState& s, Translator& tr, const TableMeta& t);
// ALTER TABLE ... ADD CHECK over the rows already there: 547 when one fails.
void checkExistingRows(SessionState& s, Translator& tr, const TableMeta& t, const std::string& name,
                       const std::string& condition);

// ---- FOREIGN KEY ----

struct ForeignKey {
  std::string name;
  std::string child;  // the referencing table
  std::vector<std::string> childColumns;
  std::string parent;  // the referenced table
  std::vector<std::string> parentColumns;
  std::string onDelete = "no action", onUpdate = "no action";

  std::string definition() const;  // as the catalogue keeps it
  static ForeignKey parse(const std::string& name, const std::string& definition);
};

// The foreign key `name` of `child` as declared, checked against the
// catalogue (`child` itself when it references itself): 1767 for a table
// that does not exist, 1770 for a column it lacks, 8139 when the column
// counts differ.
ForeignKey resolveForeignKey(SessionState& s, const TableMeta& child, const std::string& name,
                             const std::vector<std::string>& columns, const ForeignKeyRef& ref);
void addForeignKeyTriggers(SessionState& s, const ForeignKey& fk);
// ALTER TABLE ... ADD FOREIGN KEY over the rows already there: 547.
void checkExistingReferences(SessionState& s, const ForeignKey& fk);
// The foreign keys of other tables that reference `table`.
std::vector<ForeignKey> foreignKeysReferencing(SessionState& s, const std::string& table);

// ---- CHECK and FOREIGN KEY switched off and on ----

// A constraint switched off (NOCHECK CONSTRAINT) has no triggers; one not
// trusted was added WITH NOCHECK or switched on again without checking the
// rows. The state is a catalogue row of type "NC" under the table, named as
// the constraint, definition "<disabled><not trusted>" ("10", "01", "11");
// a constraint in neither state has none.
struct ConstraintState {
  bool disabled = false;
  bool notTrusted = false;
};
ConstraintState constraintState(SessionState& s, const std::string& name, bool temp);
void setConstraintState(SessionState& s, const TableMeta& t, const std::string& name, ConstraintState state);
// ALTER TABLE t [WITH CHECK] CHECK | NOCHECK CONSTRAINT ALL | names: 4917
// for a name t has no CHECK or FOREIGN KEY of; WITH CHECK checks the rows
// again (547) and trusts the constraint.
void switchConstraints(SessionState& s, Translator& tr, const TableMeta& t, const AlterTableStmt& stmt);

// ---- UNIQUE over nullable columns ----

// SQLite's unique index lets any number of rows with a NULL key column
// through; SQL Server lets one through for each combination of the other
// values. A second, partial unique index over the rows with a NULL holds
// that: "table$key$null". Nothing when every key column is NOT NULL.
void addNullKeyIndex(SessionState& s, const std::string& table, bool temp, const std::vector<ColumnMeta>& columns,
                     const std::string& keyName, const std::vector<std::string>& keyColumns);
void dropNullKeyIndex(SessionState& s, const std::string& table, bool temp, const std::string& keyName);
std::string nullKeyIndexName(const std::string& table, const std::string& keyName);
// The 2627 or 2601 error SQLite's message about such an index stands for.
std::optional<SqlException> nullKeyViolation(SessionState& s, const std::string& message);

// An UPDATE that broke a key: SQLite names no value. `again` runs the
// statement once more inside a savepoint that undoes it, with a probe that
// stops it at the first row whose new key another row holds, so that the
// error names the value as SQL Server's 2627/2601 does. Null when the
// probe learns nothing.
std::optional<SqlException> updateDuplicateKey(SessionState& s, const UpdateStmt& update, const SqlError& error,
                                               const std::function<void()>& again);
// The same for an INSERT whose key has a NULL, which no ON CONFLICT clause
// catches.
std::optional<SqlException> insertDuplicateKey(SessionState& s, const InsertStmt& insert, const SqlError& error,
                                               const std::function<void()>& again);

// Drops the triggers of constraint `name` ("C" or "F") on whichever tables.
void dropConstraintTriggers(SessionState& s, const std::string& name, bool temp);

// The 547 error a constraint trigger's text stands for, the statement being
// `verb` (INSERT, UPDATE, DELETE); null for any other text.
std::optional<SqlException> constraintViolation(SessionState& s, std::string_view message, const std::string& verb);

}  // namespace quill::tsql
