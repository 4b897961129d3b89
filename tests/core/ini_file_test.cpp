/*
 * Checks IniFile against files on disk in a per-test temporary folder. Reads of a missing file
 * give defaults. Section and key names match without regard to case. Writes rewrite the file with
 * CRLF lines and a blank line between sections. Hand-written files parse with comments, spaces and
 * quotes. The file holds text in the narrow code page while reads return UTF-8, and a create mode
 * holds across rewrites.
 */
#include "core/ini_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/encoding.h"
#include "core/error.h"
#include "tests/temp_dir.h"

namespace quill {
namespace {

class IniFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Code page 936 is set before every test, because one test compares raw file bytes with the
    // GBK form of its text.
    setNarrowCodePage(936);
  }
  std::string file(const std::string& name) { return dir_.path() + "/" + name; }
  // Read in binary so the CRLF line ends come back as written.
  std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  testing::TempDir dir_{"ini"};
};

TEST_F(IniFileTest, MissingFileReadsAsDefault) {
  IniFile ini(file("none.ini"));
  EXPECT_FALSE(ini.read("SERVER", "X").has_value());
  EXPECT_EQ(ini.readString("SERVER", "X", "d"), "d");
  EXPECT_TRUE(ini.sections().empty());
}

TEST_F(IniFileTest, WriteCreatesAndUpdatesInPlace) {
  IniFile ini(file("CONFIG.INI"));
  ini.write("SERVER", "DBServerName", "127.0.0.1");
  ini.write("SERVER", "LoginName", "sa");
  // This replaces the value of the existing key, and the file keeps the spelling of the first
  // write.
  ini.write("server", "dbservername", "host2");  // names without regard to case
  ini.write("OTHER", "k", "v");
  EXPECT_EQ(ini.readString("Server", "DBSERVERNAME"), "host2");
  // Sections and keys keep the order of their first write.
  EXPECT_EQ(slurp(ini.path()),
            "[SERVER]\r\nDBServerName=host2\r\nLoginName=sa\r\n\r\n[OTHER]\r\nk=v\r\n");
  ini.deleteKey("SERVER", "LoginName");
  EXPECT_FALSE(ini.read("SERVER", "LoginName").has_value());
  ini.eraseSection("other");
  // The lower-case name still removes the section written as "OTHER".
  EXPECT_EQ(ini.sections(), std::vector<std::string>{"SERVER"});
}

TEST_F(IniFileTest, ReadsHandWrittenFiles) {
  std::ofstream(file("h.ini"), std::ios::binary)
      << "; comment\n[SERVER]\n  ADDRESS = 10.0.0.1  \nSERNAME=\"quoted\"\nnoequals\n[B]\nx=1\n";
  IniFile ini(file("h.ini"));
  EXPECT_EQ(ini.readString("SERVER", "address"), "10.0.0.1");
  EXPECT_EQ(ini.readString("SERVER", "SERNAME"), "quoted");
  auto entries = ini.entries("B");
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].first, "x");
}

TEST_F(IniFileTest, FileIsInTheNarrowCodePage) {
  IniFile ini(file("c.ini"));
  ini.write("SERVER", "SERNAME", "演示");
  std::string raw = slurp(ini.path());
  // On disk the value is in GBK bytes, while readString hands back UTF-8.
  EXPECT_NE(raw.find(utf8ToNarrow("演示")), std::string::npos);
  EXPECT_EQ(ini.readString("SERVER", "SERNAME"), "演示");
}

TEST_F(IniFileTest, CreateModeAndKeptMode) {
  IniFile secrets(file("secrets.ini"), 0600);
  secrets.write("SECRETS", "Database", "pw");
  struct stat st {};
  ASSERT_EQ(stat(secrets.path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A rewrite of an existing file keeps its 0600 mode.
  secrets.write("SECRETS", "Database", "pw2");
  ASSERT_EQ(stat(secrets.path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(IniFileTest, UnwritableFolderThrows) {
  IniFile ini(dir_.path() + "/missing/x.ini");
  // The missing folder is not created, and the write throws.
  EXPECT_THROW(ini.write("S", "k", "v"), QuillError);
}

}  // namespace
}  // namespace quill
