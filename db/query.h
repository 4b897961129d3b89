#pragma once
// An ADO-like query (qry_Open, qry_Execute, ...): SQL lines run as one
// batch. open() keeps the first result set (see db/command_data_set.h);
// execSQL() runs the batch without keeping rows and returns the rows
// affected as the database reports them: the count of the first statement
// that reports one (not a result set's), -1 when none does (SET NOCOUNT ON).
// Any error the database reports fails either call with its message.
//
// Parameters, when there are any, are variables of the batch (@name) that
// hold their values: the values are bound, never spliced into the text.

#include <cstdint>
#include <string>
#include <vector>

#include "db/command_data_set.h"
#include "db/parameters.h"

namespace quill::db {

class Query : public CommandDataSet {
 public:
  using CommandDataSet::CommandDataSet;

  // The SQL lines; the batch is the lines, each followed by CR LF.
  std::vector<std::string>& sql() { return sql_; }
  const std::vector<std::string>& sql() const { return sql_; }
  std::string sqlText() const;

  int64_t execSQL();

  Parameters& parameters() { return parameters_; }
  const Parameters& parameters() const { return parameters_; }

 protected:
  void runForOpen(DriverConnection& session, ResultCollector& collector) override;

 private:
  void runBatch(DriverConnection& session, ResultReceiver& receiver) const;

  std::vector<std::string> sql_;
  Parameters parameters_;
};

}  // namespace quill::db
