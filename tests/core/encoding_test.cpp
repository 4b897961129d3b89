#include "core/encoding.h"

#include <gtest/gtest.h>

namespace quill {
namespace {

TEST(EncodingTest, GbkRoundTrip) {
  setNarrowCodePage(936);
  std::string utf8 = "服装鞋业版 abc";
  std::string gbk = utf8ToNarrow(utf8);
  EXPECT_EQ(gbk.size(), 5u * 2 + 4);  // two bytes per Chinese character
  EXPECT_EQ(static_cast<unsigned char>(gbk[0]), 0xB7u);  // 服 = B7 FE
  EXPECT_EQ(static_cast<unsigned char>(gbk[1]), 0xFEu);
  EXPECT_EQ(narrowToUtf8(gbk), utf8);
}

TEST(EncodingTest, UnrepresentableCharactersAreDropped) {
  setNarrowCodePage(936);
  EXPECT_EQ(throughNarrow("a\xF0\x9F\x98\x80" "b"), "ab");  // an emoji has no GBK form
  EXPECT_EQ(throughNarrow("x\xE0\xB8\x81y"), "xy");          // Thai
  EXPECT_EQ(narrowToUtf8(std::string("a\xFF", 2)), "a");     // a stray byte
}

TEST(EncodingTest, BrokenUtf8NeverSwallowsTheNextCharacter) {
  setNarrowCodePage(936);
  // A lead byte that promises three bytes, followed by a quote: only the
  // broken byte goes, the quote stays.
  EXPECT_EQ(throughNarrow("'a\xE4'; x"), "'a'; x");
  EXPECT_EQ(throughNarrow("\xE4\xB8'b"), "'b");
  EXPECT_EQ(utf8ToNarrow("x\xC3"), "x");
}

TEST(EncodingTest, WellFormedUtf8) {
  const std::pair<std::string, bool> cases[] = {
      {"", true},
      {"GO\r\n服装 \xF0\x9F\x98\x80", true},
      {"\xEF\xBB\xBFselect 1", true},     // a byte-order mark is a character
      {std::string("\xB7\xFE", 2), false},  // GBK 服
      {"a\xE4\xB8", false},                 // cut short
      {"\xC0\xAF", false},                  // overlong '/'
      {"\xED\xA0\x80", false},             // a surrogate
      {"\xF4\x90\x80\x80", false},        // past U+10FFFF
      {"\xF5\x80\x80\x80", false},
      {"\x80", false},
  };
  for (const auto& [text, valid] : cases) EXPECT_EQ(isValidUtf8(text), valid) << text;
}

TEST(EncodingTest, OtherCodePages) {
  setNarrowCodePage(65001);
  EXPECT_EQ(utf8ToNarrow("服"), "服");
  setNarrowCodePage(1252);
  EXPECT_EQ(utf8ToNarrow("\xC3\xA9"), "\xE9");
  setNarrowCodePage(936);
}

}  // namespace
}  // namespace quill
