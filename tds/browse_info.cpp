/*
 * Builds the TABNAME and COLINFO tokens from result columns. It first gives each distinct base
 * table, matched case-insensitively, a 1-based number, then writes TABNAME with the table names
 * and COLINFO with one entry per column that points at its table number. Each token's two-byte
 * length is written as zero and patched afterwards by putLength. If either length overflows,
 * everything appended is cut back, leaving out as it was.
 */
#include "tds/browse_info.h"

#include "core/ini_file.h"
#include "tds/bytes.h"
#include "tds/protocol.h"

namespace quill::tds {
namespace {

constexpr uint8_t kColInfoExpression = 0x04;
constexpr uint8_t kColInfoKey = 0x08;
constexpr uint8_t kColInfoDifferentName = 0x20;
// ColNum and TableNum are one byte each; a token's length is two.
constexpr size_t kMaxEntries = 255;
constexpr size_t kMaxTokenLength = 0xFFFF;

bool putLength(std::string& out, size_t at) {
  size_t length = out.size() - at - 2;
  if (length > kMaxTokenLength) return false;
  out[at] = static_cast<char>(length);
  out[at + 1] = static_cast<char>(length >> 8);
  return true;
}

}  // namespace

void putBrowseInfo(std::string& out, const std::vector<tsql::ResultColumn>& columns) {
  if (columns.empty() || columns.size() > kMaxEntries) return;
  std::vector<std::string> tables;
  std::vector<size_t> tableOf(columns.size(), 0);  // 1-based; 0: an expression
  for (size_t i = 0; i < columns.size(); ++i) {
    const tsql::ResultColumn& c = columns[i];
    // A column missing either its base table or its base column keeps table number 0 and is
    // flagged as an expression.
    if (c.baseTable.empty() || c.baseColumn.empty()) continue;
    size_t n = 0;
    while (n < tables.size() && !equalsNoCase(tables[n], c.baseTable)) ++n;
    if (n == tables.size()) tables.push_back(c.baseTable);
    tableOf[i] = n + 1;
  }
  // Nothing is appended when no column has a base table.
  if (tables.empty() || tables.size() > kMaxEntries) return;

  size_t start = out.size();
  // TABNAME: each table as a one-part name (NumParts, then US_VARCHAR).
  putU8(out, kTokenTabName);
  size_t at = out.size();
  putU16(out, 0);
  for (const std::string& table : tables) {
    putU8(out, 1);
    putUsVarChar(out, table);
  }
  // An overflow here does not stop the writing. COLINFO is still written, and the single check at
  // the end undoes both tokens.
  bool fits = putLength(out, at);
  // COLINFO: ColNum, TableNum, Status and, when it differs, the base name.
  putU8(out, kTokenColInfo);
  at = out.size();
  putU16(out, 0);
  for (size_t i = 0; i < columns.size(); ++i) {
    const tsql::ResultColumn& c = columns[i];
    putU8(out, static_cast<uint8_t>(i + 1));
    putU8(out, static_cast<uint8_t>(tableOf[i]));
    uint8_t status = 0;
    if (tableOf[i] == 0) {
      status |= kColInfoExpression;
    } else {
      if (c.key) status |= kColInfoKey;
      // The comparison is case-sensitive, so a column named "ID" over base column "id" gets the
      // flag and carries its base name.
      if (c.baseColumn != c.name) status |= kColInfoDifferentName;
    }
    putU8(out, status);
    if (status & kColInfoDifferentName) putBVarChar(out, c.baseColumn);
  }
  if (!fits || !putLength(out, at)) out.resize(start);
}

}  // namespace quill::tds
