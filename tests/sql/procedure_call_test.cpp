// The account-set procedures as the server's data layer reaches them: a
// parameter refresh by name (with the group suffix ";1"), then a call with
// named values, reading OUTPUT values and the return value back.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/sql/account_fixture.h"
#include "tsql/result.h"

namespace quill::sql {
namespace {

using tsql::ParamDirection;

// Lists each parameter as "name type direction" in the order describeProcedure returns them. Any
// direction other than the three named ones prints as "in".
std::string describe(tsql::Session& session, const std::string& procedure) {
  std::string out;
  for (const tsql::ParameterInfo& p : session.describeProcedure(procedure)) {
    const char* dir = p.direction == ParamDirection::ReturnValue ? "ret"
                      : p.direction == ParamDirection::InputOutput ? "inout"
                      : p.direction == ParamDirection::Output      ? "out"
                                                                   : "in";
    out += p.name + " " + p.type.name() + " " + dir + "\n";
  }
  return out;
}

// Always declared as varchar(255), whatever size the procedure declares for the parameter.
tsql::Parameter text(const std::string& name, const std::string& value,
                     ParamDirection direction = ParamDirection::Input) {
  tsql::Parameter p;
  p.name = name;
  p.type = tsql::TypeInfo::varchar(255);
  p.value = tsql::Value::text(value);
  p.direction = direction;
  return p;
}

tsql::Parameter integer(const std::string& name, int64_t value, ParamDirection direction = ParamDirection::Input) {
  tsql::Parameter p;
  p.name = name;
  p.type = tsql::TypeInfo::of(tsql::SqlType::Int);
  p.value = tsql::Value::integer(value);
  p.direction = direction;
  return p;
}

class ProcedureCallTest : public ::testing::Test {
 protected:
  // fixture_ is declared before session_, so it is built first and connect runs on a ready
  // instance. The declaration order decides this, not the initialiser list.
  ProcedureCallTest() : fixture_("calls"), session_(fixture_.connect()) {}
  AccountFixture fixture_;
  std::unique_ptr<tsql::Session> session_;
};

TEST_F(ProcedureCallTest, ParameterRefreshGivesTheDeclaredParameters) {
  EXPECT_EQ(describe(*session_, "GetSysValue;1"),
            "@RETURN_VALUE int ret\n@szName varchar(50) in\n@szReturn varchar(255) inout\n");
  EXPECT_EQ(describe(*session_, "p_gbl_CheckSysCon;1"),
            "@RETURN_VALUE int ret\n@nSysCon int in\n@bStat tinyint inout\n");
  EXPECT_EQ(describe(*session_, "p_test;1"), "@RETURN_VALUE int ret\n@total decimal(18,4) inout\n");
  EXPECT_EQ(describe(*session_, "FZGetVchNumber;1"),
            "@RETURN_VALUE int ret\n@nWork int in\n@nVchType int in\n@szDate varchar(10) in\n"
            "@szNumberIn varchar(50) in\n@szNumber varchar(50) inout\n");
  // A name without the ";1" suffix is described the same way.
  EXPECT_EQ(describe(*session_, "P_GBL_GetColName"),
            "@RETURN_VALUE int ret\n@FormName varchar(50) in\n@Value varchar(8000) inout\n");
  // The bill procedures take their arguments by position: 26 and 47 of them.
  EXPECT_EQ(session_->describeProcedure("FZInsertOrderBill").size(), 27u);
  EXPECT_EQ(session_->describeProcedure("FZUpdateOrderBill").size(), 27u);
  EXPECT_EQ(session_->describeProcedure("FZInsertDlyNdxExpand").size(), 48u);
  EXPECT_EQ(session_->describeProcedure("FZUpdateDlyNdxExpand").size(), 48u);
  EXPECT_EQ(session_->describeProcedure("FZPDNdxSet").size(), 17u);
  EXPECT_EQ(session_->describeProcedure("FZModifyVirtualGoods").size(), 7u);
  EXPECT_EQ(session_->describeProcedure("FZDeleteDly").size(), 3u);
  // An unknown procedure throws SqlException instead of returning an empty list.
  EXPECT_THROW(session_->describeProcedure("NoSuchProcedure;1"), tsql::SqlException);
}

TEST_F(ProcedureCallTest, OutputValuesAndReturnValueComeBack) {
  tsql::CollectingSink sink;
  // Only @szReturn, passed as InputOutput with an empty value, comes back in outputs. Input-only
  // parameters are not returned.
  tsql::CallResult r = session_->callProcedure(
      "GetSysValue;1", {text("@szName", "DBVersion"), text("@szReturn", "", ParamDirection::InputOutput)}, sink);
  EXPECT_EQ(r.returnStatus, 0);
  ASSERT_EQ(r.outputs.size(), 1u);
  EXPECT_EQ(r.outputs[0].name, "@szReturn");
  EXPECT_EQ(r.outputs[0].value.asString(), "5.4.1");
  // The value comes back only as an output parameter; the call produces no result set.
  EXPECT_TRUE(sink.resultSets.empty());

  r = session_->callProcedure("p_gbl_CheckSysCon;1",
                              {integer("@nSysCon", 2), integer("@bStat", 0, ParamDirection::InputOutput)}, sink);
  ASSERT_EQ(r.outputs.size(), 1u);
  // The tinyint output shows as "1" through toDisplay.
  EXPECT_EQ(r.outputs[0].value.toDisplay(), "1");

  // Names are matched without regard to case; a wrong digest is no error.
  r = session_->callProcedure("proc_CheckPassword",
                              {text("@SZOPERATORID", "admin"), text("@szpassword", "5eb65d433a752f20d1da4eb86c784c8a")},
                              sink);
  EXPECT_EQ(r.returnStatus, 0);
  EXPECT_EQ(sink.errors.size(), 0u);
}

TEST_F(ProcedureCallTest, ListProceduresReturnTheirRows) {
  tsql::CollectingSink sink;
  // The call returns one result set of 15 rows whose first column is ButtonNo.
  tsql::CallResult r = session_->callProcedure("p_gbl_GetAllButtonType;1", {integer("@Version", 0)}, sink);
  EXPECT_EQ(r.returnStatus, 0);
  ASSERT_EQ(sink.resultSets.size(), 1u);
  EXPECT_EQ(sink.resultSets[0].rows.size(), 15u);
  EXPECT_EQ(sink.resultSets[0].columns[0].name, "ButtonNo");

  // A fresh sink ensures resultSets[0] belongs to this call and not to the earlier one.
  tsql::CollectingSink basic;
  r = session_->callProcedure("F_GetBasicFullName;1",
                              {text("@szatypeid", "0000100001"), text("@szptypeid", ""), text("@szbtypeid", ""),
                               text("@szetypeid", ""), text("@szktypeid", "00001")},
                              basic);
  EXPECT_EQ(r.returnStatus, 0);
  ASSERT_EQ(basic.resultSets.size(), 1u);
  EXPECT_EQ(basic.resultSets[0].rows[0][0].asString(), "现金");
  EXPECT_EQ(basic.resultSets[0].rows[0][4].asString(), "总仓");
}

// The text runner of the provider path passes its text's rows on.
TEST_F(ProcedureCallTest, ExecSqlRunsTheTextItIsGiven) {
  tsql::CollectingSink sink;
  // The inner select's rows come back as the call's only result set; column 1 is NumberHead.
  tsql::CallResult r = session_->callProcedure(
      "ExecSQL", {text("@szSQL", "select vchtype, NumberHead from vchtype where vchtype = 70")}, sink);
  EXPECT_EQ(r.returnStatus, 0);
  ASSERT_EQ(sink.resultSets.size(), 1u);
  ASSERT_EQ(sink.resultSets[0].rows.size(), 1u);
  EXPECT_EQ(sink.resultSets[0].rows[0][1].asString(), "PD");
}

// The year-end procedure is queued by the server with whatever parameters the
// client sends; every parameter has a default.
TEST_F(ProcedureCallTest, YearEndRunsWithItsDefaults) {
  tsql::CollectingSink sink;
  // An empty parameter list makes every parameter take its default.
  tsql::CallResult r = session_->callProcedure("FZYearClose_CS;1", {}, sink);
  EXPECT_EQ(r.returnStatus, 0) << (sink.errors.empty() ? "" : sink.errors[0].message);
  // The call writes exactly one YearCloseLog row, read back as display text.
  EXPECT_EQ(fixture_.value(*session_, "SELECT count(*) FROM YearCloseLog"), "1");
}

}  // namespace
}  // namespace quill::sql
