// GO-separated scripts and the sqlcmd output format.

#include "tsql/script.h"

#include <algorithm>
#include <cctype>

#include "core/encoding.h"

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

size_t displayWidthOf(const TypeInfo& type) {
  constexpr size_t kWidest = 256;
  switch (type.type) {
    case SqlType::Bit: return 1;
    case SqlType::TinyInt: return 3;
    case SqlType::SmallInt: return 6;
    case SqlType::Int: return 11;
    case SqlType::BigInt: return 20;
    case SqlType::Decimal:
    case SqlType::Numeric: return static_cast<size_t>(type.precision) + 2;
    case SqlType::Money: return 21;
    case SqlType::SmallMoney: return 12;
    case SqlType::Float: return 24;
    case SqlType::Real: return 14;
    case SqlType::DateTime: return 23;
    case SqlType::SmallDateTime: return 19;
    case SqlType::UniqueIdentifier: return 36;
    case SqlType::Date:
    case SqlType::Time:
    case SqlType::DateTime2:
    case SqlType::DateTimeOffset: return type.precision;  // the length of its text
    case SqlType::Char:
    case SqlType::VarChar:
    case SqlType::NChar:
    case SqlType::NVarChar:
      return type.size <= 0 ? kWidest : std::min<size_t>(static_cast<size_t>(type.size), kWidest);
    case SqlType::Binary:
    case SqlType::VarBinary:
      return type.size <= 0 ? kWidest : std::min<size_t>(2 + 2 * static_cast<size_t>(type.size), kWidest);
    default: return kWidest;
  }
}

namespace {

std::string padTo(std::string text, size_t width) {
  size_t w = displayWidth(text);
  if (w < width) text.append(width - w, ' ');
  return text;
}

}  // namespace

void SqlcmdPrinter::beginResultSet(const std::vector<ResultColumn>& columns) {
  columns_ = columns;
  widths_.assign(columns.size(), 0);
  for (size_t i = 0; i < columns.size(); ++i)
    widths_[i] = std::max(displayWidth(columns[i].name), displayWidthOf(columns[i].type));
  rowsSinceHeadings_ = 0;
  if (format_.headings >= 0) headings();
}

void SqlcmdPrinter::headings() {
  std::string header, dashes;
  for (size_t i = 0; i < columns_.size(); ++i) {
    if (i) {
      header += format_.separator;
      dashes += format_.separator;
    }
    if (format_.trim) {
      header += columns_[i].name;
      dashes.append(std::max<size_t>(1, columns_[i].name.size()), '-');
    } else {
      header += padTo(columns_[i].name, widths_[i]);
      dashes.append(widths_[i], '-');
    }
  }
  if (!format_.trim) {
    while (!header.empty() && header.back() == ' ') header.pop_back();
  }
  out_ << header << "\n" << dashes << "\n";
}

void SqlcmdPrinter::row(const RowReader& row) {
  if (format_.headings > 0 && rowsSinceHeadings_ == format_.headings) {
    out_ << "\n";
    headings();
    rowsSinceHeadings_ = 0;
  }
  ++rowsSinceHeadings_;
  std::string line;
  for (size_t i = 0; i < row.size(); ++i) {
    if (i) line += format_.separator;
    std::string v = displayValue(row.value(i), row.column(i).type);
    if (format_.trim) {
      // -W: trailing blanks of each value are dropped.
      while (!v.empty() && v.back() == ' ') v.pop_back();
      line += v;
    } else {
      line += padTo(std::move(v), i < widths_.size() ? widths_[i] : 0);
    }
  }
  if (!format_.trim) {
    while (!line.empty() && line.back() == ' ') line.pop_back();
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
