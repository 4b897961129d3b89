// Upgrade scripts as the runner reads them: the list, the files that must
// be there, the encodings, the lines and the separator rule.

#include "server/maintenance/upgrade_runner.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/encoding.h"
#include "tests/temp_dir.h"

namespace quill::maintenance {
namespace {

// splitScriptList cuts at every semicolon and keeps the empty pieces, so "a;;b;" gives four names
// and "" gives one empty name; refusing those is left to scriptFiles.
TEST(UpgradeScriptTest, TheListIsSplitAtEverySemicolon) {
  using V = std::vector<std::string>;
  EXPECT_EQ(splitScriptList("quillfz_5_4_2"), V{"quillfz_5_4_2"});
  EXPECT_EQ(splitScriptList("a;b"), (V{"a", "b"}));
  EXPECT_EQ(splitScriptList("a;;b;"), (V{"a", "", "b", ""}));
  EXPECT_EQ(splitScriptList(""), V{""});
}

// scriptFiles maps each name to name.sql in the folder, keeping order and duplicates, and refuses
// the whole list if any one name is missing, empty, of another case, already ends in .sql, leaves
// the folder, names a subfolder or holds a control character.
TEST(UpgradeScriptTest, EveryNamedFileMustBeAPlainFileOfTheDataFolder) {
  testing::TempDir temp("scripts");
  const std::string& dir = temp.path();
  const std::string name = std::filesystem::path(dir).filename().string();
  std::ofstream(dir + "/a.sql") << "select 1\n";
  std::ofstream(dir + "/b.sql") << "select 2\n";
  // A real file beside the folder, so the "../" case fails by the rule and not only because
  // nothing is there.
  std::ofstream(dir + "/../" + name + "-out.sql") << "x";  // beside the folder
  auto files = scriptFiles({"a", "b", "a"}, dir);
  ASSERT_TRUE(files);
  EXPECT_EQ(*files, (std::vector<std::string>{dir + "/a.sql", dir + "/b.sql", dir + "/a.sql"}));
  for (std::vector<std::string> names : std::vector<std::vector<std::string>>{
           {"a", "missing"}, {""}, {"A"}, {"a.sql"}, {"../" + name + "-out"}, {"sub/a"}, {"a\n"}})
    EXPECT_FALSE(scriptFiles(names, dir)) << names.back();
  std::remove((dir + "-out.sql").c_str());
}

// Only the engine name decides: empty and embedded count as available, sqlserver counts as
// available too, and oracle has no runner.
TEST(UpgradeScriptTest, BothEnginesHaveABatchRunner) {
  EXPECT_TRUE(batchRunnerAvailable("", "/tmp"));
  EXPECT_TRUE(batchRunnerAvailable("embedded", "/tmp"));
  EXPECT_TRUE(batchRunnerAvailable("sqlserver", "/tmp"));  // through ODBC
  EXPECT_FALSE(batchRunnerAvailable("oracle", "/tmp"));
}

// scriptLines splits at LF and drops a trailing CR, strips a UTF-8 byte order mark, and reads text
// that is not valid UTF-8 as code page 936; blank and whitespace-only lines are kept.
TEST(UpgradeScriptTest, LinesInUtf8OrTheNarrowCodePage) {
  setNarrowCodePage(936);
  using V = std::vector<std::string>;
  EXPECT_EQ(scriptLines("select '服装'\r\nGO\r\n\r\n  \nlast"), (V{"select '服装'", "GO", "", "  ", "last"}));
  EXPECT_EQ(scriptLines("\xEF\xBB\xBFGO\n"), V{"GO"});
  // (Narrow text that happens to be valid UTF-8 reads as UTF-8: "鞋业" would.)
  EXPECT_EQ(scriptLines(utf8ToNarrow("print '服装'\r\ngo")), (V{"print '服装'", "go"}));
  // Empty text has no lines, but a lone newline gives one empty line.
  EXPECT_EQ(scriptLines(""), V{});
  EXPECT_EQ(scriptLines("\n"), V{""});
}

// Only GO, in any case, with blanks around it or a trailing CR counts; a count, a semicolon, a
// longer word, a comment or GO after other text is script text.
TEST(UpgradeScriptTest, TheSeparatorIsTheWordGoAlone) {
  const std::pair<const char*, bool> cases[] = {
      {"GO", true},      {"go", true},       {"  Go\t", true},  {"GO\r", true},
      {"GO 5", false},   {"GO;", false},     {"GOTO x", false}, {"-- GO", false},
      {"", false},       {"select 1 GO", false},
  };
  for (const auto& [line, separator] : cases) EXPECT_EQ(isSeparatorLine(line), separator) << line;
}

}  // namespace
}  // namespace quill::maintenance
