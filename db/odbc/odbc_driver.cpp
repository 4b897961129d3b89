#include "db/odbc/odbc_driver.h"

#include <sqlext.h>

#include <algorithm>
#include <atomic>
#include <optional>

#include "core/sql_name.h"
#include "db/odbc/connect_text.h"
#include "db/odbc/diagnostics.h"
#include "db/odbc/driver_api.h"
#include "db/odbc/key_lookup.h"
#include "db/odbc/odbc_types.h"

namespace quill::db::odbc {

class Environment {
 public:
  Environment() {
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_)))
      throw QuillError("The ODBC driver manager cannot be started.");
    SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  }
  ~Environment() { SQLFreeHandle(SQL_HANDLE_ENV, env_); }
  Environment(const Environment&) = delete;
  Environment& operator=(const Environment&) = delete;
  SQLHENV handle() const { return env_; }

 private:
  SQLHENV env_ = SQL_NULL_HENV;
};

namespace {

constexpr int kDefaultLoginTimeout = 15;
// The most results one call may hand over; a driver that keeps answering
// past it is looping.
constexpr long kMaxResults = 1L << 24;

std::string lowerAscii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

bool isParameterName(const std::string& name) {
  if (name.size() < 2 || name.size() > 128 || name[0] != '@') return false;
  for (size_t i = 1; i < name.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    bool ok = c >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
              c == '@' || c == '#' || c == '$';
    if (!ok) return false;
  }
  return true;
}

[[noreturn]] void procedureNotFound(std::string_view name) {
  throw DatabaseError({2812, 16, 62, {}, 0, "Could not find stored procedure '" + std::string(name) + "'."});
}

// A procedure name as the statement text may carry it: each part plain
// (letters, digits, _ @ # $) or in brackets, ";1" taken off. Anything else
// is no procedure of ours: the name reaches the text of a statement.
std::string callableName(std::string_view given) {
  std::string name(given);
  size_t semicolon = name.rfind(';');
  if (semicolon != std::string::npos && name.find_first_not_of("0123456789", semicolon + 1) == std::string::npos &&
      semicolon + 1 < name.size())
    name.resize(semicolon);
  bool bracket = false;
  size_t partLength = 0;
  for (char ch : name) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (bracket) {
      if (c == ']') bracket = false;
      else if (c < 0x20) procedureNotFound(given);
      ++partLength;
      continue;
    }
    if (c == '[' && partLength == 0) {
      bracket = true;
      ++partLength;
    } else if (c == '.') {
      if (partLength == 0) procedureNotFound(given);
      partLength = 0;
    } else if (c >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
               c == '@' || c == '#' || c == '$') {
      ++partLength;
    } else {
      procedureNotFound(given);
    }
  }
  if (bracket || partLength == 0 || name.size() > 1000) procedureNotFound(given);
  return name;
}

// "[dbo].[p_calc];1" -> owner "dbo", name "p_calc".
void splitProcedureName(std::string_view full, std::string& owner, std::string& name) {
  std::string text(full);
  size_t semicolon = text.rfind(';');
  if (semicolon != std::string::npos) text.resize(semicolon);
  std::vector<std::string> parts = nameParts(text);
  name = parts.back();
  owner = parts.size() >= 2 ? parts[parts.size() - 2] : std::string();
}

ParamDirection directionOf(SQLSMALLINT columnType) {
  switch (columnType) {
    case SQL_PARAM_INPUT: return ParamDirection::pdInput;
    case SQL_PARAM_INPUT_OUTPUT: return ParamDirection::pdInputOutput;
    case SQL_PARAM_OUTPUT: return ParamDirection::pdOutput;
    case SQL_RETURN_VALUE: return ParamDirection::pdReturnValue;
    default: return ParamDirection::pdUnknown;
  }
}

class RowValues : public DriverRow {
 public:
  explicit RowValues(const std::vector<Variant>& values) : values_(values) {}
  Variant value(size_t column) const override { return values_.at(column); }

 private:
  const std::vector<Variant>& values_;
};

