// sp_pkeys: the primary key of a table as ODBC drivers read it for
// SQLPrimaryKeys, one row per key column in key order, in the columns SQL
// Server answers with. A table without a primary key, a view or an unknown
// name gives an empty result, as there.

#include "tsql/catalog/catalog.h"
#include "tsql/error.h"
#include "tsql/run/interpreter.h"

namespace quill::tsql {

void Interpreter::runPrimaryKeys(const std::vector<CallArg>& args, Frame& f) {
  std::string table = callArgumentText(callArgument(args, "@table_name", 0));
  std::string owner = callArgumentText(callArgument(args, "@table_owner", 1));
  std::string qualifier = callArgumentText(callArgument(args, "@table_qualifier", 2));
  if (table.empty()) throw errors::missingArgument("sp_pkeys", "@table_name");
  const std::string& database = state_.conn->database->name;
  if (!qualifier.empty() && !sameName(qualifier, database)) throw errors::raise(15250, {});

  const TypeInfo sysname = TypeInfo::nvarchar(128);
  const char* names[] = {"TABLE_QUALIFIER", "TABLE_OWNER", "TABLE_NAME", "COLUMN_NAME", "KEY_SEQ", "PK_NAME"};
  std::vector<ResultColumn> cols;
  for (const char* name : names) {
    ResultColumn col;
    col.name = name;
    col.type = std::string_view(name) == "KEY_SEQ" ? TypeInfo::of(SqlType::SmallInt) : sysname;
    col.nullable = std::string_view(name) == "TABLE_QUALIFIER" || std::string_view(name) == "PK_NAME";
    cols.push_back(col);
  }

  // A table of another schema than dbo is stored as "owner.table".
  bool dbo = owner.empty() || sameName(owner, "dbo");
  const TableMeta* meta = state_.conn->catalog->findTable(dbo ? table : owner + "." + table);
  if (meta && meta->type != 'U') meta = nullptr;
  const KeyMeta* key = nullptr;
  if (meta)
    for (const KeyMeta& k : meta->keys)
      if (k.type == "PK") key = &k;

  f.sink->beginResultSet(cols);
  int64_t rows = 0;
  if (key) {
    for (size_t i = 0; i < key->columns.size(); ++i) {
      int at = meta->findColumn(key->columns[i]);
      std::vector<Value> values{
          Value::text(database),
          Value::text(dbo ? "dbo" : owner),
          Value::text(dbo ? meta->name : meta->name.substr(owner.size() + 1)),
          Value::text(at >= 0 ? meta->columns[static_cast<size_t>(at)].name : key->columns[i]),
          Value::integer(static_cast<int64_t>(i + 1)),
          Value::text(key->name),
      };
      f.sink->row(RowReader(&values, &cols));
      ++rows;
    }
  }
  f.sink->endResultSet(rows);
  if (!state_.nocount) f.sink->rowCount(rows);
}

}  // namespace quill::tsql
