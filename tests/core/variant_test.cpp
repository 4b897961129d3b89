#include "core/variant.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/error.h"
#include "core/ole_date.h"

namespace quill {
namespace {

int32_t statusOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const QuillError& e) {
    return e.hresult();
  }
  return 0;
}

TEST(VariantTest, NullAndEmptyConvertLeniently) {
  for (const Variant& v : {Variant(), Variant::null()}) {
    EXPECT_EQ(v.toString(), "");
    EXPECT_EQ(v.toInt32(), 0);
    EXPECT_EQ(v.toDouble(), 0.0);
    EXPECT_FALSE(v.toBool());
    EXPECT_EQ(v.changeType(VarType::I4), Variant(0));
  }
}

TEST(VariantTest, TextToNumber) {
  struct Case {
    const char* text;
    int32_t expected;
    int32_t status;
  } cases[] = {
      {"42", 42, 0},          {" -17 ", -17, 0},  {"2.5", 2, 0},   {"3.5", 4, 0},
      {"-2.5", -2, 0},        {"1e3", 1000, 0},   {"+7", 7, 0},    {".5", 0, 0},
      {"", 0, kDispETypeMismatch}, {"abc", 0, kDispETypeMismatch}, {"12x", 0, kDispETypeMismatch},
      {"3000000000", 0, kDispEOverflow},
  };
  for (const auto& c : cases) {
    int32_t got = 0;
    int32_t status = statusOf([&] { got = Variant(c.text).toInt32(); });
    EXPECT_EQ(status, c.status) << c.text;
    if (c.status == 0) {
      EXPECT_EQ(got, c.expected) << c.text;
    }
  }
}

TEST(VariantTest, NumberToText) {
  EXPECT_EQ(Variant(12.5).toString(), "12.5");
  EXPECT_EQ(Variant(0.1 + 0.2).toString(), "0.3");
  EXPECT_EQ(Variant(1e20).toString(), "1E+20");
  EXPECT_EQ(Variant(1.5e-7).toString(), "1.5E-7");
  EXPECT_EQ(Variant(123456789012345.0).toString(), "123456789012345");
  EXPECT_EQ(Variant(-0.0001).toString(), "-0.0001");
  EXPECT_EQ(Variant(int64_t{-9000000000}).toString(), "-9000000000");
  EXPECT_EQ(Variant::currencyScaled(1234500).toString(), "123.45");
  EXPECT_EQ(Variant::currencyScaled(-5).toString(), "-0.0005");
  EXPECT_EQ(Variant::r4(0.1f).toString(), "0.1");
}

TEST(VariantTest, Booleans) {
  EXPECT_EQ(Variant(true).toInt32(), -1);
  EXPECT_EQ(Variant(false).toInt32(), 0);
  EXPECT_EQ(Variant(true).toString(), "True");
  EXPECT_TRUE(Variant("true").toBool());
  EXPECT_FALSE(Variant("FALSE").toBool());
  EXPECT_TRUE(Variant("-1").toBool());
  EXPECT_FALSE(Variant("0").toBool());
  EXPECT_TRUE(Variant(7).toBool());
  EXPECT_EQ(statusOf([] { (void)Variant("maybe").toBool(); }), kDispETypeMismatch);
}

TEST(VariantTest, Currency) {
  EXPECT_EQ(Variant::currency(100).rawInt(), 1000000);
  EXPECT_EQ(Variant::currency(0.00005).rawInt(), 0);  // half to even
  EXPECT_EQ(Variant::currency(-1.5).rawInt(), -15000);
  EXPECT_EQ(Variant("12.3456").toCurrencyScaled(), 123456);
  EXPECT_EQ(Variant::currencyScaled(25000).toInt32(), 2);  // 2.5 -> 2
  EXPECT_EQ(Variant::currencyScaled(35000).toInt32(), 4);
}

TEST(VariantTest, Dates) {
  Variant d = Variant("2013-08-01").changeType(VarType::Date);
  EXPECT_EQ(d.type(), VarType::Date);
  EXPECT_EQ(d.rawDouble(), 41487.0);
  EXPECT_EQ(d.toString(), "2013-08-01");
  EXPECT_EQ(Variant::date(41487.0 + 0.5).toString(), "2013-08-01 12:00:00");
  EXPECT_EQ(Variant("15:39:00").changeType(VarType::Date).toString(), "15:39:00");
  EXPECT_EQ(statusOf([] { (void)Variant("2013-02-30").toDate(); }), kDispETypeMismatch);
}

TEST(VariantTest, IntegerTypesCheckRange) {
  EXPECT_EQ(Variant(200).changeType(VarType::UI1).rawInt(), 200);
  EXPECT_EQ(statusOf([] { (void)Variant(300).changeType(VarType::UI1); }), kDispEOverflow);
  EXPECT_EQ(statusOf([] { (void)Variant(-1).changeType(VarType::UI4); }), kDispEOverflow);
  EXPECT_EQ(Variant(-5).changeType(VarType::I1).rawInt(), -5);
  EXPECT_EQ(Variant("18446744073709551615").changeType(VarType::UI8).rawUInt64(),
            18446744073709551615ull);
}

TEST(VariantTest, ArraysAndBytesDoNotBecomeScalars) {
  Variant arr(Variant::Array{Variant(1), Variant("a")});
  EXPECT_EQ(statusOf([&] { (void)arr.toString(); }), kDispETypeMismatch);
  EXPECT_EQ(statusOf([&] { (void)arr.toInt32(); }), kDispETypeMismatch);
  Variant bytes(Variant::Bytes{1, 2, 3});
  EXPECT_EQ(bytes.toBytes().size(), 3u);
  EXPECT_EQ(statusOf([&] { (void)bytes.toDouble(); }), kDispETypeMismatch);
  EXPECT_EQ(arr, Variant(Variant::Array{Variant(1), Variant("a")}));
  EXPECT_FALSE(arr == Variant(Variant::Array{Variant(1)}));
}

}  // namespace
}  // namespace quill