// An open ODBC connection for `given` (a database name beyond ASCII is left
// to the caller's USE: the session starts in master). Throws DatabaseError
// with what SQL Server said.
SQLHDBC openLink(Environment& environment, const ConnectSettings& given, const std::string& odbcDriver) {
  ConnectSettings settings = given;
  if (std::any_of(settings.database.begin(), settings.database.end(), [](char c) { return (c & 0x80) != 0; }))
    settings.database = "master";
  std::string text = connectText(settings, odbcDriver);
  SQLHDBC dbc = SQL_NULL_HDBC;
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, environment.handle(), &dbc)))
    throw DatabaseError({17, 16, 1, {}, 0, kNoServerText});
  int timeout = settings.connectTimeoutSeconds > 0 ? settings.connectTimeoutSeconds : kDefaultLoginTimeout;
  SQLSetConnectAttr(dbc, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(static_cast<intptr_t>(timeout)), 0);
  if (settings.packetSize > 0)
    SQLSetConnectAttr(dbc, SQL_ATTR_PACKET_SIZE,
                      reinterpret_cast<SQLPOINTER>(static_cast<intptr_t>(settings.packetSize)), 0);
  SQLSMALLINT outLength = 0;
  SQLRETURN rc = SQLDriverConnect(dbc, nullptr, reinterpret_cast<SQLCHAR*>(text.data()),
                                  static_cast<SQLSMALLINT>(text.size()), nullptr, 0, &outLength, SQL_DRIVER_NOPROMPT);
  std::fill(text.begin(), text.end(), '\0');  // it held the password
  if (!SQL_SUCCEEDED(rc)) {
    DbMessage failure = connectFailure(readDiagnostics(DriverApi::manager(), SQL_HANDLE_DBC, dbc));
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    throw DatabaseError(failure);
  }
  return dbc;
}

