#pragma once
// Scripts of batches separated by GO lines, and their sqlcmd-style output.
//
// A separator line holds the word GO alone (any letter case, blanks around
// it allowed); "GO 5" or "GO;" is ordinary script text. Used by `quill sql
// -i` and by the upgrade run.

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "tsql/result.h"

namespace quill::tsql {

struct ScriptBatch {
  std::string text;
  int firstLine = 1;  // line of the script where the batch starts
};

// Every batch, empty ones included (a GO right after a GO gives one).
// Text after the last GO is a batch when it holds anything but blanks.
std::vector<ScriptBatch> splitBatches(std::string_view script);
bool isGoLine(std::string_view line);

// Writes results as `sqlcmd -W -s "|"` shows them: column names joined by
// "|", a line of dashes per column, the rows ("NULL" for null, trailing
// blanks of values dropped), a blank line
// and "(N rows affected)"; PRINT text as is; errors as
// "Msg N, Level L, State S, Server NAME[, Procedure P], Line K" and the
// message on the next line.
class SqlcmdPrinter : public ResultSink {
 public:
  SqlcmdPrinter(std::ostream& out, std::string serverName, int lineOffset = 0)
      : out_(out), server_(std::move(serverName)), lineOffset_(lineOffset) {}

  void setLineOffset(int offset) { lineOffset_ = offset; }
  int errors() const { return errors_; }

  void rowCount(int64_t count) override;
  void beginResultSet(const std::vector<ResultColumn>& columns) override;
  void row(const RowReader& row) override;
  void endResultSet(int64_t rows) override;
  void message(const SqlError& info) override;
  void error(const SqlError& error) override;

 private:
  std::ostream& out_;
  std::string server_;
  int lineOffset_;
  int errors_ = 0;
};

// The text sqlcmd shows for one value.
std::string displayValue(const Value& v, const TypeInfo& type);

}  // namespace quill::tsql
