/*
 * Checks the text form used for values on the command line. parseCliValue turns bare numbers,
 * words, typed prefixes, hex bytes and bracketed lists into Variants, and throws QuillError on
 * malformed text. formatCliValue must write text that parses back to an equal Variant, including
 * for values that have no bare form.
 */
#include "rpc/cli_values.h"

#include <gtest/gtest.h>

#include "core/error.h"
#include "core/ole_date.h"
#include "tests/rpc/test_objects.h"

namespace quill::rpc {
namespace {

TEST(CliValuesTest, ArgumentSyntax) {
  struct Case {
    const char* text;
    Variant expected;
  } cases[] = {
      {"42", Variant(int32_t{42})},
      {"-7", Variant(int32_t{-7})},
      {"5000000000", Variant(int64_t{5000000000})},
      {"1.5", Variant(1.5)},
      {"hello world", Variant("hello world")},
      {"s:42", Variant("42")},
      {"null", Variant::null()},
      {"empty", Variant()},
      {"true", Variant(true)},
      {"i2:-3", Variant::integer(VarType::I2, -3)},
      {"ui1:200", Variant::integer(VarType::UI1, 200)},
      {"cy:12.3456", Variant::currencyScaled(123456)},
      {"date:2024-01-31", Variant::date(45322)},
      {"hex:00ff", Variant(Variant::Bytes{0, 255})},
      {"[1, \"two, words\", [null, s:3], []]",
       Variant(Variant::Array{Variant(int32_t{1}), Variant("two, words"),
                              Variant(Variant::Array{Variant::null(), Variant("3")}), Variant(Variant::Array{})})},
      {"[\"@a\", i1:1, 2]", Variant(Variant::Array{Variant("@a"), Variant::integer(VarType::I1, 1), Variant(int32_t{2})})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parseCliValue(c.text), c.expected);
  }
}

TEST(CliValuesTest, MalformedArgumentsAreRefused) {
  // In turn: an unclosed list, 70000 outside the two-byte range, an odd number of hex digits,
  // non-hex digits, an unterminated quote, and text after the closing bracket.
  for (const char* text : {"[1, 2", "i2:70000", "hex:abc", "hex:zz", "[\"open]", "[1] x"}) {
    SCOPED_TRACE(text);
    EXPECT_THROW(parseCliValue(text), QuillError);
  }
}

TEST(CliValuesTest, PrintedValuesReadBackTheSame) {
  // These cover values whose text must still tell them apart: Empty from Null, a 64-bit -9 from a
  // 32-bit one, a UI4, a fractional date, and a string holding quotes, a comma and brackets.
  Variant values[] = {Variant(), Variant::null(), Variant(false), Variant(int32_t{-5}), Variant(2.0),
                      Variant(0.1), Variant("say \"hi\", [x]"), Variant::integer(VarType::UI4, 7),
                      Variant(int64_t{-9}), Variant::currencyScaled(15000), Variant::date(45322.5),
                      Variant(Variant::Bytes{1, 2}),
                      Variant(Variant::Array{Variant("a b"), Variant(Variant::Array{Variant(int32_t{1})})})};
  for (const Variant& v : values) {
    std::string text = formatCliValue(v);
    SCOPED_TRACE(text);
    EXPECT_EQ(parseCliValue(text), v);
  }
}

}  // namespace
}  // namespace quill::rpc