class OdbcConnection : public DriverConnection {
 public:
  OdbcConnection(std::shared_ptr<Environment> environment, SQLHDBC dbc, KeyLookup::Opener keyLink)
      : environment_(std::move(environment)), dbc_(dbc), keys_(std::move(keyLink)) {
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &statement_))) {
      SQLDisconnect(dbc_);
      SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
      throw DatabaseError(lostConnectionMessage());
    }
    StatementTarget target = directStatement(dbc, statement_);
    api_ = target.api;
    stmt_ = target.handle;
    database_ = readCatalog();
  }
  ~OdbcConnection() override {
    api_->freeStmt(stmt_, SQL_CLOSE);
    SQLFreeHandle(SQL_HANDLE_STMT, statement_);
    SQLDisconnect(dbc_);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
  }

  void execute(std::string_view sql, ResultReceiver& receiver) override {
    if (mayChangeKeys(sql)) keys_.forget();
    SQLHSTMT stmt = begin();
    drain(stmt, run(stmt, sql), receiver);
  }

  void execute(std::string_view sql, const std::vector<CallParam>& params, ResultReceiver& receiver) override {
    if (params.empty()) return execute(sql, receiver);
    if (mayChangeKeys(sql)) keys_.forget();
    SQLHSTMT stmt = begin();
    std::vector<std::unique_ptr<BoundParam>> bound;
    std::string declarations;
    for (const CallParam& p : params) {
      CallParam input = p;
      if (input.value.isEmpty()) input.value = Variant::null();
      bound.push_back(bindingOf(input, false));
      if (!declarations.empty()) declarations += ", ";
      declarations += (p.name.empty() || p.name[0] != '@' ? "@" : "") + p.name + " " + bound.back()->declaration;
    }
    // sp_executesql(@statement, @params, values...): the text and the
    // declarations are bound too.
    CallParam text{"@statement", FieldType::ftWideString, 0, 0, 0, ParamDirection::pdInput, Variant(sql)};
    CallParam decl{"@params", FieldType::ftWideString, 0, 0, 0, ParamDirection::pdInput, Variant(declarations)};
    bound.insert(bound.begin(), bindingOf(decl, false));
    bound.insert(bound.begin(), bindingOf(text, false));
    std::string call = "{call sp_executesql(";
    for (size_t i = 0; i < bound.size(); ++i) call += i ? ",?" : "?";
    call += ")}";
    for (size_t i = 0; i < bound.size(); ++i) bind(stmt, static_cast<SQLUSMALLINT>(i + 1), *bound[i]);
    drain(stmt, run(stmt, call), receiver);
  }

  CallOutcome callProcedure(std::string_view name, const std::vector<CallParam>& params,
                            ResultReceiver& receiver) override {
    std::string procedure = callableName(name);
    SQLHSTMT stmt = begin();
    // EXEC @status = name @a = @p1, @b = @p2 OUTPUT through sp_executesql:
    // the arguments go by name, so that any of them may be left to its
    // default, and every value is bound.
    CallParam status{"@__status", FieldType::ftInteger, 0, 0, 0, ParamDirection::pdInputOutput, Variant::null()};
    std::vector<std::unique_ptr<BoundParam>> bound;
    bound.push_back(bindingOf(status, true));
    std::string text = "EXEC @__status = " + procedure;
    std::string declarations = "@__status int OUTPUT";
    size_t slot = 0;
    for (const CallParam& p : params) {
      if (p.direction == ParamDirection::pdReturnValue) continue;
      bool output = p.direction == ParamDirection::pdOutput || p.direction == ParamDirection::pdInputOutput;
      if (p.value.isEmpty() && !output) continue;  // not supplied: the default applies
      std::string argument = p.name.empty() || p.name[0] == '@' ? p.name : "@" + p.name;
      if (!isParameterName(argument)) procedureNotFound(name);
      CallParam value = p;
      if (p.direction == ParamDirection::pdOutput || value.value.isEmpty()) value.value = Variant::null();
      bound.push_back(bindingOf(value, output));
      std::string variable = "@__p" + std::to_string(++slot);
      text += slot == 1 ? " " : ", ";
      text += argument + " = " + variable + (output ? " OUTPUT" : "");
      declarations += ", " + variable + " " + bound.back()->declaration + (output ? " OUTPUT" : "");
    }
    CallParam textParam{"@statement", FieldType::ftWideString, 0, 0, 0, ParamDirection::pdInput, Variant(text)};
    CallParam declParam{"@params", FieldType::ftWideString, 0, 0, 0, ParamDirection::pdInput, Variant(declarations)};
    bound.insert(bound.begin(), bindingOf(declParam, false));
    bound.insert(bound.begin(), bindingOf(textParam, false));
    std::string call = "{call sp_executesql(";
    for (size_t i = 0; i < bound.size(); ++i) call += i ? ",?" : "?";
    call += ")}";
    for (size_t i = 0; i < bound.size(); ++i) bind(stmt, static_cast<SQLUSMALLINT>(i + 1), *bound[i]);
    drain(stmt, run(stmt, call), receiver);
    CallOutcome outcome;
    Variant returned = outputValue(*bound[2]);
    outcome.returnStatus = returned.isNull() ? 0 : returned.toInt32();
    for (size_t i = 3; i < bound.size(); ++i)
      if (bound[i]->ioType != SQL_PARAM_INPUT) outcome.outputs.emplace_back(bound[i]->name, outputValue(*bound[i]));
    return outcome;
  }

  std::vector<ParamDesc> describeProcedure(std::string_view name) override {
    std::string owner, base;
    splitProcedureName(name, owner, base);
    SQLHSTMT stmt = begin();
    SQLRETURN rc = api_->procedureColumns(stmt, nullptr, 0,
                                       owner.empty() ? nullptr : reinterpret_cast<SQLCHAR*>(owner.data()),
                                       static_cast<SQLSMALLINT>(owner.size()), reinterpret_cast<SQLCHAR*>(base.data()),
                                       static_cast<SQLSMALLINT>(base.size()), nullptr, 0);
    ErrorCatcher catcher;
    std::vector<ParamDesc> out;
    if (SQL_SUCCEEDED(rc)) {
      report(stmt, rc, catcher);
      for (;;) {
        rc = api_->fetch(stmt);
        if (rc == SQL_NO_DATA) break;
        report(stmt, rc, catcher);
        if (!SQL_SUCCEEDED(rc)) break;
        out.push_back(procedureColumn(stmt));
      }
      api_->freeStmt(stmt, SQL_CLOSE);
    } else {
      report(stmt, rc, catcher);
    }
    catcher.throwIfFailed();
    std::erase_if(out, [](const ParamDesc& d) { return d.direction == ParamDirection::pdUnknown; });
    if (out.empty()) procedureNotFound(name);
    return out;
  }

  void useDatabase(const std::string& name) override {
    runOwn("USE " + bracketed(name));
  }

  std::string currentDatabase() const override { return database_; }

  void beginTransaction() override { runOwn("BEGIN TRANSACTION"); }
  void commitTransaction() override { runOwn("COMMIT TRANSACTION"); }
  void rollbackTransaction() override { runOwn("ROLLBACK TRANSACTION"); }

  void cancel() override { api_->cancel(stmt_); }

  // Result columns then name their base tables and base columns.
  void askForBaseColumns() { runOwn("SET NO_BROWSETABLE ON"); }

  void setLockWait(int seconds) {
    if (seconds > 0) runOwn("SET LOCK_TIMEOUT " + std::to_string(int64_t{seconds} * 1000));
  }

 private:
  // The statement, cleared of the previous call's cursor and parameters.
  SQLHSTMT begin() {
    if (dead_) throw DatabaseError(lostConnectionMessage());
    SQLHSTMT stmt = stmt_;
    api_->freeStmt(stmt, SQL_CLOSE);
    api_->freeStmt(stmt, SQL_RESET_PARAMS);
    api_->freeStmt(stmt, SQL_UNBIND);
    return stmt;
  }

  void bind(SQLHSTMT stmt, SQLUSMALLINT index, BoundParam& b) {
    SQLLEN room = b.cType == SQL_C_CHAR || b.cType == SQL_C_BINARY ? static_cast<SQLLEN>(b.buffer.size()) : 0;
    SQLRETURN rc = api_->bindParameter(stmt, index, b.ioType, b.cType, b.sqlType, b.columnSize, b.digits,
                                       b.buffer.data(), room, &b.indicator);
    if (!SQL_SUCCEEDED(rc)) {
      ErrorCatcher catcher;
      report(stmt, rc, catcher);
      catcher.throwIfFailed();
    }
  }

  SQLRETURN run(SQLHSTMT stmt, std::string_view text) {
    return api_->execDirect(stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(text.data())),
                            static_cast<SQLINTEGER>(text.size()));
  }

  void runOwn(const std::string& sql) {
    ErrorCatcher catcher;
    execute(sql, catcher);
    catcher.throwIfFailed();
  }

  std::string readCatalog() const {
    char name[512] = {0};
    SQLINTEGER length = 0;
    if (SQL_SUCCEEDED(SQLGetConnectAttr(dbc_, SQL_ATTR_CURRENT_CATALOG, name, sizeof name, &length))) return name;
    return database_;
  }

  // Passes the diagnostics of the last call on; throws when the link is
  // gone. Returns false when the call was cancelled.
  bool report(SQLHSTMT stmt, SQLRETURN rc, ResultReceiver& receiver) {
    if (rc != SQL_SUCCESS_WITH_INFO && rc != SQL_ERROR && rc != SQL_NO_DATA) return true;
    bool cancelled = false;
    std::vector<Diagnostic> diags = readDiagnostics(*api_, SQL_HANDLE_STMT, stmt);
    for (const Diagnostic& d : diags) {
      if (isConnectionLost(d.sqlState)) {
        dead_ = true;
        throw DatabaseError(lostConnectionMessage());
      }
      if (isCancelled(d.sqlState)) {
        cancelled = true;
        continue;
      }
      if (isInformational(d)) receiver.message(d.message);
      else receiver.error(d.message);
    }
    if (rc == SQL_ERROR && diags.empty()) {
      // A failure the driver did not explain: the link is the likely cause.
      dead_ = true;
      throw DatabaseError(lostConnectionMessage());
    }
    return !cancelled;
  }

  // Every result of the call, in order; the output parameters are filled
  // once this returns.
  void drain(SQLHSTMT stmt, SQLRETURN rc, ResultReceiver& receiver) {
    bool cancelled = false;
    for (long results = 0; results < kMaxResults; ++results) {
      if (!report(stmt, rc, receiver)) cancelled = true;
      if (rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO || rc == SQL_NO_DATA) {
        SQLSMALLINT columns = 0;
        if (rc != SQL_NO_DATA) api_->numResultCols(stmt, &columns);
        if (columns > 0) {
          if (!readResultSet(stmt, columns, receiver)) cancelled = true;
          // The count of the rows a SELECT sent, once they are read.
          SQLLEN count = -1;
          if (!cancelled && SQL_SUCCEEDED(api_->rowCount(stmt, &count)) && count >= 0) receiver.rowCount(count);
        } else {
          SQLLEN count = -1;
          if (SQL_SUCCEEDED(api_->rowCount(stmt, &count)) && count >= 0) receiver.rowCount(count);
        }
      }
      if (cancelled) break;
      rc = api_->moreResults(stmt);
      if (rc == SQL_NO_DATA) {
        // The last messages of a batch come with its end.
        if (!report(stmt, rc, receiver)) cancelled = true;
        break;
      }
      if (rc == SQL_INVALID_HANDLE) break;
    }
    database_ = readCatalog();
    if (cancelled) {
      api_->freeStmt(stmt, SQL_CLOSE);
      throw DatabaseError(cancelledMessage());
    }
  }

  bool readResultSet(SQLHSTMT stmt, SQLSMALLINT columns, ResultReceiver& receiver) {
    std::vector<FieldDef> fields;
    fields.reserve(static_cast<size_t>(columns));
    for (SQLUSMALLINT i = 1; i <= static_cast<SQLUSMALLINT>(columns); ++i)
      fields.push_back(fieldDefOf(describe(stmt, i)));
    markKeys(fields);
    receiver.beginResultSet(fields);
    std::vector<Variant> values(fields.size());
    bool completed = true;
    for (;;) {
      SQLRETURN rc = api_->fetch(stmt);
      if (rc == SQL_NO_DATA) break;
      if (!report(stmt, rc, receiver)) completed = false;
      if (!SQL_SUCCEEDED(rc)) break;
      for (size_t c = 0; c < fields.size(); ++c) {
        if (!readColumn(*api_, stmt, static_cast<SQLUSMALLINT>(c + 1), fields[c].type, values[c])) {
          if (!report(stmt, SQL_ERROR, receiver)) completed = false;
        }
      }
      receiver.row(RowValues(values));
    }
    receiver.endResultSet();
    return completed;
  }

  ColumnInfo describe(SQLHSTMT stmt, SQLUSMALLINT column) {
    ColumnInfo info;
    SQLCHAR name[512] = {0};
    SQLSMALLINT nameLength = 0, nullable = SQL_NULLABLE_UNKNOWN;
    api_->describeCol(stmt, column, name, sizeof name, &nameLength, &info.sqlType, &info.size, &info.digits, &nullable);
    info.name = reinterpret_cast<char*>(name);
    info.nullable = nullable != SQL_NO_NULLS;
    SQLLEN numeric = 0;
    if (SQL_SUCCEEDED(api_->colAttribute(stmt, column, SQL_DESC_AUTO_UNIQUE_VALUE, nullptr, 0, nullptr, &numeric)))
      info.identity = numeric == SQL_TRUE;
    info.typeName = textAttribute(stmt, column, SQL_DESC_TYPE_NAME);
    info.baseTable = textAttribute(stmt, column, SQL_DESC_BASE_TABLE_NAME);
    info.baseColumn = textAttribute(stmt, column, SQL_DESC_BASE_COLUMN_NAME);
    // A driver names the base column only where it differs from the label.
    if (!info.baseTable.empty() && info.baseColumn.empty()) info.baseColumn = info.name;
    return info;
  }

  // pfInKey on the fields that are columns of their base table's key.
  void markKeys(std::vector<FieldDef>& fields) {
    std::vector<std::pair<std::string, std::vector<std::string>>> tables;
    for (FieldDef& f : fields) {
      if (f.baseTable.empty() || f.baseColumn.empty()) continue;
      auto known = std::find_if(tables.begin(), tables.end(),
                                [&](const auto& t) { return lowerAscii(t.first) == lowerAscii(f.baseTable); });
      if (known == tables.end()) {
        tables.emplace_back(f.baseTable, keys_.keyColumns(database_, f.baseTable));
        known = tables.end() - 1;
      }
      for (const std::string& key : known->second)
        if (lowerAscii(key) == lowerAscii(f.baseColumn)) f.providerFlags |= pfInKey;
    }
  }

  std::string textAttribute(SQLHSTMT stmt, SQLUSMALLINT column, SQLUSMALLINT field) {
    char text[512] = {0};
    SQLSMALLINT length = 0;
    if (!SQL_SUCCEEDED(api_->colAttribute(stmt, column, field, text, sizeof text, &length, nullptr))) return {};
    return text;
  }

  ParamDesc procedureColumn(SQLHSTMT stmt) {
    auto text = [this, stmt](SQLUSMALLINT column) {
      char buffer[512] = {0};
      SQLLEN indicator = 0;
      if (!SQL_SUCCEEDED(api_->getData(stmt, column, SQL_C_CHAR, buffer, sizeof buffer, &indicator)) ||
          indicator == SQL_NULL_DATA)
        return std::string();
      return std::string(buffer);
    };
    auto number = [this, stmt](SQLUSMALLINT column) {
      SQLINTEGER value = 0;
      SQLLEN indicator = 0;
      if (!SQL_SUCCEEDED(api_->getData(stmt, column, SQL_C_SLONG, &value, sizeof value, &indicator)) ||
          indicator == SQL_NULL_DATA)
        return 0;
      return static_cast<int>(value);
    };
    // SQLProcedureColumns: 4 COLUMN_NAME, 5 COLUMN_TYPE, 6 DATA_TYPE,
    // 7 TYPE_NAME, 8 COLUMN_SIZE, 10 DECIMAL_DIGITS, 14 COLUMN_DEF.
    ParamDesc d;
    d.name = text(4);
    d.direction = directionOf(static_cast<SQLSMALLINT>(number(5)));
    SQLSMALLINT sqlType = static_cast<SQLSMALLINT>(number(6));
    std::string typeName = lowerAscii(text(7));
    int size = number(8);
    int digits = number(10);
    d.type = fieldTypeOf(sqlType, typeName, static_cast<SQLULEN>(size < 0 ? 0 : size));
    switch (d.type) {
      case FieldType::ftString: case FieldType::ftFixedChar: case FieldType::ftWideString: case FieldType::ftBytes:
      case FieldType::ftVarBytes:
        d.size = size;
        break;
      case FieldType::ftGuid: d.size = 38; break;
      case FieldType::ftBCD: d.size = digits; break;
      default: break;
    }
    switch (d.type) {
      case FieldType::ftBCD: case FieldType::ftCurrency: case FieldType::ftSmallint: case FieldType::ftInteger:
      case FieldType::ftWord: case FieldType::ftLargeint: case FieldType::ftFloat:
        d.precision = size;
        break;
      default: break;
    }
    if (d.type == FieldType::ftBCD || d.type == FieldType::ftCurrency) d.scale = digits;
    d.hasDefault = !text(14).empty();
    return d;
  }

  std::shared_ptr<Environment> environment_;
  SQLHDBC dbc_;
  SQLHSTMT statement_ = SQL_NULL_HSTMT;  // the driver manager's
  // Where the statement's work goes (db/odbc/driver_api.h).
  const DriverApi* api_ = nullptr;
  SQLHSTMT stmt_ = SQL_NULL_HSTMT;
  std::string database_;
  bool dead_ = false;
  KeyLookup keys_;
};

}  // namespace

OdbcDriver::OdbcDriver(std::string odbcDriver)
    : odbcDriver_(std::move(odbcDriver)), environment_(std::make_shared<Environment>()) {}

OdbcDriver::~OdbcDriver() = default;

std::unique_ptr<DriverConnection> OdbcDriver::connect(const ConnectSettings& given) {
  // The login record carries the database in the driver's idea of the
  // client's character set before ClientCharset applies: a name beyond
  // ASCII is entered with USE once the session is open.
  std::string database = given.database;
  bool useAfterLogin = std::any_of(database.begin(), database.end(), [](char c) { return (c & 0x80) != 0; });
  SQLHDBC dbc = openLink(*environment_, given, odbcDriver_);
  // The second connection of the key lookup logs in as this one does.
  KeyLookup::Opener opener = [environment = environment_, given, driver = odbcDriver_] {
    return openLink(*environment, given, driver);
  };
  auto connection = std::make_unique<OdbcConnection>(environment_, dbc, std::move(opener));
  connection->askForBaseColumns();
  connection->setLockWait(given.lockWaitSeconds);
  if (useAfterLogin) connection->useDatabase(database);
  return connection;
}

}  // namespace quill::db::odbc
