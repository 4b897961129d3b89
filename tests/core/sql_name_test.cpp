#include "core/sql_name.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quill {
namespace {

TEST(SqlNameTest, BracketedKeepsAnyNameOneIdentifier) {
  EXPECT_EQ(bracketed("demo"), "[demo]");
  EXPECT_EQ(bracketed("a]] drop"), "[a]]]] drop]");
}

TEST(SqlNameTest, NamePartsSplitAtDotsOutsideBrackets) {
  struct Case {
    const char* text;
    std::vector<std::string> parts;
  };
  const Case cases[] = {
      {"t", {"t"}},
      {"dbo.t", {"dbo", "t"}},
      {"[s].[t]", {"s", "t"}},
      {"[a.b].c", {"a.b", "c"}},
      {"db..t", {"db", "", "t"}},
      {"[x]]y].t", {"x]y", "t"}},
      {"", {""}},
  };
  for (const Case& c : cases) EXPECT_EQ(nameParts(c.text), c.parts) << c.text;
}

}  // namespace
}  // namespace quill
