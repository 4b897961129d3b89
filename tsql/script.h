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

// How results are laid out, as sqlcmd's options say it.
struct SqlcmdFormat {
  std::string separator = "|";  // -s
  bool trim = true;             // -W: no padding, trailing blanks dropped
  // -h: -1 no column headings; 0 once per result; N > 0 again every N rows.
  int headings = 0;
};

// Writes results as sqlcmd shows them (by default as `sqlcmd -W -s "|"`):
// column names joined by the separator, a line of dashes per column, the
// rows ("NULL" for null), a blank line and "(N rows affected)"; without
// trim each column is padded to its type's display width (at most 256) or
// its name's; PRINT text as is; errors as
// "Msg N, Level L, State S, Server NAME[, Procedure P], Line K" and the
// message on the next line.
class SqlcmdPrinter : public ResultSink {
 public:
  SqlcmdPrinter(std::ostream& out, std::string serverName, int lineOffset = 0, SqlcmdFormat format = {})
      : out_(out), server_(std::move(serverName)), lineOffset_(lineOffset), format_(std::move(format)) {}

  void setLineOffset(int offset) { lineOffset_ = offset; }
  int errors() const { return errors_; }
  // Errors since the last call (a batch's own).
  int takeErrors() { int n = errors_ - taken_; taken_ = errors_; return n; }

  void rowCount(int64_t count) override;
  void beginResultSet(const std::vector<ResultColumn>& columns) override;
  void row(const RowReader& row) override;
  void endResultSet(int64_t rows) override;
  void message(const SqlError& info) override;
  void error(const SqlError& error) override;

 private:
  void headings();

  std::ostream& out_;
  std::string server_;
  int lineOffset_;
  SqlcmdFormat format_;
  int errors_ = 0;
  int taken_ = 0;
  std::vector<ResultColumn> columns_;
  std::vector<size_t> widths_;
  int64_t rowsSinceHeadings_ = 0;
};

// The text sqlcmd shows for one value.
std::string displayValue(const Value& v, const TypeInfo& type);
// The columns sqlcmd gives a value of the type when it pads (at most 256).
size_t displayWidthOf(const TypeInfo& type);

}  // namespace quill::tsql
