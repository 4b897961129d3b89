// Login, the connection settings, and the look-ups of base records and
// accounts, over the wire on the demo account set; the ClientTag that a
// login extends, on a server object of the test's own.

#include <gtest/gtest.h>

#include "core/net_address.h"
#include "db/error.h"
#include "settings/config.h"
#include "server/rdm.h"
#include "tests/services/services_fixture.h"

namespace quill::services {
namespace {

using bills::testing::kEmployee;
using bills::testing::kShirt;
using bills::testing::kStore;

// MD5 of the GBK bytes of "中文密码", and of zero bytes.
constexpr const char* kChineseDigest = "cab54837b8cb3345b7d7bd03e904d1c8";
constexpr const char* kEmptyDigest = "d41d8cd98f00b204e9800998ecf8427e";

// Fixture for the login tests: on top of the shared services fixture, it lets a test swap the
// account set's password check for a probe whose return value the test chooses.
class LoginTest : public testing::ServicesTest {
 protected:
  // proc_CheckPassword replaced by one that records what it receives and
  // returns the answer the test sets.
  void answerLoginsWith(int answer) {
    // The probe tables and the replacement procedure are created only on the first call for this
    // fixture object. Creating LoginProbe or LoginAnswer a second time would fail because the
    // tables already exist.
    if (!probeInstalled_) {
      runOnDemo("CREATE TABLE LoginProbe (OperatorID varchar(25) NULL, Password varchar(64) NULL)");
      runOnDemo("CREATE TABLE LoginAnswer (Answer int NOT NULL)");
      // The replacement writes each call's operator and password into LoginProbe. It then returns
      // the single Answer row of LoginAnswer as its return code, so the test decides what the
      // service sees.
      replaceProcedure("proc_CheckPassword",
                       "CREATE PROCEDURE proc_CheckPassword @szOperatorID varchar(25), @szPassword varchar(64) AS\n"
                       "  INSERT INTO LoginProbe VALUES (@szOperatorID, @szPassword)\n"
                       "  RETURN (SELECT Answer FROM LoginAnswer)");
      probeInstalled_ = true;
    }
    // One batch empties LoginAnswer before inserting, so the RETURN subquery finds exactly one
    // row. It also empties LoginProbe, so a later check sees only the calls made after this one.
    runOnDemo("DELETE FROM LoginAnswer DELETE FROM LoginProbe INSERT INTO LoginAnswer VALUES (" +
              std::to_string(answer) + ")");
  }

