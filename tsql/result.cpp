// Rows read in place from a SQLite statement or from values, and the sink
// that keeps everything.

#include "tsql/result.h"

#include <sqlite3.h>

#include "tsql/temporal.h"

namespace quill::tsql {

bool RowReader::isNull(size_t i) const {
  if (values_) return (*values_)[i].isNull();
  return sqlite3_column_type(stmt_, static_cast<int>(i)) == SQLITE_NULL;
}

Value RowReader::value(size_t i) const {
  if (values_) return (*values_)[i];
  int c = static_cast<int>(i);
  int st = sqlite3_column_type(stmt_, c);
  if (st == SQLITE_NULL) return {};
  const TypeInfo& t = (*columns_)[i].type;
  switch (t.repr()) {
    case Repr::Integer: return Value::integer(sqlite3_column_int64(stmt_, c));
    case Repr::Decimal:
      if (st == SQLITE_FLOAT) return Value::floating(sqlite3_column_double(stmt_, c) / static_cast<double>(pow10i(t.scale)));
      return Value::decimal(sqlite3_column_int64(stmt_, c), t.scale);
    case Repr::Float: return Value::floating(sqlite3_column_double(stmt_, c));
    case Repr::DateTime: return Value::dateTime(sqlite3_column_double(stmt_, c));
    case Repr::Temporal: return temporalFromStored(t, sqlite3_column_int64(stmt_, c), text(i), st == SQLITE_TEXT);
    case Repr::Binary: {
      const void* b = sqlite3_column_blob(stmt_, c);
      return Value::binary(std::string(static_cast<const char*>(b), sqlite3_column_bytes(stmt_, c)));
    }
    case Repr::Guid: return Value::guid(std::string(text(i)));
    default: return Value::text(std::string(text(i)));
  }
}

int64_t RowReader::integer(size_t i) const {
  if (values_) return (*values_)[i].asInteger();
  return sqlite3_column_int64(stmt_, static_cast<int>(i));
}

double RowReader::real(size_t i) const {
  if (values_) return (*values_)[i].toDouble();
  return sqlite3_column_double(stmt_, static_cast<int>(i));
}

std::string_view RowReader::text(size_t i) const {
  if (values_) return (*values_)[i].asString();
  int c = static_cast<int>(i);
  const unsigned char* t = sqlite3_column_text(stmt_, c);
  return t ? std::string_view(reinterpret_cast<const char*>(t), sqlite3_column_bytes(stmt_, c)) : std::string_view();
}

void CollectingSink::rowCount(int64_t count) { events.push_back({Event::Kind::RowCount, count, 0, {}}); }

void CollectingSink::beginResultSet(const std::vector<ResultColumn>& columns) {
  resultSets.push_back({columns, {}});
  events.push_back({Event::Kind::ResultSet, 0, resultSets.size() - 1, {}});
}

void CollectingSink::row(const RowReader& row) {
  std::vector<Value> values;
  values.reserve(row.size());
  for (size_t i = 0; i < row.size(); ++i) values.push_back(row.value(i));
  resultSets.back().rows.push_back(std::move(values));
}

void CollectingSink::message(const SqlError& info) { events.push_back({Event::Kind::Message, 0, 0, info}); }

void CollectingSink::error(const SqlError& error) {
  events.push_back({Event::Kind::Error, 0, 0, error});
  errors.push_back(error);
}

}  // namespace quill::tsql
