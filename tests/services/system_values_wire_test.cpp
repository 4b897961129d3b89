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
  runOnDemo("UPDATE SysCon SET Stat = 2 WHERE ConNo = 1");
  struct Case {
    int32_t condition;
    bool holds;
  };
  const Case cases[] = {{2, true}, {4, false}, {1, false}, {999, false}};
  for (const Case& c : cases)
    EXPECT_EQ(result("CheckSysCon", {Variant(c.condition)}), Variant(c.holds)) << c.condition;
}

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
  EXPECT_EQ(columns.rfind("PUserCode=商品编号\r\nPFullName=商品名称\r\nColorName=颜色\r\n", 0), 0u) << columns;
  EXPECT_EQ(result("GetColNames", {Variant("TfrmNoSuchForm")}), Variant(""));

  // A failing call leaves nothing behind that would stop the next one.
  replaceProcedure("P_GBL_GetColName", "CREATE PROCEDURE P_GBL_GetColName @FormName varchar(50) AS RETURN 0");
  EXPECT_EQ(failure("GetColNames", {Variant("TfrmBill")}), "Parameter '@Value' not found");
  runOnDemo("DROP PROCEDURE P_GBL_GetColName");
  std::string missing = failure("GetColNames", {Variant("TfrmBill")});
  EXPECT_NE(missing.find("P_GBL_GetColName"), std::string::npos) << missing;
  runOnDemo("CREATE PROCEDURE P_GBL_GetColName @FormName varchar(50), @Value varchar(8000) OUTPUT AS SET @Value = 'x=' + @FormName");
  EXPECT_EQ(result("GetColNames", {Variant("F")}), Variant("x=F"));
}

TEST_F(SystemValuesTest, APreparedListNamesAProcedureThatExists) {
  runOnDemo("DROP PROCEDURE FZGetAllDataType");
  std::string message = failure("GetAllDataType", {Variant(int32_t{0})});
  EXPECT_NE(message.find("FZGetAllDataType"), std::string::npos) << message;
  ok("GetAllButtonType", {Variant(int32_t{0})});
  ok("GetAllStrings", {Variant(int32_t{1})});
  ok("TestParams");
}

TEST_F(SystemValuesTest, TheDatabaseClockAndTheServerClock) {
  double before = nowOle();
  Variant database = result("GetDatabaseDate");
  Variant server = result("GetServerDate");
  double after = nowOle();
  const double kSlack = 5.0 / 86400;  // a busy machine
  for (const Variant& d : {database, server}) {
    ASSERT_EQ(d.type(), VarType::Date);
    EXPECT_GE(d.rawDouble(), before - kSlack);
    EXPECT_LE(d.rawDouble(), after + kSlack);
  }
}

TEST_F(SystemValuesTest, GuardedMethodsSucceedEmptyWithoutAConnection) {
  auto closed = unconnectedClient();
  const std::string companyName = value("select Value from SysData where Name = 'CompanyName'");
  struct Case {
    const char* method;
    std::vector<Variant> params;
    Variant retval;
  };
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

TEST_F(SystemValuesTest, UnguardedMethodsFailWithoutAConnection) {
  auto closed = unconnectedClient();
  EXPECT_EQ(failure("GetColNames", {Variant("TfrmBill")}, closed.get()), db::kObjectClosedText);
  EXPECT_EQ(failure("TestParams", {}, closed.get()), db::kObjectClosedText);
  EXPECT_EQ(failure("GetBasicFullname",
                    {Variant(""), Variant(""), Variant(""), Variant(""), Variant(""), Variant::null()}, closed.get()),
            db::kObjectClosedText);
}

}  // namespace
}  // namespace quill::services
