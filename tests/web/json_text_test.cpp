// JSON texts of the console: what a page embeds must stay text.

#include <gtest/gtest.h>

#include "web/json_text.h"

namespace quill::web {
namespace {

TEST(JsonText, TextsAreEscapedAndInvalidBytesReplaced) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"plain", "\"plain\""},
      {"账套 演示", "\"账套 演示\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"line\r\nnext\tx", "\"line\\r\\nnext\\tx\""},
      {"</script><b>&", "\"\\u003c/script\\u003e\\u003cb\\u003e\\u0026\""},
      {std::string("nul\0x", 5), "\"nul\\u0000x\""},
      {"\x01\x1f\x7f", "\"\\u0001\\u001f\\u007f\""},
      {"bad\xff", "\"bad\\ufffd\""},
      {"\xc0\xaf", "\"\\ufffd\\ufffd\""},              // overlong '/'
      {"\xed\xa0\x80", "\"\\ufffd\\ufffd\\ufffd\""},   // a surrogate
      {"\xe8\xb4", "\"\\ufffd\\ufffd\""},              // cut short
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},    // four bytes, valid
  };
  for (const Case& c : cases) EXPECT_EQ(jsonString(c.in), c.out) << c.in;
}

TEST(JsonText, TheWriterSeparatesValuesAndNests) {
  JsonWriter w;
  w.beginObject().key("a").value(int64_t{-1}).key("b").beginArray().value("x").value(true).beginObject().endObject();
  w.endArray().key("c").value(false).endObject();
  // Commas go between the members of objects and arrays, each key is followed by a colon, and an
  // empty object is written as {}.
  EXPECT_EQ(w.text(), "{\"a\":-1,\"b\":[\"x\",true,{}],\"c\":false}");
}

}  // namespace
}  // namespace quill::web
