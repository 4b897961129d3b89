#pragma once
// An ADO-like query (qry_Open, qry_Execute, ...): SQL lines run as one
// batch. open() keeps the first result set (see db/command_data_set.h);
// execSQL() runs the batch without keeping rows and returns the rows
// affected as the database reports them: the count of the first statement
// that reports one (not a result set's), -1 when none does (SET NOCOUNT ON).
// Any error the database reports fails either call with its message.

#include <cstdint>
#include <string>
#include <vector>

#include "db/command_data_set.h"

namespace quill::db {

class Query : public CommandDataSet {
 public:
  using CommandDataSet::CommandDataSet;

  // The SQL lines; the batch is the lines, each followed by CR LF.
  std::vector<std::string>& sql() { return sql_; }
  const std::vector<std::string>& sql() const { return sql_; }
  std::string sqlText() const;

  int64_t execSQL();

 protected:
  void runForOpen(DriverConnection& session, ResultCollector& collector) override;

 private:
  std::vector<std::string> sql_;
};

}  // namespace quill::db