  // gtest builds a new fixture object for each test, so this starts false in every test.
  bool probeInstalled_ = false;
};

// Admin's stored digest is set to the digest of the GBK password, and a disabled user "gone" gets
// the same digest. Only the exact password for admin is accepted: a trailing space changes the
// bytes hashed, an empty password hashes to a different digest, an unknown login has no row, and
// Disabled = 1 rejects "gone" even though its digest matches.
TEST_F(LoginTest, TheAccountSetChecksTheDigestOfTheGbkPassword) {
  runOnDemo(std::string("UPDATE LoginUser SET Password = '") + kChineseDigest + "' WHERE LoginName = 'admin'");
  runOnDemo("INSERT INTO LoginUser (LoginName, Password, Disabled) VALUES ('gone', '" + std::string(kChineseDigest) +
            "', 1)");
  struct Case {
    const char* login;
    const char* password;
    bool accepted;
  };
  const Case cases[] = {
      {"admin", "中文密码", true},   {"admin", "中文密码 ", false}, {"admin", "", false},
      {"nobody", "中文密码", false}, {"gone", "中文密码", false},
  };
  // The login and password are streamed so a failing case names itself.
  for (const Case& c : cases)
    EXPECT_EQ(result("Login", {Variant(c.login), Variant(c.password)}), Variant(c.accepted)) << c.login << c.password;
  // The one accepted login is expected to leave a LastLogin value on admin's row.
  EXPECT_NE(value("select LastLogin from LoginUser where LoginName = 'admin'"), "NULL");
}

// For each return code (1, 0, 2 and -1), the probe answers with it. Only 1 gives true, so a
// non-zero code such as 2 or -1 is not taken as acceptance. The single probe row shows that each
// Login runs the check once, and that an empty password goes out as the digest of zero bytes, not
// as empty text.
TEST_F(LoginTest, OnlyAReturnValueOfOneAcceptsAndTheEmptyPasswordIsHashed) {
  for (int answer : {1, 0, 2, -1}) {
    answerLoginsWith(answer);
    EXPECT_EQ(result("Login", {Variant("admin"), Variant("")}), Variant(answer == 1)) << answer;
    EXPECT_EQ(rows("select OperatorID, Password from LoginProbe"),
              std::vector<std::string>{std::string("admin|") + kEmptyDigest})
        << answer;
  }
}

TEST_F(LoginTest, EachSuccessfulLoginPrefixesTheClientTag) {
  answerLoginsWith(1);
  // A server object built on the fixture's context rather than a wire client, so its clientTag()
  // can be read directly.
  TQuillFzServer object(context_);
  // The computer name and address given here become the tail of the tag. ChangeDB to demo comes
  // before Login because the probe procedure lives in that account set.
  ASSERT_TRUE(object.ConnectDB("PC-7", "10.0.0.7"));
  ASSERT_TRUE(object.ChangeDB("demo"));
  EXPECT_TRUE(object.Login("admin", "pw"));
  EXPECT_EQ(object.clientTag(), "admin@PC-7@10.0.0.7");
  for (int answer : {0, 2, -1}) {
    answerLoginsWith(answer);
    EXPECT_FALSE(object.Login("clerk", "pw"));
    EXPECT_EQ(object.clientTag(), "admin@PC-7@10.0.0.7") << answer;
  }
  answerLoginsWith(1);
  EXPECT_TRUE(object.Login("clerk", "pw"));
  // The second success prefixes the earlier tag rather than replacing it.
  EXPECT_EQ(object.clientTag(), "clerk@admin@PC-7@10.0.0.7");
}

TEST_F(LoginTest, UserPassGivesTheSettingsAndAsksTheDatabaseForALoopbackName) {
  struct Case {
    const char* configured;
    std::string returned;
  };
  const Case cases[] = {
      {"127.0.0.1", localHostName()},
      {"localhost", localHostName()},
      {"LocalHost", localHostName()},
      {"127.0.0.2", "127.0.0.2"},
      {"SHOP-DB\\SQL2000", "SHOP-DB\\SQL2000"},
  };
  // The loopback cases expect localHostName(), so it must be non-empty for them to mean anything.
  ASSERT_FALSE(localHostName().empty());
  for (const Case& c : cases) {
    setConfig(kKeyDBServerName, c.configured);
    // The five "in" values are placeholders; every expected output comes from the settings or the
    // database.
    std::vector<Variant> v = ok("GetUserPass", {Variant("in"), Variant("in"), Variant("in"), Variant("in"), Variant("in")});
    ASSERT_EQ(v.size(), 6u) << c.configured;
    EXPECT_EQ(v[1], Variant(c.returned)) << c.configured;
    EXPECT_EQ(v[2], Variant("sa"));
    EXPECT_EQ(v[3], Variant(quill::testing::kTestPassword));
    EXPECT_EQ(v[4], Variant("demo"));
    EXPECT_EQ(v[5], Variant("FALSE"));
  }

  // Without a connection a loopback name cannot be resolved; another name
  // needs no database.
  auto closed = unconnectedClient();
  // Over a client with no open connection, a loopback name needs the database and fails with the
  // closed-object text.
  setConfig(kKeyDBServerName, "LOCALHOST");
  EXPECT_EQ(failure("GetUserPass", {}, closed.get()), db::kObjectClosedText);
  setConfig(kKeyDBServerName, "shop-db");
  // A non-loopback name still succeeds without a connection, but v[4] is then empty instead of
  // "demo".
  std::vector<Variant> v = ok("GetUserPass", {}, closed.get());
  ASSERT_EQ(v.size(), 6u);
  EXPECT_EQ(v[1], Variant("shop-db"));
  EXPECT_EQ(v[3], Variant(quill::testing::kTestPassword));
  EXPECT_EQ(v[4], Variant(""));
}

// The first argument names which parameter of the lookup procedure receives the identifier, and
// letter case does not matter ("@ptypeid", "@KTYPEID"). An unknown identifier gives an empty name.
// An unknown parameter name fails with a text naming that parameter.
TEST_F(LoginTest, FullNameByIdSelectsOneParameterForTheIdentifierAndTheName) {
  std::string shirt = value(std::string("select FullName from ptype where typeId = '") + kShirt + "'");
  std::string store = value(std::string("select FullName from ktype where typeId = '") + kStore + "'");
  ASSERT_FALSE(shirt.empty());
  EXPECT_EQ(result("GetFullNameByID", {Variant("@ptypeid"), Variant(kShirt)}), Variant(shirt));
  EXPECT_EQ(result("GetFullNameByID", {Variant("@KTYPEID"), Variant(kStore)}), Variant(store));
  EXPECT_EQ(result("GetFullNameByID", {Variant("@ptypeid"), Variant("no-such-id")}), Variant(""));
  EXPECT_EQ(failure("GetFullNameByID", {Variant("@nosuch"), Variant(kShirt)}), "Parameter '@nosuch' not found");
}

TEST_F(LoginTest, FullNameByIdIgnoresTheLetterCaseOfTheParameterName) {
  // The probe table and procedure record what each of the three parameters received. Only @PTypeId
  // is written back, as 'name of ' plus its input.
  runOnDemo("CREATE TABLE FullNameProbe (ATypeId varchar(66) NULL, PTypeId varchar(66) NULL, KTypeId varchar(66) NULL)");
  replaceProcedure("p_base_getfullnamebyid",
                   "CREATE PROCEDURE p_base_getfullnamebyid\n"
                   "  @ATypeId varchar(66) = NULL OUTPUT, @PTypeId varchar(66) = NULL OUTPUT,\n"
                   "  @KTypeId varchar(66) = NULL OUTPUT AS\n"
                   "  INSERT INTO FullNameProbe VALUES (@ATypeId, @PTypeId, @KTypeId)\n"
                   "  SET @PTypeId = 'name of ' + @PTypeId");
  // The lower-case "@ptypeid" reached @PTypeId, and the call's result is that parameter's output
  // value.
  EXPECT_EQ(result("GetFullNameByID", {Variant("@ptypeid"), Variant("P1")}), Variant("name of P1"));
  // The others went as empty texts, not as NULL or their defaults.
  EXPECT_EQ(rows("select isnull(ATypeId, 'NULL'), PTypeId, isnull(KTypeId, 'NULL') from FullNameProbe"),
            std::vector<std::string>{"|P1|"});
}

// GetATypeID maps a system number to the atype typeId. Number 99 has no row and yields an empty
// text, not a failure.
TEST_F(LoginTest, AccountIdentifierByNumber) {
  std::string cash = value("select typeId from atype where SysNo = 1");
  ASSERT_FALSE(cash.empty());
  EXPECT_EQ(result("GetATypeID", {Variant(int32_t{1})}), Variant(cash));
  EXPECT_EQ(result("GetATypeID", {Variant(int32_t{99})}), Variant(""));
}

// Five identifiers go in (atype, ptype, btype, etype, ktype) with a null output, and v[1] is a
// mask of the ones not found. A bad ptype and a bad ktype give 2 + 16 = 18. All-empty identifiers
// give 0, so an empty identifier does not count as missing.
TEST_F(LoginTest, BasicFullnameReturnsWhatIsMissing) {
  std::string cash = value("select typeId from atype where SysNo = 1");
  std::string unit = value("select min(btypeid) from dlyndx where btypeid <> ''");
  ASSERT_FALSE(unit.empty());
  // v[1] is returned only when the call gave exactly a retval and one output; otherwise the result
  // is an Empty variant that no expectation matches.
  auto missing = [&](const char* a, const char* p, const std::string& b, const char* e, const char* k) {
    std::vector<Variant> v = ok("GetBasicFullname", {Variant(a), Variant(p), Variant(b), Variant(e), Variant(k),
                                                     Variant::null()});
    return v.size() == 2 ? v[1] : Variant();
  };
  EXPECT_EQ(missing(cash.c_str(), kShirt, unit, kEmployee, kStore), Variant(int32_t{0}));
  EXPECT_EQ(missing(cash.c_str(), "nope", unit, kEmployee, "nope"), Variant(int32_t{2 + 16}));
  EXPECT_EQ(missing("", "", "", "", ""), Variant(int32_t{0}));

  // sp_Open stays prepared: a fetch runs the procedure again for its row.
  EXPECT_EQ(missing(cash.c_str(), kShirt, "", "", kStore), Variant(int32_t{0}));
  // The expected row joins the found full names with '|'. The empty btype and etype leave two
  // empty fields, hence "|||" between the ptype and ktype names.
  std::string names = value("select FullName from atype where SysNo = 1") + "|" +
                      value(std::string("select FullName from ptype where typeId = '") + kShirt + "'") + "|||" +
                      value(std::string("select FullName from ktype where typeId = '") + kStore + "'");
  EXPECT_EQ(rowTexts(fetch("pv_sp_Open")), std::vector<std::string>{names});

  // This replacement has no @szktypeid parameter. The call's failure names it, so the service
  // binds that parameter by name and does not skip a missing one.
  replaceProcedure("F_GetBasicFullName",
                   "CREATE PROCEDURE F_GetBasicFullName @szatypeid varchar(25), @szptypeid varchar(25),\n"
                   "  @szbtypeid varchar(25), @szetypeid varchar(25) AS RETURN 0");
  EXPECT_EQ(failure("GetBasicFullname",
                    {Variant(""), Variant(""), Variant(""), Variant(""), Variant(""), Variant::null()}),
            "Parameter '@szktypeid' not found");
}

// ForceCloseExpireAr runs the clearing update for the given VchCode. It returns true when a bill
// was changed and false for 987654, which matches none. Both statements are logged with the client
// tag, then '#', then the SQL text, whether or not a row changed.
TEST_F(LoginTest, ForceCloseExpireArClearsTheCollectionDateThroughTheLoggedSql) {
  std::string code = value("select min(VchCode) from dlyndx");
  // A non-empty date is set first so that clearing it is visible.
  runOnDemo("UPDATE dlyndx SET GatheringDate = '2024-07-01' WHERE VchCode = " + code);
  EXPECT_EQ(result("ForceCloseExpireAr", {Variant(std::stoi(code))}), Variant(true));
  EXPECT_EQ(value("select GatheringDate from dlyndx where VchCode = " + code), "");
  EXPECT_EQ(result("ForceCloseExpireAr", {Variant(int32_t{987654})}), Variant(false));
  EXPECT_EQ(logEntries(),
            (std::vector<std::string>{
                "PC-1@127.0.0.1 (127.0.0.1)#update dlyndx set GatheringDate = '' where VchCode = " + code,
                "PC-1@127.0.0.1 (127.0.0.1)#update dlyndx set GatheringDate = '' where VchCode = 987654"}));

  // A failure of the statement is the call's failure.
  runOnDemo("ALTER TABLE dlyndx DROP COLUMN GatheringDate");
  // With the column dropped, the database's own error text comes back as the call's failure.
  EXPECT_EQ(failure("ForceCloseExpireAr", {Variant(std::stoi(code))}), "Invalid column name 'GatheringDate'.");
}

// Admin logs in with the GBK password, and clerk, whose stored digest is the one for zero bytes,
// logs in with an empty password. The failed "nobody" login in between adds nothing, so the later
// log entry carries clerk's prefix on admin's prefix on the connection tag.
TEST_F(LoginTest, TwoLoginsPrefixTheTagOfLaterLogEntriesTwice) {
  runOnDemo(std::string("UPDATE LoginUser SET Password = '") + kChineseDigest + "' WHERE LoginName = 'admin'");
  runOnDemo(std::string("INSERT INTO LoginUser (LoginName, Password) VALUES ('clerk', '") + kEmptyDigest + "')");
  ASSERT_EQ(result("Login", {Variant("admin"), Variant("中文密码")}), Variant(true));
  ASSERT_EQ(result("Login", {Variant("nobody"), Variant("")}), Variant(false));
  ASSERT_EQ(result("Login", {Variant("clerk"), Variant("")}), Variant(true));
  ok("ForceCloseExpireAr", {Variant(int32_t{987654})});
  EXPECT_EQ(logEntries(), std::vector<std::string>{
                              "clerk@admin@PC-1@127.0.0.1 (127.0.0.1)#update dlyndx set GatheringDate = '' where VchCode = 987654"});
}

// None of these services writes an entry, Login and SetSysValue included. The account set's
// password returned by GetUserPass never appears anywhere in the log text.
TEST_F(LoginTest, TheServicesWriteNothingToTheLog) {
  ok("Login", {Variant("admin"), Variant("中文密码")});
  ok("GetUserPass", {Variant(), Variant(), Variant(), Variant(), Variant()});
  ok("GetSysValue", {Variant("DBVersion")});
  ok("SetSysValue", {Variant("Remark"), Variant("x")});
  ok("CheckSysCon", {Variant(int32_t{2})});
  ok("GetStrings", {Variant(int32_t{0}), Variant(int32_t{1})});
  ok("GetColNames", {Variant("TfrmBill")});
  ok("GetAllButtonType", {Variant(int32_t{0})});
  ok("TestParams");
  ok("GetDatabaseDate");
  ok("GetFullNameByID", {Variant("@ptypeid"), Variant(kShirt)});
  ok("GetATypeID", {Variant(int32_t{1})});
  ok("GetVchNumber", {Variant(int32_t{0}), Variant(int32_t{11}), Variant(""), Variant(""), Variant()});
  ok("GetVchPrefix", {Variant(int32_t{11})});
  EXPECT_EQ(logEntries(), std::vector<std::string>{});
  EXPECT_EQ(logText().find(quill::testing::kTestPassword), std::string::npos);
}

}  // namespace
}  // namespace quill::services
