// sp_sproc_columns: the parameters of a stored procedure as ODBC drivers
// read them for SQLProcedureColumns (@RETURN_VALUE first, then the
// declared parameters), in the columns and codes SQL Server answers with.
// An unknown procedure gives an empty result, as there.

#include "tsql/error.h"
#include "tsql/run/interpreter.h"

namespace quill::tsql {
namespace {

// ODBC's type codes.
constexpr int kSqlChar = 1, kSqlNumeric = 2, kSqlDecimal = 3, kSqlInteger = 4, kSqlSmallint = 5, kSqlFloat = 6,
              kSqlReal = 7, kSqlVarchar = 12, kSqlDateTime2 = 11, kSqlTypeTimestamp = 93, kSqlLongVarchar = -1,
              kSqlBinary = -2, kSqlVarBinary = -3, kSqlLongVarBinary = -4, kSqlBigint = -5, kSqlTinyint = -6,
              kSqlBit = -7, kSqlWChar = -8, kSqlWVarchar = -9, kSqlWLongVarchar = -10, kSqlGuid = -11;
// COLUMN_TYPE codes.
constexpr int kParamInput = 1, kParamInputOutput = 2, kReturnValue = 5;

struct OdbcType {
  int dataType;
  int precision;  // COLUMN_SIZE
  int length;     // BUFFER_LENGTH
  int scale;      // -1: NULL
};

OdbcType odbcTypeOf(const TypeInfo& t, bool odbc3) {
  const int maxLength = 2147483647;
  bool isMax = t.size == kMaxSize;
  switch (t.type) {
    case SqlType::Bit: return {kSqlBit, 1, 1, -1};
    case SqlType::TinyInt: return {kSqlTinyint, 3, 1, 0};
    case SqlType::SmallInt: return {kSqlSmallint, 5, 2, 0};
    case SqlType::Int: case SqlType::Unknown: return {kSqlInteger, 10, 4, 0};
    case SqlType::BigInt: return {kSqlBigint, 19, 8, 0};
    case SqlType::Decimal: return {kSqlDecimal, t.precision, t.precision + 2, t.scale};
    case SqlType::Numeric: return {kSqlNumeric, t.precision, t.precision + 2, t.scale};
    case SqlType::Money: return {kSqlDecimal, 19, 21, 4};
    case SqlType::SmallMoney: return {kSqlDecimal, 10, 12, 4};
    case SqlType::Float: return {kSqlFloat, 15, 8, -1};
    case SqlType::Real: return {kSqlReal, 7, 4, -1};
    case SqlType::Char: return {kSqlChar, t.size, t.size, -1};
    case SqlType::VarChar:
      return isMax ? OdbcType{kSqlLongVarchar, maxLength, maxLength, -1} : OdbcType{kSqlVarchar, t.size, t.size, -1};
    case SqlType::NChar: return {kSqlWChar, t.size, t.size * 2, -1};
    case SqlType::NVarChar:
      return isMax ? OdbcType{kSqlWLongVarchar, maxLength / 2, maxLength, -1}
                   : OdbcType{kSqlWVarchar, t.size, t.size * 2, -1};
    case SqlType::Text: return {kSqlLongVarchar, maxLength, maxLength, -1};
    case SqlType::NText: return {kSqlWLongVarchar, maxLength / 2, maxLength, -1};
    case SqlType::DateTime: return {odbc3 ? kSqlTypeTimestamp : kSqlDateTime2, 23, 16, 3};
    case SqlType::SmallDateTime: return {odbc3 ? kSqlTypeTimestamp : kSqlDateTime2, 16, 16, 0};
    case SqlType::Binary: return {kSqlBinary, t.size, t.size, -1};
    case SqlType::VarBinary:
      return isMax ? OdbcType{kSqlLongVarBinary, maxLength, maxLength, -1}
                   : OdbcType{kSqlVarBinary, t.size, t.size, -1};
    case SqlType::Image: return {kSqlLongVarBinary, maxLength, maxLength, -1};
    case SqlType::UniqueIdentifier: return {kSqlGuid, 36, 16, -1};
    // ODBC's date and timestamp, and the driver's own time2 and offset types.
    case SqlType::Date: return {odbc3 ? 91 : 9, 10, 6, -1};
    case SqlType::Time: return {-154, t.precision, 12, t.scale};
    case SqlType::DateTime2: return {odbc3 ? kSqlTypeTimestamp : kSqlDateTime2, t.precision, 16, t.scale};
    case SqlType::DateTimeOffset: return {-155, t.precision, 20, t.scale};
  }
  return {kSqlVarchar, t.size, t.size, -1};
}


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
  try {
    CachedProcedure& p = state_.procedures.load(*state_.conn, name);
    module = p.module;
    procedure = module->procedureName.empty() ? name : module->procedureName;
  } catch (const SqlException& e) {
    if (e.error().number != 2812) throw;
  }
  if (module && !owner.empty() && lowerAscii(owner) != "dbo") module.reset();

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
        Value::text("dbo"),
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
