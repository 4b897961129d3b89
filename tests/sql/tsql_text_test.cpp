/*
 * Tests generalNumber, which prints doubles with at most 15 significant digits and switches to E
 * notation for very large or small values; infinity prints as "0". Also tests quoted and
 * escapeQuotes, which double single quotes.
 */
#include "sql/tsql_text.h"

#include <gtest/gtest.h>

#include <limits>

namespace quill::sql {
namespace {

TEST(TsqlTextTest, GeneralNumberForm) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {
      {12.5, "12.5"},     {3, "3"},           {0, "0"},           {-0.5, "-0.5"},
      {0.1 + 0.2, "0.3"}, {1e-20, "1E-20"},   {1234.5678, "1234.5678"},
      {123456789012345678.0, "1.23456789012346E+17"}, {1e-5, "0.00001"},
      {1e-7, "1E-7"},     {std::numeric_limits<double>::infinity(), "0"},
  };
  for (const Case& c : cases) EXPECT_EQ(generalNumber(c.value), c.text) << c.value;
}

TEST(TsqlTextTest, QuotesAreDoubled) {
  EXPECT_EQ(quoted("O'Brien"), "'O''Brien'");
  EXPECT_EQ(quoted(""), "''");
  EXPECT_EQ(escapeQuotes("''"), "''''");
}

}  // namespace
}  // namespace quill::sql
