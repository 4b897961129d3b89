#pragma once
// What a batch or procedure call hands back, in order, as a stream: row
// counts, result sets (metadata, then rows one at a time, never gathered in
// memory), informational messages and errors. A ResultSink is called on the
// thread that runs the batch, one call at a time.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tsql/error.h"
#include "tsql/types.h"
#include "tsql/value.h"

// The SQLite statement a row is read from (opaque here).
struct sqlite3_stmt;

namespace quill::tsql {

// One column of a result set, with SQL Server's metadata.
struct ResultColumn {
  std::string name;
  TypeInfo type;
  bool nullable = true;
  bool identity = false;
  bool readOnly = false;      // computed: no base column
  std::string baseTable;      // where the column comes straight from a table
  std::string baseColumn;
  bool key = false;           // part of the base table's primary key
};

// One row of a result set. Valid only during ResultSink::row(); reads the
// current row in place (no copy until value() or text() is asked for).
class RowReader {
 public:
  RowReader(sqlite3_stmt* stmt, const std::vector<ResultColumn>* columns) : stmt_(stmt), columns_(columns) {}
  RowReader(const std::vector<Value>* values, const std::vector<ResultColumn>* columns)
      : values_(values), columns_(columns) {}

  size_t size() const { return columns_->size(); }
  const ResultColumn& column(size_t i) const { return (*columns_)[i]; }
  bool isNull(size_t i) const;
  // The value in the column's T-SQL type (decimals exact, dates as OLE dates).
  Value value(size_t i) const;
  // Fast access for copying into buffers: integers and the scaled form of
  // decimals; floats and OLE dates; text and binary bytes.
  int64_t integer(size_t i) const;
  double real(size_t i) const;
  std::string_view text(size_t i) const;

 private:
  sqlite3_stmt* stmt_ = nullptr;
  const std::vector<Value>* values_ = nullptr;
  const std::vector<ResultColumn>* columns_;
};

// A result set that fails midway gets error() instead of endResultSet().
class ResultSink {
 public:
  virtual ~ResultSink() = default;
  // "(N rows affected)": after INSERT/UPDATE/DELETE and after a result set,
  // unless SET NOCOUNT ON.
  virtual void rowCount(int64_t count) { (void)count; }
  virtual void beginResultSet(const std::vector<ResultColumn>& columns) { (void)columns; }
  virtual void row(const RowReader& row) { (void)row; }
  virtual void endResultSet(int64_t rows) { (void)rows; }
  // PRINT and RAISERROR with severity 10 or less.
  virtual void message(const SqlError& info) { (void)info; }
  virtual void error(const SqlError& error) { (void)error; }
};

// A sink that keeps everything, for tests and small results.
class CollectingSink : public ResultSink {
 public:
  struct ResultSet {
    std::vector<ResultColumn> columns;
    std::vector<std::vector<Value>> rows;
  };
  struct Event {
    enum class Kind { RowCount, ResultSet, Message, Error } kind;
    int64_t count = 0;
    size_t resultSet = 0;
    SqlError message;
  };

  void rowCount(int64_t count) override;
  void beginResultSet(const std::vector<ResultColumn>& columns) override;
  void row(const RowReader& row) override;
  void message(const SqlError& info) override;
  void error(const SqlError& error) override;

  std::vector<ResultSet> resultSets;
  std::vector<Event> events;
  std::vector<SqlError> errors;
};

}  // namespace quill::tsql
