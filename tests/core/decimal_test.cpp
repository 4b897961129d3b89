/*
 * Checks that Decimal parses text and prints it two ways, rounds by rescale, converts from double,
 * compares and goes through Variant. toString trims trailing fractional zeros, while toFixedString
 * keeps the scale the value carries. For example "12.5000" prints as "12.5" and "12.5000", and
 * "-0.00" prints as "0" and "0.00", losing its sign. Thirty-eight digits parse, and a thirty-ninth
 * makes parse fail.
 */
#include "core/decimal.h"

#include <gtest/gtest.h>

#include "core/error.h"
#include "core/variant.h"

namespace quill {
namespace {

TEST(DecimalTest, ParseAndPrint) {
  struct {
    const char* text;
    const char* plain;
    const char* fixed;
  } cases[] = {
      {"12.5000", "12.5", "12.5000"},
      {"-0.0001", "-0.0001", "-0.0001"},
      {".5", "0.5", "0.5"},
      {"1234567890123456.78", "1234567890123456.78", "1234567890123456.78"},
      {"99999999999999999999999999999999999999", "99999999999999999999999999999999999999",
       "99999999999999999999999999999999999999"},
      {"1e3", "1000", "1000"},
      {"-0.00", "0", "0.00"},
      {"2.5E-3", "0.0025", "0.0025"},
  };
  for (const auto& c : cases) {
    auto d = Decimal::parse(c.text);
    ASSERT_TRUE(d) << c.text;
    EXPECT_EQ(d->toString(), c.plain) << c.text;
    EXPECT_EQ(d->toFixedString(), c.fixed) << c.text;
  }
  // An empty string, a second point or sign, an exponent with no digits, and 39 digits all give an
  // empty result.
  for (const char* bad : {"", "abc", "1.2.3", "1e", "--1", "123456789012345678901234567890123456789"})
    EXPECT_FALSE(Decimal::parse(bad)) << bad;
}

TEST(DecimalTest, RescaleRoundsHalfAwayFromZero) {
  EXPECT_EQ(Decimal::parse("2.345")->rescale(2)->toFixedString(), "2.35");
  // Away from zero, so -2.345 becomes -2.35 and not -2.34.
  EXPECT_EQ(Decimal::parse("-2.345")->rescale(2)->toFixedString(), "-2.35");
  EXPECT_EQ(Decimal::parse("2.344")->rescale(2)->toFixedString(), "2.34");
  EXPECT_EQ(Decimal::parse("7")->rescale(3)->toFixedString(), "7.000");
  // Thirty-eight nines at scale 1 would need 39 digits, so rescale gives an empty result.
  EXPECT_FALSE(Decimal::parse("99999999999999999999999999999999999999")->rescale(1));
}

TEST(DecimalTest, FromDoubleKeepsTheMeantDigits) {
  // 0.1 + 0.2 is not exactly 0.3 as a double, but at 10 places it rounds to 0.3000000000, which
  // toString trims to "0.3".
  EXPECT_EQ(Decimal::fromDouble(0.1 + 0.2, 10)->toString(), "0.3");
  EXPECT_EQ(Decimal::fromDouble(12.5, 4)->toFixedString(), "12.5000");
  // The double nearest -1.005 lies just closer to zero than -1.005, yet the expected result is
  // -1.01.
  EXPECT_EQ(Decimal::fromDouble(-1.005, 2)->toFixedString(), "-1.01");
}

TEST(DecimalTest, ComparesValues) {
  // Equality ignores scale.
  EXPECT_EQ(*Decimal::parse("1.50"), *Decimal::parse("1.5"));
  EXPECT_TRUE(*Decimal::parse("1.49") < *Decimal::parse("1.5"));
}

TEST(DecimalTest, VariantConversions) {
  Variant v = Variant::decimal(*Decimal::parse("1234567890123456.78"));
  EXPECT_EQ(v.toString(), "1234567890123456.78");
  EXPECT_DOUBLE_EQ(v.toDouble(), 1234567890123456.78);
  // 2.5 gives 2 and not 3, so this conversion does not follow rescale's half-away-from-zero
  // rounding.
  EXPECT_EQ(Variant::decimal(*Decimal::parse("2.5")).toInt32(), 2);
  // The result is scaled by 10000: 12.34567 gives 123456.7, which comes out as 123457.
  EXPECT_EQ(Variant::decimal(*Decimal::parse("12.34567")).toCurrencyScaled(), 123457);
  EXPECT_EQ(Variant("3.25").changeType(VarType::Decimal).rawDecimal().toString(), "3.25");
  EXPECT_EQ(Variant(0.1).toDecimal().toString(), "0.1");
  EXPECT_TRUE(Variant::decimal(*Decimal::parse("0.01")).toBool());
  EXPECT_THROW((void)Variant("x").toDecimal(), QuillError);
}

}  // namespace
}  // namespace quill
