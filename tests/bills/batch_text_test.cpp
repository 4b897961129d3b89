// The placeholders of a batch text: integers, numbers in the general form,
// texts with their quotes doubled; templates and line breaks.

#include "bills/batch_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>

#include "bills/batch_runner.h"
#include "core/variant.h"

namespace quill::bills {
namespace {

std::string number(double v) {
  std::string out;
  appendSqlNumber(out, v);
  return out;
}

TEST(BatchTextTest, NumbersInTheGeneralForm) {
  const std::pair<double, const char*> cases[] = {
      {12.5, "12.5"},
      {3, "3"},
      {0, "0"},
      {-0.0, "0"},
      {-2.5, "-2.5"},
      {0.1 + 0.2, "0.3"},
      {1.0 / 3, "0.333333333333333"},
      {2.0 / 3, "0.666666666666667"},
      {100, "100"},
      {123456789012345, "123456789012345"},
      {999999999999999, "999999999999999"},
      {1e15, "1E+15"},
      {9999999999999999.0, "1E+16"},
      {1234567890123456, "1.23456789012346E+15"},
      {1e20, "1E+20"},
      {-1.5e300, "-1.5E+300"},
      {0.00001, "0.00001"},
      {0.000012345, "0.000012345"},
      {0.000001, "1E-6"},
      {1e-7, "1E-7"},
      {-2.5e-10, "-2.5E-10"},
      {std::numeric_limits<double>::denorm_min(), "4.94065645841247E-324"},
      {std::numeric_limits<double>::max(), "1.79769313486232E+308"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(number(value), text) << value;
  EXPECT_THROW(number(std::nan("")), std::invalid_argument);
  EXPECT_THROW(number(HUGE_VAL), std::invalid_argument);
}

// The batch writes numbers as the automation conversion does; both must
// agree over every magnitude.
TEST(BatchTextTest, NumbersAgreeWithTheAutomationConversion) {
  std::mt19937_64 random(20240501);
  std::uniform_real_distribution<double> mantissa(-10, 10);
  std::uniform_int_distribution<int> exponent(-30, 30);
  for (int i = 0; i < 20000; ++i) {
    double v = mantissa(random) * std::pow(10.0, exponent(random));
    if (i % 3 == 0) v = std::round(v * 100) / 100;  // money-like values
    ASSERT_EQ(number(v), formatOleDouble(v)) << v;
  }
}

TEST(BatchTextTest, IntegersAndTexts) {
  std::string out;
  appendSqlInteger(out, 0);
  out.push_back(' ');
  appendSqlInteger(out, -1001);
  out.push_back(' ');
  appendSqlInteger(out, INT32_MIN);
  EXPECT_EQ(out, "0 -1001 -2147483648");

  const std::pair<const char*, const char*> texts[] = {
      {"", ""},
      {"O'Brien", "O''Brien"},
      {"'", "''"},
      {"''x'", "''''x''"},
      {"x'); drop table bakdly; --", "x''); drop table bakdly; --"},
      {"备注'", "备注''"},
  };
  for (const auto& [text, body] : texts) {
    std::string written;
    appendSqlTextBody(written, text);
    EXPECT_EQ(written, body);
  }
}

TEST(BatchTextTest, TemplateLines) {
  SqlTemplate t("  exec p   %d ,'%s',%g  ");
  ASSERT_EQ(t.slotCount(), 3u);
  BatchText out;
  TemplateLine(out, t).integer(-5).text("a'b").number(0.5).end();
  out.line(" select 1 ");
  EXPECT_EQ(out.text(), "  exec p   -5 ,'a''b',0.5  \r\n select 1 \r\n");

  // Values that do not match the placeholders are the caller's fault.
  BatchText other;
  EXPECT_THROW(TemplateLine(other, t).text("x"), std::logic_error);
  EXPECT_THROW(TemplateLine(other, t).integer(1).text("").number(1).integer(2), std::logic_error);
  EXPECT_THROW(TemplateLine(other, t).integer(1).end(), std::logic_error);
  EXPECT_THROW(SqlTemplate("a %s b"), std::invalid_argument);
  EXPECT_THROW(SqlTemplate("a %x b"), std::invalid_argument);
  EXPECT_THROW(SqlTemplate("a %"), std::invalid_argument);
}

// The filler for a whole text at once: the same slots and writers as
// TemplateLine, no line break.
TEST(BatchTextTest, FillsAWholeTemplate) {
  const std::pair<std::string, std::string> filled[] = {
      {fillTemplate(" %d, '%s',%g ", {int64_t{-7}, std::string("a'b"), 2.5}), " -7, 'a''b',2.5 "},
      {fillTemplate("like 'a%%' and %d", {int64_t{1}}), "like 'a%' and 1"},
      {fillTemplate("no slots", {}), "no slots"},
      {fillTemplate("'%s'", {std::string("x'; drop table t --")}), "'x''; drop table t --'"},
  };
  for (const auto& [text, expected] : filled) EXPECT_EQ(text, expected);

  EXPECT_THROW(fillTemplate("%d %d", {int64_t{1}}), std::logic_error);
  EXPECT_THROW(fillTemplate("%d", {int64_t{1}, int64_t{2}}), std::logic_error);
  EXPECT_THROW(fillTemplate("%d", {std::string("1")}), std::logic_error);
  EXPECT_THROW(fillTemplate("%g", {int64_t{1}}), std::logic_error);
  EXPECT_THROW(fillTemplate("100% sure", {}), std::invalid_argument);
  EXPECT_THROW(fillTemplate("a %s b", {std::string("x")}), std::invalid_argument);
}

// Text values go through the narrow code page one by one, before their
// quotes are doubled: what it cannot hold is dropped, and a broken UTF-8
// sequence at the end of a value cannot take the closing quote with it.
TEST(BatchTextTest, TextValuesAsTheNarrowCodePageHoldsThem) {
  SqlTemplate t(" values('%s', '%s') ");
  const std::pair<std::string, std::string> cases[] = {
      {"备注", "备注"},
      {"a\xF0\x9F\x98\x80'b", "a''b"},  // an emoji has no GBK form
      {"x\xE4\xB8", "x"},                // a sequence cut short
      {"\xFF'a", "''a"},                  // a stray byte goes, the quote after it stays (and is doubled)
  };
  for (const auto& [value, placed] : cases) {
    BatchText out;
    TemplateLine(out, t).text(value).text("; select 1 --").end();
    EXPECT_EQ(out.text(), " values('" + placed + "', '; select 1 --') \r\n");
  }
}

TEST(BatchTextTest, LineBreaksOfAClientText) {
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},
      {"a", "a\r\n"},
      {"a\nb", "a\r\nb\r\n"},
      {"a\rb\r", "a\r\nb\r\n"},
      {"a\r\nb\r\n", "a\r\nb\r\n"},
      {"a\n\nb", "a\r\n\r\nb\r\n"},
      {"a\r\r\nb", "a\r\n\r\nb\r\n"},
      {"\r\n", "\r\n"},
      {"\n\r", "\r\n\r\n"},
  };
  for (const auto& [text, normalised] : cases) EXPECT_EQ(normaliseLineBreaks(text), normalised) << text;
}

}  // namespace
}  // namespace quill::bills
