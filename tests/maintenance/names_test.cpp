// The rules for the names clients give the maintenance calls, and the
// quoting of names and texts in statements.

#include "server/maintenance/names.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/temp_dir.h"

namespace quill::maintenance {
namespace {

// refuseDatabaseName returns a refusal text when it refuses a name and no value when it accepts
// one, so every check below reads "accepted" as the absence of that text.
TEST(MaintenanceNamesTest, DatabaseNames) {
  const std::string fifty(50, 'a');
  // Twenty-five two-byte characters come to exactly 50 bytes in GBK but 75 in UTF-8, so accepting
  // this name and refusing it with one more letter shows that the limit is counted in the narrow
  // code page.
  const std::string chinese25 = [] {
    std::string s;
    for (int i = 0; i < 25; ++i) s += "账";  // two bytes each in GBK
    return s;
  }();
  struct Case {
    std::string name;
    bool accepted;
  };
  // System names are refused whatever their case, as MASTER and Model show; blanks, brackets,
  // quotes, slashes, dots, semicolons and newlines fail the character rule, as do full-width
  // letters, broken UTF-8 and characters outside the allowed blocks.
  const Case cases[] = {
      {"shop2024", true},
      {"Shop_2024-B", true},
      {"青岛门店", true},
      {fifty, true},
      {chinese25, true},
      {fifty + "a", false},
      {chinese25 + "a", false},
      {"", false},
      {"master", false},
      {"MASTER", false},
      {"tempdb", false},
      {"Model", false},
      {"msdb", false},
      {"a b", false},
      {"a]b", false},
      {"a'b", false},
      {"../x", false},
      {"a/b", false},
      {"a\\b", false},
      {"a.b", false},
      {"a;b", false},
      {"a\nb", false},
      {"ａｂ", false},           // full-width letters are no letters here
      {"a\xE4\xB8", false},      // broken UTF-8
      {"\xF0\xA0\x80\x80", false},  // a character outside the basic CJK blocks
  };
  // Streaming the name makes a failing row say which case broke.
  for (const Case& c : cases) EXPECT_EQ(!refuseDatabaseName(c.name).has_value(), c.accepted) << c.name;
  // Each of the three refusals has its own message: system name, byte length, characters.
  EXPECT_EQ(*refuseDatabaseName("master"), "不能使用系统数据库的名称 master。");
  EXPECT_EQ(*refuseDatabaseName(fifty + "a"), "账套数据库名称不能超过50个字节。");
  EXPECT_EQ(*refuseDatabaseName("a b"), "账套数据库名称只能由字母、数字、下划线、减号和汉字组成。");
}

// Display names get no character rule, only the 50-byte limit in the narrow code page; a text with
// no GBK form is refused, since it could not be stored as given.
TEST(MaintenanceNamesTest, DisplayNamesAreCountedInTheNarrowCodePage) {
  std::string twentyFive;
  for (int i = 0; i < 25; ++i) twentyFive += "演";
  EXPECT_FALSE(refuseDisplayName(twentyFive).has_value());
  // Quotes, brackets, semicolons and comment marks pass this check, so any statement built from a
  // display name depends on quotedText below.
  EXPECT_FALSE(refuseDisplayName("it's [any] text; -- 50 bytes at most").has_value());
  EXPECT_FALSE(refuseDisplayName("").has_value());
  EXPECT_TRUE(refuseDisplayName(twentyFive + "x").has_value());
  EXPECT_TRUE(refuseDisplayName("a\xF0\x9F\x98\x80").has_value());  // no GBK form: it would not survive
}

// isPlainFileName refuses empty names, leading or trailing blanks, any "..", either kind of path
// separator, a drive prefix, control characters, brackets and the backup register's own name in
// any case.
TEST(MaintenanceNamesTest, PlainFileNames) {
  const std::pair<std::string, bool> cases[] = {
      {"demo_20240715.bak", true},
      {"演示 备份", true},
      {"quillfz_5_4_2", true},
      {"", false},
      {" lead", false},
      {"trail ", false},
      {"../demo.bak", false},
      {"a..b", false},
      {"..", false},
      {"sub/demo.bak", false},
      {"/tmp/x", false},
      {"C:\\x.bak", false},
      {"a\rb", false},
      {"a\x7F", false},
      {"[x]", false},
      {"BackUp.INI", false},
      {"backup.ini", false},
  };
  for (const auto& [name, ok] : cases) EXPECT_EQ(isPlainFileName(name), ok) << name;
}

// existingSourceFile gives a path only for an absolute path to an existing regular file; a
// backslash is read as a slash, so the Windows-style form comes back normalised.
TEST(MaintenanceNamesTest, SourceFilesAreAbsolutePathsOfRegularFiles) {
  testing::TempDir temp("names");
  const std::string& dir = temp.path();
  std::ofstream(dir + "/shop.bak") << "x";
  std::filesystem::create_directory(dir + "/folder");
  EXPECT_EQ(existingSourceFile(dir + "/shop.bak"), dir + "/shop.bak");
  std::string windowsStyle = dir + "\\shop.bak";
  EXPECT_EQ(existingSourceFile(windowsStyle), dir + "/shop.bak");
  // A missing file, a folder, a relative name, an empty text and a trailing newline each give no
  // value.
  EXPECT_FALSE(existingSourceFile(dir + "/missing.bak"));
  EXPECT_FALSE(existingSourceFile(dir + "/folder"));
  EXPECT_FALSE(existingSourceFile("shop.bak"));
  EXPECT_FALSE(existingSourceFile(""));
  EXPECT_FALSE(existingSourceFile(dir + "/shop.bak\n"));
}

// bracketed doubles every closing bracket, so "a]]" inside becomes "a]]]]" and cannot end the name
// early; quotedText doubles single quotes the same way, and an empty text still yields a pair of
// quotes.
TEST(MaintenanceNamesTest, Quoting) {
  EXPECT_EQ(bracketed("demo"), "[demo]");
  EXPECT_EQ(bracketed("a]] drop"), "[a]]]] drop]");
  EXPECT_EQ(quotedText("/srv/O'Brien.bak"), "'/srv/O''Brien.bak'");
  EXPECT_EQ(quotedText(""), "''");
}

}  // namespace
}  // namespace quill::maintenance
