#include "app/sql_over_tds.h"

#include <exception>
#include <vector>

#include "db/connection.h"
#include "db/embedded_types.h"
#include "settings/config.h"

namespace quill::app {
namespace {

// The T-SQL type a field of the data layer stands for, as the printer
// lays its column out.
tsql::TypeInfo typeOf(const db::FieldDef& f) {
  using db::FieldType;
  using tsql::SqlType;
  using tsql::TypeInfo;
  int size = f.size > 0 ? f.size : 1;
  switch (f.type) {
    case FieldType::ftSmallint: return TypeInfo::of(SqlType::SmallInt);
    case FieldType::ftInteger: case FieldType::ftAutoInc: return TypeInfo::of(SqlType::Int);
    case FieldType::ftWord: return TypeInfo::of(SqlType::TinyInt);
    case FieldType::ftLargeint: return TypeInfo::of(SqlType::BigInt);
    case FieldType::ftBoolean: return TypeInfo::of(SqlType::Bit);
    case FieldType::ftFloat: return TypeInfo::of(SqlType::Float);
    case FieldType::ftCurrency: return TypeInfo::of(SqlType::Money);
    case FieldType::ftBCD: case FieldType::ftFMTBcd: return TypeInfo::decimal(f.precision, f.scale);
    case FieldType::ftDate: case FieldType::ftTime: case FieldType::ftDateTime: case FieldType::ftTimeStamp:
      return TypeInfo::of(SqlType::DateTime);
    case FieldType::ftFixedChar: return TypeInfo{SqlType::Char, size, 0, 0};
    case FieldType::ftWideString: return TypeInfo::nvarchar(size);
    case FieldType::ftGuid: return TypeInfo::of(SqlType::UniqueIdentifier);
    case FieldType::ftBytes: return TypeInfo{SqlType::Binary, size, 0, 0};
    case FieldType::ftVarBytes: return TypeInfo{SqlType::VarBinary, size, 0, 0};
    case FieldType::ftBlob: case FieldType::ftGraphic: case FieldType::ftTypedBinary:
      return TypeInfo{SqlType::VarBinary, tsql::kMaxSize, 0, 0};
    case FieldType::ftMemo: case FieldType::ftFmtMemo: return TypeInfo{SqlType::NVarChar, tsql::kMaxSize, 0, 0};
    default: return TypeInfo::varchar(size);
  }
}

tsql::SqlError sqlErrorOf(const db::DbMessage& m) {
  tsql::SqlError e;
  e.number = m.number;
  e.severity = m.severity;
  e.state = m.state;
  e.procedure = m.procedure;
  e.line = m.line;
  e.message = m.text;
  return e;
}

// The driver's results handed to the sqlcmd printer as the engine's.
class ToPrinter : public db::ResultReceiver {
 public:
  explicit ToPrinter(tsql::SqlcmdPrinter& printer) : printer_(printer) {}

  void rowCount(int64_t count) override { printer_.rowCount(count); }
  void beginResultSet(const std::vector<db::FieldDef>& fields) override {
    fields_ = fields;
    columns_.assign(fields.size(), {});
    for (size_t i = 0; i < fields.size(); ++i) {
      columns_[i].name = fields[i].name;
      columns_[i].type = typeOf(fields[i]);
    }
    values_.assign(fields.size(), {});
    rows_ = 0;
    printer_.beginResultSet(columns_);
  }
  void row(const db::DriverRow& row) override {
    for (size_t i = 0; i < fields_.size(); ++i) {
      Variant v = row.value(i);
      try {
        values_[i] = db::embedded::engineValueOf(v, fields_[i].type).value;
      } catch (const std::exception&) {
        values_[i] = tsql::Value::text(v.toString());
      }
    }
    printer_.row(tsql::RowReader(&values_, &columns_));
    ++rows_;
  }
  void endResultSet() override { printer_.endResultSet(rows_); }
  void message(const db::DbMessage& info) override { printer_.message(sqlErrorOf(info)); }
  void error(const db::DbMessage& error) override { printer_.error(sqlErrorOf(error)); }

 private:
  tsql::SqlcmdPrinter& printer_;
  std::vector<db::FieldDef> fields_;
  std::vector<tsql::ResultColumn> columns_;
  std::vector<tsql::Value> values_;
  int64_t rows_ = 0;
};

}  // namespace

struct TdsSqlSession::Handle {
  db::Connection connection;
  int queryTimeoutSeconds = 0;
};

std::unique_ptr<TdsSqlSession> TdsSqlSession::open(const TdsTarget& target, std::string& why) {
  auto handle = std::make_unique<Handle>();
  handle->queryTimeoutSeconds = target.queryTimeoutSeconds;
  db::Connection& c = handle->connection;
  try {
    c.setDriver(db::driverFor("sqlserver", programFolder(), readConfigKey(kKeyODBCDriver)));
    c.setClientInfo({}, "quill sql");
    c.setConnectionTimeout(target.loginTimeoutSeconds);
    // "host:port", FreeTDS's own form, is taken as sqlcmd's "host,port".
    std::string server = target.server;
    size_t colon = server.find(':');
    if (colon != std::string::npos && server.find(':', colon + 1) == std::string::npos &&
        server.find(',') == std::string::npos)
      server[colon] = ',';
    c.setProperty("Data Source", server);
    if (!target.database.empty()) c.setProperty("Initial Catalog", target.database);
    c.setProperty("User Id", target.login);
    c.setProperty("PASSWORD", target.password);
    c.open();
  } catch (const std::exception& e) {
    why = e.what();
    return nullptr;
  }
  return std::unique_ptr<TdsSqlSession>(new TdsSqlSession(std::move(handle)));
}

TdsSqlSession::TdsSqlSession(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
TdsSqlSession::~TdsSqlSession() = default;

void TdsSqlSession::execute(const std::string& batch, tsql::SqlcmdPrinter& printer) {
  ToPrinter receiver(printer);
  try {
    handle_->connection.run(handle_->queryTimeoutSeconds,
                            [&](db::DriverConnection& c) { c.execute(batch, receiver); });
  } catch (const db::DatabaseError& e) {
    tsql::SqlError shown = sqlErrorOf(e.message());
    if (shown.message == db::kTimeoutText)
      shown.message = "The batch timed out after " + std::to_string(handle_->queryTimeoutSeconds) + " seconds (-t).";
    printer.error(shown);
  } catch (const std::exception& e) {
    tsql::SqlError shown;
    shown.message = e.what();
    printer.error(shown);
  }
}

}  // namespace quill::app
