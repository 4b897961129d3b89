#include "sql/tsql_text.h"

#include <gtest/gtest.h>

#include "core/error.h"

namespace quill::sql {
namespace {

TEST(TsqlTextTest, GeneralNumberForm) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {
      {12.5, "12.5"},     {3, "3"},           {0, "0"},           {-0.5, "-0.5"},
      {0.1 + 0.2, "0.3"}, {1e-20, "1E-20"},   {1234.5678, "1234.5678"},
      {123456789012345678.0, "1.23456789012346E+17"},
  };
  for (const Case& c : cases) EXPECT_EQ(generalNumber(c.value), c.text) << c.value;
}

TEST(TsqlTextTest, QuotesAreDoubled) {
  EXPECT_EQ(quoted("O'Brien"), "'O''Brien'");
  EXPECT_EQ(quoted(""), "''");
  EXPECT_EQ(escapeQuotes("''"), "''''");
}

TEST(TsqlTextTest, FillsPlaceholdersInOrder) {
  EXPECT_EQ(fillTemplate(" %d, '%s',%g ", {int64_t{-7}, std::string("a'b"), 2.5}), " -7, 'a''b',2.5 ");
  EXPECT_EQ(fillTemplate("100% sure", {}), "100% sure");
}

TEST(TsqlTextTest, MismatchedArgumentsAreRefused) {
  EXPECT_THROW(fillTemplate("%d %d", {int64_t{1}}), QuillError);
  EXPECT_THROW(fillTemplate("%d", {int64_t{1}, int64_t{2}}), QuillError);
  EXPECT_THROW(fillTemplate("%d", {std::string("1")}), QuillError);
  EXPECT_THROW(fillTemplate("%g", {int64_t{1}}), QuillError);
}

}  // namespace
}  // namespace quill::sql
