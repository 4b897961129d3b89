#pragma once
// CREATE/ALTER/DROP of tables, procedures, views and indexes, TRUNCATE and
// SELECT ... INTO. Each runs as one SQLite transaction (or a savepoint
// inside a user transaction) together with its catalogue rows. Works over
// the session's SessionState; internal to tsql/.

#include <string>
#include <vector>

#include "tsql/catalog/catalog.h"
#include "tsql/parse/ast.h"
#include "tsql/run/frame.h"
#include "tsql/run/session_state.h"

namespace quill::tsql {

class Interpreter;
class Translator;
struct CreateFunctionStmt;

class DdlRunner {
 public:
  DdlRunner(SessionState& state, Interpreter& interpreter) : state_(state), interp_(interpreter) {}
  DdlRunner(const DdlRunner&) = delete;
  DdlRunner& operator=(const DdlRunner&) = delete;

  Flow runCreateTable(const CreateTableStmt& s, Frame& f);
  Flow runAlterTable(const AlterTableStmt& s, Frame& f);
  Flow runDrop(const DropObjectsStmt& s, Frame& f);
  Flow runCreateProcedure(const CreateProcedureStmt& s, Frame& f);
  Flow runCreateFunction(const CreateFunctionStmt& s, Frame& f);
  Flow runCreateView(const CreateViewStmt& s, Frame& f);
  Flow runCreateIndex(const CreateIndexStmt& s, Frame& f);
  Flow runDropIndex(const DropIndexStmt& s, Frame& f);
  Flow runTruncate(const TruncateStmt& s, Frame& f);
  Flow runSelectInto(const SelectStmt& s, Frame& f);

  // A table (a #table of f's scope when its name starts with '#').
  void createTable(const std::string& name, std::vector<ColumnMeta> columns,
                   const std::vector<TableConstraint>& constraints, Frame& f);
  void dropTable(const TableMeta& t);

 private:
  void rebuildWithoutKey(const TableMeta& meta, const std::string& keyName, Translator& tr);

  SessionState& state_;
  Interpreter& interp_;
};

// A declared column's catalogue facts as written; CREATE TABLE checks them
// further.
ColumnMeta columnMetaOf(const ColumnDef& c);

}  // namespace quill::tsql
