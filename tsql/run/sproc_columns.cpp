// sp_sproc_columns: the parameters of a stored procedure as ODBC drivers
// read them for SQLProcedureColumns (@RETURN_VALUE first, then the
// declared parameters), in the columns and codes SQL Server answers with.
// An unknown procedure gives an empty result, as there.

#include "tsql/error.h"
#include "tsql/run/interpreter.h"
#include "tsql/run/odbc_types.h"

namespace quill::tsql {
namespace {

// COLUMN_TYPE codes.
constexpr int kParamInput = 1, kParamInputOutput = 2, kReturnValue = 5;

}  // namespace

void Interpreter::runSprocColumns(const std::vector<CallArg>& args, Frame& f) {
  std::string name = callArgumentText(callArgument(args, "@procedure_name", 0));
  std::string owner = callArgumentText(callArgument(args, "@procedure_owner", 1));
  const Value* version = callArgument(args, "@odbcver", 4);
  bool odbc3 = version && !version->isNull() && version->toDisplay() == "3";
  if (name.empty()) throw errors::missingArgument("sp_sproc_columns", "@procedure_name");

  struct Column {
    const char* name;
    TypeInfo type;
  };
  const TypeInfo sysname = TypeInfo::nvarchar(128);
  const TypeInfo small = TypeInfo::of(SqlType::SmallInt);
  const TypeInfo integer = TypeInfo::of(SqlType::Int);
  const Column layout[] = {
      {"PROCEDURE_QUALIFIER", sysname}, {"PROCEDURE_OWNER", sysname}, {"PROCEDURE_NAME", TypeInfo::nvarchar(134)},
      {"COLUMN_NAME", sysname}, {"COLUMN_TYPE", small}, {"DATA_TYPE", small}, {"TYPE_NAME", sysname},
      {"PRECISION", integer}, {"LENGTH", integer}, {"SCALE", small}, {"RADIX", small}, {"NULLABLE", small},
      {"REMARKS", TypeInfo::varchar(254)}, {"COLUMN_DEF", TypeInfo::nvarchar(4000)}, {"SQL_DATA_TYPE", small},
      {"SQL_DATETIME_SUB", small}, {"CHAR_OCTET_LENGTH", integer}, {"ORDINAL_POSITION", integer},
      {"IS_NULLABLE", TypeInfo::varchar(254)}, {"SS_DATA_TYPE", TypeInfo::of(SqlType::TinyInt)},
  };
  std::vector<ResultColumn> cols;
  for (const Column& c : layout) {
    ResultColumn col;
    col.name = c.name;
    col.type = c.type;
    cols.push_back(col);
  }

  std::shared_ptr<Module> module;
  std::string procedure;
  // A procedure of another schema than dbo is stored as "owner.name".
  bool dbo = owner.empty() || lowerAscii(owner) == "dbo";
  try {
    CachedProcedure& p = state_.procedures.load(*state_.conn, dbo ? name : owner + "." + name);
    module = p.module;
    procedure = module->procedureName.empty() || !dbo ? name : module->procedureName;
  } catch (const SqlException& e) {
    if (e.error().number != 2812) throw;
  }

  f.sink->beginResultSet(cols);
  int64_t rows = 0;
  auto emit = [&](const std::string& column, const TypeInfo& type, int columnType, int position) {
    OdbcType o = odbcTypeOf(type, odbc3);
    bool isDate = o.dataType == kSqlTypeTimestamp || o.dataType == kSqlDateTime2;
    bool isText = type.isString();
    std::string typeName = type.name();
    size_t paren = typeName.find('(');
    if (paren != std::string::npos) typeName.resize(paren);
    std::vector<Value> values{
        Value::text(state_.conn->database->name),
        Value::text(dbo ? "dbo" : owner),
        Value::text(procedure + ";1"),
        Value::text(column),
        Value::integer(columnType),
        Value::integer(o.dataType),
        Value::text(typeName),
        Value::integer(o.precision),
        Value::integer(o.length),
        o.scale < 0 ? Value() : Value::integer(o.scale),
        type.isNumeric() ? Value::integer(10) : Value(),
        Value::integer(1),
        Value(),
        Value(),
        Value::integer(isDate ? 9 : o.dataType),
        isDate ? Value::integer(3) : Value(),
        isText || o.dataType == kSqlBinary || o.dataType == kSqlVarBinary ? Value::integer(o.length) : Value(),
        Value::integer(position),
        Value::text("YES"),
        Value::integer(0),
    };
    f.sink->row(RowReader(&values, &cols));
    ++rows;
  };
  if (module) {
    emit("@RETURN_VALUE", TypeInfo::of(SqlType::Int), kReturnValue, 0);
    int position = 0;
    for (const ProcParam& p : module->params)
      emit(p.name, p.type, p.output ? kParamInputOutput : kParamInput, ++position);
  }
  f.sink->endResultSet(rows);
  if (!state_.nocount) f.sink->rowCount(rows);
}

}  // namespace quill::tsql
