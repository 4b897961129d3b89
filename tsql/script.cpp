// GO-separated scripts and the sqlcmd output format.

#include "tsql/script.h"

#include <cctype>

namespace quill::tsql {

bool isGoLine(std::string_view line) {
  size_t b = 0, e = line.size();
  while (b < e && (line[b] == ' ' || line[b] == '\t' || line[b] == '\r')) ++b;
  while (e > b && (line[e - 1] == ' ' || line[e - 1] == '\t' || line[e - 1] == '\r')) --e;
  return e - b == 2 && (line[b] == 'g' || line[b] == 'G') && (line[b + 1] == 'o' || line[b + 1] == 'O');
}

std::vector<ScriptBatch> splitBatches(std::string_view script) {
  std::vector<ScriptBatch> out;
  ScriptBatch current;
  int line = 1;
  size_t pos = 0;
  while (pos <= script.size()) {
    size_t nl = script.find('\n', pos);
    std::string_view text = script.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    if (isGoLine(text)) {
      out.push_back(std::move(current));
      current = ScriptBatch();
      current.firstLine = line + 1;
    } else {
      current.text.append(text);
      if (nl != std::string_view::npos) current.text.push_back('\n');
    }
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
    ++line;
  }
  bool blank = true;
  for (char c : current.text)
    if (!std::isspace(static_cast<unsigned char>(c))) blank = false;
  if (!blank) out.push_back(std::move(current));
  return out;
}

std::string displayValue(const Value& v, const TypeInfo& type) {
  if (v.isNull()) return "NULL";
  if (type.repr() == Repr::Decimal && v.kind() == Repr::Decimal) return formatDecimal(v.asInteger(), type.scale);
  return v.toDisplay();
}

void SqlcmdPrinter::rowCount(int64_t count) { out_ << "(" << count << " rows affected)\n"; }

void SqlcmdPrinter::beginResultSet(const std::vector<ResultColumn>& columns) {
  std::string header, dashes;
  for (size_t i = 0; i < columns.size(); ++i) {
    if (i) {
      header += "|";
      dashes += "|";
    }
    header += columns[i].name;
    dashes.append(std::max<size_t>(1, columns[i].name.size()), '-');
  }
  out_ << header << "\n" << dashes << "\n";
}

void SqlcmdPrinter::row(const RowReader& row) {
  std::string line;
  for (size_t i = 0; i < row.size(); ++i) {
    if (i) line += "|";
    // -W: trailing blanks of each value are dropped.
    std::string v = displayValue(row.value(i), row.column(i).type);
    while (!v.empty() && v.back() == ' ') v.pop_back();
    line += v;
  }
  out_ << line << "\n";
}

void SqlcmdPrinter::endResultSet(int64_t) { out_ << "\n"; }

void SqlcmdPrinter::message(const SqlError& info) {
  if (info.number != 0 && info.severity > 0 && info.number != 50000) {
    out_ << "Msg " << info.number << ", Level " << info.severity << ", State " << info.state << ", Server " << server_
         << ", Line " << info.line + lineOffset_ << "\n";
  }
  out_ << info.message << "\n";
}

void SqlcmdPrinter::error(const SqlError& e) {
  ++errors_;
  out_ << "Msg " << e.number << ", Level " << e.severity << ", State " << e.state << ", Server " << server_;
  if (!e.procedure.empty()) out_ << ", Procedure " << e.procedure << ", Line " << e.line;
  else out_ << ", Line " << e.line + lineOffset_;
  out_ << "\n" << e.message << "\n";
}

}  // namespace quill::tsql
