/*
 * Checks the text shaping applied before anything reaches a log. maskPasswords replaces password
 * values in SQL with six asterisks, escapeControls turns control and line-separator characters
 * into visible escapes, and logEntryText caps an entry's byte length and marks the cut. Each table
 * pairs an input with its exact expected output.
 */
#include "log/log_text.h"

#include <gtest/gtest.h>

namespace quill {
namespace {

TEST(LogTextTest, PasswordsInsideSqlAreMasked) {
  struct Case {
    const char* sql;
    const char* logged;
  } cases[] = {
      {"CREATE LOGIN shop WITH PASSWORD = 'S3cret!', CHECK_POLICY = OFF",
       "CREATE LOGIN shop WITH PASSWORD = '******', CHECK_POLICY = OFF"},
      {"create login x with password='a''b'", "create login x with password='******'"},
      {"ALTER LOGIN sa WITH PASSWORD = N'新密码' OLD_PASSWORD = N'old'",
       "ALTER LOGIN sa WITH PASSWORD = N'******' OLD_PASSWORD = N'******'"},
      {"ALTER LOGIN sa WITH PASSWORD = 0x0100AB HASHED", "ALTER LOGIN sa WITH PASSWORD = ****** HASHED"},
      {"exec sp_password 'old1', 'new2', 'shop'", "exec sp_password '******', '******', 'shop'"},
      {"EXEC master.dbo.sp_password NULL, N'new2', 'sa'", "EXEC master.dbo.sp_password NULL, N'******', 'sa'"},
      {"exec sp_password @new = 'n', @loginame = 'sa', @old = 'o'",
       "exec sp_password @new = '******', @loginame = 'sa', @old = '******'"},
      {"exec sp_password @OLD='o',@NEW='n',@LOGINAME='sa',",  // the form of a logged procedure call
       "exec sp_password @OLD='******',@NEW='******',@LOGINAME='sa',"},
      {"exec sp_addlogin 'shop', 'pw', 'demo'", "exec sp_addlogin 'shop', '******', 'demo'"},
      {"sp_addlogin @loginame='shop', @passwd='pw'", "sp_addlogin @loginame='shop', @passwd='******'"},
      {"exec('CREATE LOGIN x WITH PASSWORD = ''in''''side''')",
       "exec('CREATE LOGIN x WITH PASSWORD = ''******''')"},
      {"SET @password = 'abc'; select 1", "SET @password = '******'; select 1"},
      {"CREATE LOGIN x WITH PASSWORD = 'never closed", "CREATE LOGIN x WITH PASSWORD = '******"},
      {"select password, pass from users where id = 1", "select password, pass from users where id = 1"},
      {"exec sp_addlogin @login", "exec sp_addlogin @login"},
  };
  // The last two cases hold words like password, pass and @login with no value after them, and
  // they must come through unchanged.
  for (const Case& c : cases) EXPECT_EQ(maskPasswords(c.sql), c.logged) << c.sql;
}

TEST(LogTextTest, ControlCharactersAreEscapedSoOneEntryIsOneLine) {
  struct Case {
    std::string text;
    std::string logged;
  } cases[] = {
      {"select 1\r\n10:00:00#admin@PC9@10.0.0.9#exec p_delete", "select 1\\r\\n10:00:00#admin@PC9@10.0.0.9#exec p_delete"},
      {"a\tb", "a\\tb"},
      {std::string("nul\0bell\a", 9) + "\x1b[2J\x7f", "nul\\x00bell\\x07\\x1B[2J\\x7F"},
      {"next\xC2\x85line\xE2\x80\xA8para\xE2\x80\xA9", "next\\u0085line\\u2028para\\u2029"},
      {"汉字 \\n stays # as is", "汉字 \\n stays # as is"},
  };
  // The first case hides a forged second entry after CR LF; escaping keeps it inside one line so
  // it cannot pass as an entry of its own. U+0085, U+2028 and U+2029 are escaped too, while
  // Chinese text and a literal backslash-n stay as they are.
  for (const Case& c : cases) EXPECT_EQ(escapeControls(c.text), c.logged) << c.logged;
}

TEST(LogTextTest, ALongEntryIsCutAtACharacterAndMarked) {
  std::string text(100, 'a');
  // A text exactly at the limit is kept whole; one byte more is cut to 100 and the note gives the
  // full size, 101.
  EXPECT_EQ(logEntryText(text, 100), text);
  std::string cut = logEntryText(text + "b", 100);
  EXPECT_EQ(cut, text + " [... cut, 101 bytes in all]");

  // Never half of a character or of an escape.
  std::string chinese;
  for (int i = 0; i < 40; ++i) chinese += "汉";  // 3 bytes each
  std::string logged = logEntryText(chinese, 100);
  // Forty 3-byte characters are 120 bytes; the longest whole-character prefix within 100 is 33
  // characters, 99 bytes, so one byte of the limit goes unused.
  EXPECT_EQ(logged.substr(0, 99), chinese.substr(0, 99));
  EXPECT_EQ(logged.substr(99), " [... cut, 120 bytes in all]");
  // Escapes count toward the limit: 60 bytes of x leave 40, room for 20 two-byte \n escapes, and
  // the note's 120 is the size before escaping.
  logged = logEntryText(std::string(60, 'x') + std::string(60, '\n'), 100);
  EXPECT_EQ(logged, std::string(60, 'x') + [] {
    std::string s;
    for (int i = 0; i < 20; ++i) s += "\\n";
    return s;
  }() + " [... cut, 120 bytes in all]");

  // A password cut off by the limit is still masked.
  std::string sql = "CREATE LOGIN x WITH PASSWORD = '" + std::string(200, 's') + "'";
  // The SQL is 32 + 200 + 1 = 233 bytes; the value is masked although its closing quote lies past
  // the cut, leaving the open-quote form of the never-closed case.
  logged = logEntryText(sql, 50);
  EXPECT_EQ(logged, "CREATE LOGIN x WITH PASSWORD = '****** [... cut, 233 bytes in all]");
}

}  // namespace
}  // namespace quill
