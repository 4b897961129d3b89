// Browse-mode metadata as MS-TDS lays it out: TABNAME (each table a
// multi-part name of US_VARCHARs) then COLINFO (ColNum, TableNum, Status,
// the base name when it differs), or nothing when the tokens cannot say it.

#include <gtest/gtest.h>

#include "tds/browse_info.h"

namespace quill::tds {
namespace {

tsql::ResultColumn column(const char* name, const char* table, const char* base, bool key) {
  tsql::ResultColumn c;
  c.name = name;
  c.type = tsql::TypeInfo::of(tsql::SqlType::Int);
  c.baseTable = table;
  c.baseColumn = base;
  c.key = key;
  return c;
}

// "ab" as UTF-16LE.
std::string utf16(const std::string& ascii) {
  std::string out;
  for (char c : ascii) {
    out.push_back(c);
    out.push_back('\0');
  }
  return out;
}

TEST(BrowseInfo, TablesAndColumnsAsTheSpecificationLaysThemOut) {
  std::vector<tsql::ResultColumn> columns = {
      column("id", "items", "id", true),
      column("No", "items", "code", false),
      column("dbl", "", "", false),
      column("size", "Sizes", "size", true),
      column("qty", "SIZES", "qty", false),  // the same table, another letter case
  };
  std::string out;
  putBrowseInfo(out, columns);

  std::string tabname = std::string("\xA4") + std::string("\x1A\x00", 2) +  // 2 tables, 26 bytes
                        "\x01" + std::string("\x05\x00", 2) + utf16("items") +  //
                        "\x01" + std::string("\x05\x00", 2) + utf16("Sizes");
  std::string colinfo = std::string("\xA5") + std::string("\x18\x00", 2) +  // 24 bytes
                        std::string("\x01\x01\x08", 3) +                      // id: items, key
                        std::string("\x02\x01\x20", 3) + "\x04" + utf16("code") +  // No: base name code
                        std::string("\x03\x00\x04", 3) +                      // dbl: an expression
                        std::string("\x04\x02\x08", 3) +                      // size: Sizes, key
                        std::string("\x05\x02\x00", 3);                       // qty
  EXPECT_EQ(out, tabname + colinfo);
}

TEST(BrowseInfo, NothingWhereTheTokensCannotDescribeTheResult) {
  std::vector<std::vector<tsql::ResultColumn>> cases = {
      {},
      {column("n", "", "", false)},                                   // no base table at all
      std::vector<tsql::ResultColumn>(256, column("c", "t", "c", false)),  // ColNum is one byte
  };
  for (const auto& columns : cases) {
    std::string out = "kept";
    putBrowseInfo(out, columns);
    EXPECT_EQ(out, "kept") << columns.size();
  }
}

}  // namespace
}  // namespace quill::tds
