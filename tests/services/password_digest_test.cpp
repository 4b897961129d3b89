// The login password's digest: MD5 of the narrow code page's bytes, in
// lower-case hexadecimal.

#include "services/password_digest.h"

#include <gtest/gtest.h>

namespace quill::services {
namespace {

TEST(PasswordDigestTest, Md5OfTheGbkBytesInLowerCaseHex) {
  struct Case {
    const char* password;
    const char* digest;
  };
  const Case cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},  // zero bytes are hashed too
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      // GBK bytes, not UTF-8 ones (those give 3d4acf94adca8562b4990599b15488de).
      {"中文密码", "cab54837b8cb3345b7d7bd03e904d1c8"},
  };
  for (const Case& c : cases) EXPECT_EQ(passwordDigest(c.password), c.digest) << c.password;
}

TEST(PasswordDigestTest, ALoginPrefixesTheTagItFinds) {
  EXPECT_EQ(loggedInClientTag("admin", "PC-1@10.0.0.5"), "admin@PC-1@10.0.0.5");
  EXPECT_EQ(loggedInClientTag("clerk", "admin@PC-1@10.0.0.5"), "clerk@admin@PC-1@10.0.0.5");
}

}  // namespace
}  // namespace quill::services
