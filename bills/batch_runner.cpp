#include "bills/batch_runner.h"

#include "core/encoding.h"
#include "core/error.h"

namespace quill::bills {
namespace {

// The query's text is its lines each ended by CR LF, so a text whose lines
// are ended already goes in as one line without its last break.
void setText(db::Query& query, std::string text) {
  std::vector<std::string>& lines = query.sql();
  lines.clear();
  if (text.empty()) return;
  if (text.ends_with("\r\n")) text.resize(text.size() - 2);
  lines.push_back(std::move(text));
}

void rollbackQuietly(db::Connection& connection) {
  try {
    if (connection.connected() && connection.inTransaction()) connection.rollbackTrans();
  } catch (...) {
    // The call fails with the error that led here.
  }
}

}  // namespace

std::string normaliseLineBreaks(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 32 + 2);
  size_t i = 0;
  while (i < text.size()) {
    size_t end = text.find_first_of("\r\n", i);
    if (end == std::string_view::npos) end = text.size();
    out.append(text, i, end - i);
    out.append("\r\n");
    if (end < text.size() && text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ++end;
    i = end + 1;
  }
  return out;
}

int32_t runBillBatch(db::Connection& connection, db::Query& query, std::string_view batch) {
  std::string text(batch);
  query.close();
  connection.beginTrans();
  try {
    setText(query, std::move(text));
    query.open();
    int32_t code = query.eof() ? 0 : query.fieldByName("VchCode").toInt32();
    if (code > 0)
      connection.commitTrans();
    else
      connection.rollbackTrans();
    return code;
  } catch (...) {
    rollbackQuietly(connection);
    throw;
  }
}

void runClientBatch(db::Connection& connection, db::Query& query, std::string_view text) {
  std::string narrow = throughNarrow(normaliseLineBreaks(text));
  query.close();
  connection.beginTrans();
  try {
    if (narrow.empty()) throw QuillError(kNoCommandText);
    setText(query, std::move(narrow));
    query.execSQL();
    connection.commitTrans();
  } catch (...) {
    rollbackQuietly(connection);
    throw;
  }
}

}  // namespace quill::bills
