#include "host/setup_demo.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "core/encoding.h"
#include "tests/host/temp_home.h"

namespace quill {
namespace {

namespace fs = std::filesystem;

TEST(SetupDemoTest, PasswordDigestIsMd5OfTheNarrowBytesInLowerCaseHex) {
  setNarrowCodePage(936);
  struct Case {
    const char* password;
    const char* digest;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"Abc123", "61bd60c60d9fb60cc8fc7767669d40a1"},
      {"密码", "d2293e30f0c964c5f6242486aa8a483c"},  // GBK bytes, not UTF-8
  };
  for (const Case& c : cases) EXPECT_EQ(passwordDigest(c.password), c.digest) << c.password;
}

TEST(SetupDemoTest, PasswordsAreFreshAndEasyToRead) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    std::string p = generatePassword();
    ASSERT_EQ(p.size(), 12u);
    for (char c : p) {
      EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << p;
      EXPECT_EQ(std::string("0O1lI").find(c), std::string::npos) << p;
    }
    seen.insert(p);
  }
  EXPECT_EQ(seen.size(), 50u);
  EXPECT_EQ(generatePassword(40).size(), 40u);
}

TEST(SetupDemoTest, TemplatesAreFoundBesideTheExecutableOrInTheBuildTree) {
  testing::TempHome dir;
  fs::path app = fs::path(dir.path()) / "build" / "app";
  fs::path built = fs::path(dir.path()) / "build" / "sql" / "templates";
  fs::create_directories(app);
  fs::create_directories(built);
  std::string exe = (app / "quillfzs").string();
  EXPECT_EQ(findTemplateFolder(exe), "");
  std::ofstream(built / kStandardTemplate) << "x";
  EXPECT_EQ(findTemplateFolder(exe), "") << "both templates are needed";
  std::ofstream(built / kDemoTemplate) << "x";
  EXPECT_EQ(findTemplateFolder(exe), fs::weakly_canonical(built).string());
  fs::create_directories(app / "templates");
  std::ofstream(app / "templates" / kStandardTemplate) << "x";
  std::ofstream(app / "templates" / kDemoTemplate) << "x";
  EXPECT_EQ(findTemplateFolder(exe), fs::weakly_canonical(app / "templates").string());
}

}  // namespace
}  // namespace quill
