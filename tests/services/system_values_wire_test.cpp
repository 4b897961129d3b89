// System values, conditions, texts and messages, form columns, the lists
// prepared for a fetch and the clocks, over the wire on the demo account
// set; and every guarded method of the services on an object without an
// open connection.

#include <gtest/gtest.h>

#include "core/ole_date.h"
#include "db/error.h"
#include "tests/services/services_fixture.h"

namespace quill::services {
namespace {

using SystemValuesTest = testing::ServicesTest;

// Besides plain and GBK text, a value containing quotes, a parenthesis, a semicolon and a comment
// marker is stored and read back character for character.
TEST_F(SystemValuesTest, SystemValuesAreReadAndWritten) {
  EXPECT_EQ(result("GetSysValue", {Variant("DBVersion")}), Variant("5.4.1"));
  // The procedure leaves the initial empty text for a name it does not know.
  EXPECT_EQ(result("GetSysValue", {Variant("NoSuchSetting")}), Variant(""));

  ok("SetSysValue", {Variant("CompanyName"), Variant("青岛鞋服有限公司")});
  ok("SetSysValue", {Variant("Remark"), Variant("it's ok'); drop table SysData --")});
  EXPECT_EQ(value("select Value from SysData where Name = 'CompanyName'"), "青岛鞋服有限公司");
  EXPECT_EQ(result("GetSysValue", {Variant("Remark")}), Variant("it's ok'); drop table SysData --"));
}

TEST_F(SystemValuesTest, AConditionHoldsOnlyForStatusOne) {
  // Condition 1's status is changed to 2 so that it fails. Condition 2 holds, while 4 and the
  // unknown 999 do not, so an unknown condition number answers false rather than failing.
  runOnDemo("UPDATE SysCon SET Stat = 2 WHERE ConNo = 1");
  struct Case {
    int32_t condition;
    bool holds;
  };
  const Case cases[] = {{2, true}, {4, false}, {1, false}, {999, false}};
  for (const Case& c : cases)
    EXPECT_EQ(result("CheckSysCon", {Variant(c.condition)}), Variant(c.holds)) << c.condition;
}

// For GetStrings, version 1 has its own text for number 1 that replaces the version-0 text, while
// number 2 falls back to the shared text. GetMessages gives the same number-8 text for versions 0
// and 3. An unknown number gives an empty text.
TEST_F(SystemValuesTest, TextsAndMessagesByVersionAndNumber) {
  struct Case {
    const char* method;
    int32_t version;
    int32_t number;
    const char* text;
  };
  const Case cases[] = {
      {"GetStrings", 0, 1, "服装鞋业管理系统"},
      {"GetStrings", 1, 1, "服装鞋业连锁管理系统"},  // the version's own text
      {"GetStrings", 1, 2, "商品"},                  // the shared one
      {"GetStrings", 0, 9999, ""},
      {"GetMessages", 0, 8, "用户名或密码错误！"},
      {"GetMessages", 3, 8, "用户名或密码错误！"},
      {"GetMessages", 0, 9999, ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(result(c.method, {Variant(c.version), Variant(c.number)}), Variant(c.text))
        << c.method << " " << c.version << " " << c.number;
}

TEST_F(SystemValuesTest, ColumnNamesOfAForm) {
  std::string columns = result("GetColNames", {Variant("TfrmBill")}).toString();
  // rfind with position 0 is a starts-with check: the form's columns arrive as name=caption lines
  // separated by CRLF.
  EXPECT_EQ(columns.rfind("PUserCode=商品编号\r\nPFullName=商品名称\r\nColorName=颜色\r\n", 0), 0u) << columns;
  EXPECT_EQ(result("GetColNames", {Variant("TfrmNoSuchForm")}), Variant(""));

  // A failing call leaves nothing behind that would stop the next one.
  replaceProcedure("P_GBL_GetColName", "CREATE PROCEDURE P_GBL_GetColName @FormName varchar(50) AS RETURN 0");
  // A procedure without the @Value output parameter makes the call fail with a text naming that
  // parameter.
  EXPECT_EQ(failure("GetColNames", {Variant("TfrmBill")}), "Parameter '@Value' not found");
  runOnDemo("DROP PROCEDURE P_GBL_GetColName");
  // With the procedure dropped, the failure names the procedure itself.
  std::string missing = failure("GetColNames", {Variant("TfrmBill")});
  EXPECT_NE(missing.find("P_GBL_GetColName"), std::string::npos) << missing;
  // The recreated procedure sets @Value to 'x=' plus the form name. The "x=F" result shows the
  // call uses the new definition after the two failures.
  runOnDemo("CREATE PROCEDURE P_GBL_GetColName @FormName varchar(50), @Value varchar(8000) OUTPUT AS SET @Value = 'x=' + @FormName");
  EXPECT_EQ(result("GetColNames", {Variant("F")}), Variant("x=F"));
}

// GetAllStrings, GetAllButtonType and GetAllDataType each prepare pv_sp_Open, and a fetch returns
// only what the latest call prepared. After strings and then buttons, the fetch gives the 15
// button rows, with fields joined by '|'.
TEST_F(SystemValuesTest, TheLastPreparedListIsTheOneFetched) {
  ok("GetAllStrings", {Variant(int32_t{1})});
  ok("GetAllButtonType", {Variant(int32_t{0})});
  std::vector<std::string> buttons = rowTexts(fetch("pv_sp_Open"));
  ASSERT_EQ(buttons.size(), 15u);
  EXPECT_EQ(buttons.front(), "1|btnNew|新增|新增单据或记录|0|F2|1");
  EXPECT_EQ(buttons.back(), "15|btnClose|关闭|关闭窗口|14|Esc|1");

  ok("GetAllDataType", {Variant(int32_t{0})});
  packet::PacketContents types = fetch("pv_sp_Open");
  ASSERT_GT(types.data.rowCount(), 0u);
  EXPECT_EQ(rowTexts(types).front(), "0|会计科目|atype|typeId|FullName|1");

  // Preparing strings again replaces the data types, and version 1's own text for number 1 stands
  // in place of the shared one.
  ok("GetAllStrings", {Variant(int32_t{1})});
  std::vector<std::string> strings = rowTexts(fetch("pv_sp_Open"));
  ASSERT_GE(strings.size(), 2u);
  EXPECT_EQ(strings[0], "1|服装鞋业连锁管理系统");  // version 1's own over the shared one
  EXPECT_EQ(strings[1], "2|商品");
}

TEST_F(SystemValuesTest, TestParamsPreparesTheSelfTestWithATotalOfOneHundred) {
  // The self-test's total arrives as float 100 (BCD switched to float).
  replaceProcedure("p_Test",
                   "CREATE PROCEDURE p_Test @total decimal(18,4) OUTPUT AS\n"
                   "  SELECT @total AS total, (SELECT count(*) FROM vchtype) AS types");
  // The fetched row's first field is the total the service passed in; the second is a count that
  // shows the procedure ran in the demo account set.
  ok("TestParams");
  std::vector<std::string> rows = rowTexts(fetch("pv_sp_Open"));
  EXPECT_EQ(rows, std::vector<std::string>{"100|" + value("select count(*) from vchtype")});
}

// The unreplaced self-test returns seven rows of table, caption and count. The first counts
// undeleted ptype rows and the last counts every dlyndx row.
TEST_F(SystemValuesTest, TheSelfTestCountsTheBaseData) {
  ok("TestParams");
  std::vector<std::string> rows = rowTexts(fetch("pv_sp_Open"));
  ASSERT_EQ(rows.size(), 7u);
  EXPECT_EQ(rows[0], "ptype|商品|" + value("select count(*) from ptype where deleted = 0"));
  EXPECT_EQ(rows[6], "dlyndx|单据|" + value("select count(*) from dlyndx"));
}

// With its procedure dropped, GetAllDataType fails and the message names that procedure.
TEST_F(SystemValuesTest, APreparedListNamesAProcedureThatExists) {
  runOnDemo("DROP PROCEDURE FZGetAllDataType");
  std::string message = failure("GetAllDataType", {Variant(int32_t{0})});
  EXPECT_NE(message.find("FZGetAllDataType"), std::string::npos) << message;
}

// OpenSQL first prepares pv_qry_Open with a vchtype query. GetDatabaseDate then replaces that
// text, so the fetch gives a single nowdate column holding a Date within 5 seconds (5/86400 of a
// day) of the local clock.
TEST_F(SystemValuesTest, TheDatabaseDateReplacesTheTextOfOpenSql) {
  ok("OpenSQL", {Variant("select vchtype, VchName from vchtype")});
  double before = nowOle();
  ok("GetDatabaseDate");
  packet::PacketContents c = fetch("pv_qry_Open");
  ASSERT_EQ(c.data.rowCount(), 1u);
  ASSERT_EQ(c.data.fieldCount(), 1u);
  EXPECT_EQ(c.data.fieldDefs()[0].name, "nowdate");
  Variant date = c.data.valueAt(0, 0);
  ASSERT_EQ(date.type(), VarType::Date);
  EXPECT_LT(std::abs(date.rawDouble() - before), 5.0 / 86400);
}

TEST_F(SystemValuesTest, TheDatabaseClockAndTheServerClock) {
  double before = nowOle();
  Variant database = result("GetDatabaseDate");
  Variant server = result("GetServerDate");
  double after = nowOle();
  // OLE dates count days, so 5 seconds is 5/86400 ≈ 0.0000579 of a day.
  const double kSlack = 5.0 / 86400;  // a busy machine
  for (const Variant& d : {database, server}) {
    ASSERT_EQ(d.type(), VarType::Date);
    EXPECT_GE(d.rawDouble(), before - kSlack);
    EXPECT_LE(d.rawDouble(), after + kSlack);
  }
}

// Over a client with no open connection, each guarded method succeeds with a fixed answer: false
// or empty text for the checks and look-ups, null for setters and prepared lists, and true for
// CheckLimit. GetVchNumber gives false with an empty number, GetDatabaseDate still gives a time
// near now, and GetServerVersion a constant text.
TEST_F(SystemValuesTest, GuardedMethodsSucceedEmptyWithoutAConnection) {
  auto closed = unconnectedClient();
  const std::string companyName = value("select Value from SysData where Name = 'CompanyName'");
  struct Case {
    const char* method;
    std::vector<Variant> params;
    Variant retval;
  };
  // The retval expected from methods that return no value.
  const Variant none = Variant::null();
  const Case cases[] = {
      {"CheckSysCon", {Variant(int32_t{2})}, Variant(false)},
      {"GetSysValue", {Variant("DBVersion")}, Variant("")},
      {"SetSysValue", {Variant("CompanyName"), Variant("changed")}, none},
      {"GetStrings", {Variant(int32_t{0}), Variant(int32_t{1})}, Variant("")},
      {"GetMessages", {Variant(int32_t{0}), Variant(int32_t{1})}, Variant("")},
      {"GetAllButtonType", {Variant(int32_t{0})}, none},
      {"GetAllDataType", {Variant(int32_t{0})}, none},
      {"GetAllStrings", {Variant(int32_t{0})}, none},
      {"Login", {Variant("admin"), Variant("")}, Variant(false)},
      {"GetFullNameByID", {Variant("@ptypeid"), Variant(bills::testing::kShirt)}, Variant("")},
      {"GetATypeID", {Variant(int32_t{1})}, Variant("")},
      {"GetVchPrefix", {Variant(int32_t{11})}, Variant("")},
      {"CheckLimit", {Variant("admin"), Variant(int32_t{7})}, Variant(true)},
      {"GetBaseTree", {Variant(int32_t{1}), Variant(int32_t{2}), Variant(int32_t{3}), Variant(int32_t{4})}, none},
  };
  for (const Case& c : cases) EXPECT_EQ(result(c.method, c.params, closed.get()), c.retval) << c.method;

  std::vector<Variant> number =
      ok("GetVchNumber", {Variant(int32_t{0}), Variant(int32_t{11}), Variant("2024-06-15"), Variant(""), none},
         closed.get());
  ASSERT_EQ(number.size(), 2u);
  EXPECT_EQ(number[0], Variant(false));
  EXPECT_EQ(number[1], Variant(""));

  Variant date = result("GetDatabaseDate", {}, closed.get());
  ASSERT_EQ(date.type(), VarType::Date);
  EXPECT_LT(std::abs(date.rawDouble() - nowOle()), 5.0 / 86400);

  std::vector<Variant> version = ok("GetServerVersion", {none}, closed.get());
  ASSERT_EQ(version.size(), 2u);
  EXPECT_EQ(version[1], Variant("KWBFZXIWA5.4.1"));

  // Nothing reached the account set.
  EXPECT_EQ(value("select Value from SysData where Name = 'CompanyName'"), companyName);
}

// These four have no such guard: without a connection, each fails with the closed-object text.
TEST_F(SystemValuesTest, UnguardedMethodsFailWithoutAConnection) {
  auto closed = unconnectedClient();
  EXPECT_EQ(failure("GetColNames", {Variant("TfrmBill")}, closed.get()), db::kObjectClosedText);
  EXPECT_EQ(failure("TestParams", {}, closed.get()), db::kObjectClosedText);
  EXPECT_EQ(failure("GetBasicFullname",
                    {Variant(""), Variant(""), Variant(""), Variant(""), Variant(""), Variant::null()}, closed.get()),
            db::kObjectClosedText);
  EXPECT_EQ(failure("ForceCloseExpireAr", {Variant(int32_t{1})}, closed.get()), db::kObjectClosedText);
}

}  // namespace
}  // namespace quill::services
