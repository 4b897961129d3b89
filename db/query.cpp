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

void Query::runForOpen(DriverConnection& session, ResultCollector& collector) {
  session.execute(sqlText(), collector);
}

int64_t Query::execSQL() {
  ResultCollector collector(ResultCollector::Options{false, false, nullptr});
  std::string text = sqlText();
  requireConnection().run(commandTimeout(), [&](DriverConnection& session) {
    session.execute(text, collector);
    collector.throwIfFailed();
  });
  return collector.rowsAffected();
}

}  // namespace quill::db
