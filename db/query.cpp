/*
 * Runs the SQL lines as one batch through a driver session and feeds every result to a receiver,
 * with the parameters bound when there are any.
 */
#include "db/query.h"

namespace quill::db {

std::string Query::sqlText() const {
  std::string text;
  for (const std::string& line : sql_) {
    text.append(line);
    text.append("\r\n");
  }
  return text;
}

void Query::runBatch(DriverConnection& session, ResultReceiver& receiver) const {
  // Without parameters the batch goes through the execute overload that takes no parameter list.
  if (parameters_.empty()) {
    session.execute(sqlText(), receiver);
    return;
  }
  std::vector<CallParam> params;
  params.reserve(parameters_.count());
  for (const Parameter& p : parameters_)
    params.push_back(CallParam{p.name(), p.dataType(), p.size(), p.precision(), p.numericScale(), p.direction(), p.value()});
  session.execute(sqlText(), params, receiver);
}

void Query::runForOpen(DriverConnection& session, ResultCollector& collector) { runBatch(session, collector); }

int64_t Query::execSQL() {
  // Rows are not kept and BCD is not turned into float, so only counts and errors are gathered.
  ResultCollector collector(ResultCollector::Options{false, false, nullptr});
  requireConnection().run(commandTimeout(), [&](DriverConnection& session) {
    runBatch(session, collector);
    // Thrown inside the run callback, before the row count is read.
    collector.throwIfFailed();
  });
  return collector.rowsAffected();
}

}  // namespace quill::db
