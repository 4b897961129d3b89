// The C++ API of the engine as the data layer uses it: procedure calls with
// typed parameters, the parameter refresh, result metadata, batch
// parameters, cancellation from another thread and concurrent writers.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <thread>

#include "tests/temp_dir.h"
#include "tsql/instance.h"
#include "tsql/script.h"

namespace quill::tsql {
namespace {

namespace fs = std::filesystem;

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    instance_ = Instance::open((dir_ / "Data").string());
    session_ = connect();
  }
  void TearDown() override {
    session_.reset();
    instance_.reset();
  }
  std::unique_ptr<Session> connect() {
    Credentials c;
    c.integrated = true;
    return instance_->connect(c);
  }
  CollectingSink exec(const std::string& sql, Session* s = nullptr) {
    CollectingSink sink;
    (s ? s : session_.get())->execute(sql, sink);
    EXPECT_TRUE(sink.errors.empty()) << sql << ": " << (sink.errors.empty() ? "" : sink.errors[0].message);
    return sink;
  }

  testing::TempDir dir_{"engine"};
  std::shared_ptr<Instance> instance_;
  std::unique_ptr<Session> session_;
};

TEST_F(EngineTest, CallsProcedureWithTypedParametersAndOutputs) {
  exec("create procedure p_calc @qty int, @price decimal(18,4), @name nvarchar(20) = N'x', @total decimal(18,4) output,"
       " @label nvarchar(40) output as set @total = @qty * @price set @label = @name + N'!' select @qty as q return 7");
  std::vector<Parameter> params = {
      {"@RETURN_VALUE", TypeInfo::of(SqlType::Int), Value(), ParamDirection::ReturnValue},
      {"@qty", TypeInfo::of(SqlType::Int), Value::integer(3), ParamDirection::Input},
      {"@price", TypeInfo::decimal(18, 4), Value::decimal(12345, 4), ParamDirection::Input},
      {"@total", TypeInfo::decimal(18, 4), Value(), ParamDirection::InputOutput},
      {"@label", TypeInfo::nvarchar(40), Value(), ParamDirection::InputOutput},
  };
  CollectingSink sink;
  CallResult r = session_->callProcedure("p_calc;1", params, sink);
  EXPECT_EQ(r.errors, 0);
  EXPECT_EQ(r.returnStatus, 7);
  ASSERT_EQ(r.outputs.size(), 2u);
  EXPECT_EQ(r.outputs[0].name, "@total");
  EXPECT_EQ(r.outputs[0].value, Value::decimal(37035, 4));  // 3 * 1.2345 exactly
  EXPECT_EQ(r.outputs[1].value, Value::text("x!"));
  ASSERT_EQ(sink.resultSets.size(), 1u);
  EXPECT_EQ(sink.resultSets[0].rows[0][0], Value::integer(3));
}

TEST_F(EngineTest, CallsAProcedureOfASchemaByItsRpcName) {
  exec("create schema stock");
  exec("create procedure stock.p_who @n int as select 'stock' as s, @n as n");
  exec("create procedure p_who @n int as select 'dbo' as s, @n as n");
  struct Case {
    const char* name;
    const char* schema;
  };
  for (const Case& c : {Case{"[stock].[p_who];1", "stock"}, Case{"stock.p_who", "stock"}, Case{"dbo.p_who", "dbo"},
                        Case{"[p_who]", "dbo"}}) {
    std::vector<ParameterInfo> described = session_->describeProcedure(c.name);
    ASSERT_EQ(described.size(), 2u) << c.name;
    std::vector<Parameter> params = {{"@n", TypeInfo::of(SqlType::Int), Value::integer(4), ParamDirection::Input}};
    CollectingSink sink;
    CallResult r = session_->callProcedure(c.name, params, sink);
    ASSERT_EQ(r.errors, 0) << c.name;
    ASSERT_EQ(sink.resultSets.size(), 1u) << c.name;
    EXPECT_EQ(sink.resultSets[0].rows[0][0], Value::text(c.schema)) << c.name;
    EXPECT_EQ(sink.resultSets[0].rows[0][1], Value::integer(4)) << c.name;
  }
}

TEST_F(EngineTest, CallReportsMissingProcedureAndArguments) {
  exec("create procedure p_need @a int as return @a");
  CollectingSink sink;
  CallResult r = session_->callProcedure("p_need", {}, sink);
  EXPECT_EQ(r.errors, 1);
  ASSERT_EQ(sink.errors.size(), 1u);
  EXPECT_EQ(sink.errors[0].number, 201);
  CollectingSink sink2;
  session_->callProcedure("p_none;1", {}, sink2);
  ASSERT_EQ(sink2.errors.size(), 1u);
  EXPECT_EQ(sink2.errors[0].number, 2812);
  EXPECT_EQ(sink2.errors[0].message, "Could not find stored procedure 'p_none'.");
}

TEST_F(EngineTest, DescribesParametersAsARefreshReportsThem) {
  exec("create procedure p_desc @a int, @b varchar(25) = 'x', @c numeric(18,4) output, @d datetime out as return 0");
  std::vector<ParameterInfo> info = session_->describeProcedure("p_desc;1");
  ASSERT_EQ(info.size(), 5u);
  EXPECT_EQ(info[0].name, "@RETURN_VALUE");
  EXPECT_EQ(info[0].direction, ParamDirection::ReturnValue);
  EXPECT_EQ(info[0].type.type, SqlType::Int);
  EXPECT_EQ(info[1].name, "@a");
  EXPECT_EQ(info[1].direction, ParamDirection::Input);
  EXPECT_EQ(info[2].type, TypeInfo::varchar(25));
  EXPECT_TRUE(info[2].hasDefault);
  EXPECT_EQ(info[3].direction, ParamDirection::InputOutput);
  EXPECT_EQ(info[3].type.precision, 18);
  EXPECT_EQ(info[3].type.scale, 4);
  EXPECT_EQ(info[4].type.type, SqlType::DateTime);
  EXPECT_THROW(session_->describeProcedure("nosuch"), SqlException);
}

TEST_F(EngineTest, ResultColumnsCarryBaseTableMetadata) {
  exec("create table VIPCards (CardID int identity(1,1) primary key, CardNo varchar(18) not null,"
       " NowTotal decimal(24,10) null, HandOutDate varchar(10))");
  exec("insert VIPCards (CardNo, NowTotal) values ('A1', 12.5)");
  CollectingSink sink = exec("select *, CardNo + 'x' as computed from VIPCards");
  ASSERT_EQ(sink.resultSets.size(), 1u);
  const auto& cols = sink.resultSets[0].columns;
  ASSERT_EQ(cols.size(), 5u);
  EXPECT_EQ(cols[0].name, "CardID");
  EXPECT_TRUE(cols[0].identity);
  EXPECT_TRUE(cols[0].key);
  EXPECT_FALSE(cols[0].nullable);
  EXPECT_EQ(cols[0].baseTable, "VIPCards");
  EXPECT_EQ(cols[0].baseColumn, "CardID");
  EXPECT_EQ(cols[1].type, TypeInfo::varchar(18));
  EXPECT_FALSE(cols[1].key);
  EXPECT_EQ(cols[2].type.precision, 24);
  EXPECT_EQ(cols[2].type.scale, 10);
  EXPECT_TRUE(cols[2].nullable);
  EXPECT_TRUE(cols[4].readOnly);
  EXPECT_TRUE(cols[4].baseTable.empty());
  EXPECT_EQ(sink.resultSets[0].rows[0][2], Value::decimal(125000000000LL, 10));
}

// A procedure runs while the session's procedure cache is emptied under it:
// on a session's first call (its catalogue view is stale), after another
// session's DDL, and by DDL that the procedure itself runs between calls of
// its nested procedures. Run under AddressSanitizer this is a use-after-free
// check; a plain build crashed here before the modules were held while running.
TEST_F(EngineTest, ProceduresRunWhileTheirCacheIsEmptied) {
  exec("create table log1 (step varchar(20))");
  exec("create procedure p_inner @s varchar(20) as insert log1 values (@s) create table t_made (a int) drop table t_made");
  exec("create procedure p_outer as exec p_inner 'one' exec p_inner 'two' insert log1 values ('outer') select count(*) as n from log1");
  auto caller = connect();
  std::vector<Parameter> none;
  for (int round = 0; round < 3; ++round) {
    CollectingSink sink;
    if (round == 1) caller->describeProcedure("p_outer");
    CallResult r = caller->callProcedure("p_outer", none, sink);
    ASSERT_EQ(r.errors, 0) << (sink.errors.empty() ? "" : sink.errors[0].message);
    ASSERT_EQ(sink.resultSets.size(), 1u);
    EXPECT_EQ(sink.resultSets[0].rows[0][0], Value::integer(3 * (round + 1)));
    exec("create table other" + std::to_string(round) + " (a int)");  // another session's DDL
  }
}

TEST_F(EngineTest, BatchParametersAreVariables) {
  std::vector<Parameter> params = {{"@code", TypeInfo::varchar(10), Value::text("K01")},
                                   {"@when", TypeInfo::of(SqlType::DateTime), Value::dateTime(45000.5)}};
  CollectingSink sink;
  session_->execute("select @code + '-' as c, dateadd(day, 1, @when) as d", sink, params);
  ASSERT_TRUE(sink.errors.empty());
  EXPECT_EQ(sink.resultSets[0].rows[0][0], Value::text("K01-"));
  EXPECT_EQ(sink.resultSets[0].rows[0][1], Value::dateTime(45001.5));
}

TEST_F(EngineTest, BatchThatCallsAProcedureReturnsItsStatus) {
  exec("create procedure p_ret as return 42");
  CollectingSink sink;
  BatchResult r = session_->execute("exec p_ret", sink);
  ASSERT_TRUE(r.returnStatus.has_value());
  EXPECT_EQ(*r.returnStatus, 42);
}

TEST_F(EngineTest, BatchHandsBackWhatItAssignedToItsParameters) {
  std::vector<Parameter> params = {{"@in", TypeInfo::of(SqlType::Int), Value::integer(20)},
                                   {"@out", TypeInfo::decimal(10, 2), Value(), ParamDirection::InputOutput}};
  CollectingSink sink;
  BatchResult r = session_->execute("set @out = @in * 1.25", sink, params);
  ASSERT_TRUE(sink.errors.empty());
  ASSERT_EQ(r.parameters.size(), 2u);
  EXPECT_EQ(r.parameters[0], Value::integer(20));
  EXPECT_EQ(r.parameters[1], Value::decimal(2500, 2));
  // A prepared batch too, and an error does not lose what was assigned before it.
  auto prepared = session_->prepare("set @out = @in / 4.0 select 1 / 0", params);
  CollectingSink second;
  r = session_->execute(*prepared, second, params);
  EXPECT_EQ(second.errors.size(), 1u);
  ASSERT_EQ(r.parameters.size(), 2u);
  EXPECT_EQ(r.parameters[1], Value::decimal(500, 2));
}

TEST_F(EngineTest, PreparedBatchDescribesItsFirstResultSet) {
  exec("create table item (id int not null, price decimal(18,4), name nvarchar(30))");
  std::vector<Parameter> params = {{"@min", TypeInfo::of(SqlType::Int), Value()}};
  auto prepared = session_->prepare("declare @n int select @n = 1 select name, price from item where id > @min", params);
  auto columns = session_->describeResult(*prepared);
  ASSERT_EQ(columns.size(), 2u);
  EXPECT_EQ(columns[0].name, "name");
  EXPECT_EQ(columns[0].type, TypeInfo::nvarchar(30));
  EXPECT_EQ(columns[1].type, TypeInfo::decimal(18, 4));
  // Nothing to tell before a procedure call, or for a table made later.
  EXPECT_TRUE(session_->describeResult(*session_->prepare("exec sp_who select 1 as x")).empty());
  EXPECT_TRUE(session_->describeResult(*session_->prepare("create table later (n int) select n from later")).empty());
}

TEST_F(EngineTest, FmtOnlyReturnsColumnsWithoutRowsOrChanges) {
  exec("create table item (id int, name nvarchar(20)) insert item values (1, N'a')");
  CollectingSink sink = exec("set fmtonly on select id, name from item insert item values (2, N'b') "
                             "delete item set fmtonly off select count(*) as n from item");
  ASSERT_EQ(sink.resultSets.size(), 2u);
  EXPECT_EQ(sink.resultSets[0].columns.size(), 2u);
  EXPECT_EQ(sink.resultSets[0].columns[1].type, TypeInfo::nvarchar(20));
  EXPECT_TRUE(sink.resultSets[0].rows.empty());
  EXPECT_EQ(sink.resultSets[1].rows[0][0], Value::integer(1));
}

TEST_F(EngineTest, TransactionControlOutsideABatch) {
  exec("create table t (n int)");
  EXPECT_EQ(session_->transactionCount(), 0);
  session_->beginTransaction();
  exec("insert t values (1)");
  session_->saveTransaction("before_two");
  exec("insert t values (2)");
  session_->rollbackTransaction("before_two");
  EXPECT_EQ(session_->transactionCount(), 1);
  session_->commitTransaction();
  EXPECT_EQ(session_->transactionCount(), 0);
  EXPECT_FALSE(session_->lastTransactionRolledBack());
  session_->beginTransaction("named");
  exec("insert t values (3)");
  session_->rollbackTransaction();
  EXPECT_TRUE(session_->lastTransactionRolledBack());
  CollectingSink sink = exec("select n from t");
  ASSERT_EQ(sink.resultSets[0].rows.size(), 1u);
  EXPECT_EQ(sink.resultSets[0].rows[0][0], Value::integer(1));

  struct Case {
    std::function<void()> request;
    int number;
  } cases[] = {
      {[&] { session_->commitTransaction(); }, 3902},
      {[&] { session_->rollbackTransaction(); }, 3903},
      {[&] { session_->saveTransaction("s"); }, 628},
  };
  for (const Case& c : cases) {
    try {
      c.request();
      ADD_FAILURE() << "no error " << c.number;
    } catch (const SqlException& e) {
      EXPECT_EQ(e.error().number, c.number);
    }
  }
  session_->beginTransaction();
  try {
    session_->rollbackTransaction("nowhere");
    ADD_FAILURE() << "no error 6401";
  } catch (const SqlException& e) {
    EXPECT_EQ(e.error().number, 6401);
  }
  EXPECT_EQ(session_->transactionCount(), 1);
  session_->rollbackTransaction();
}

TEST_F(EngineTest, CancelInterruptsARunningBatch) {
  std::thread canceller([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    session_->cancel();
  });
  CollectingSink sink;
  session_->execute("declare @i int = 0 while 1 = 1 set @i = @i + 1", sink);
  canceller.join();
  ASSERT_EQ(sink.errors.size(), 1u);
  EXPECT_EQ(sink.errors[0].number, 3617);
  // The session is usable again.
  CollectingSink after = exec("select 1 as one");
  EXPECT_EQ(after.resultSets[0].rows[0][0], Value::integer(1));
}

TEST_F(EngineTest, WritersOfTwoSessionsWaitForEachOther) {
  exec("create table counter (n int)");
  exec("insert counter values (0)");
  auto other = connect();
  exec("begin tran update counter set n = n + 1");
  std::thread t([&] {
    CollectingSink sink;
    other->execute("update counter set n = n + 10", sink);
    EXPECT_TRUE(sink.errors.empty());
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  exec("commit");
  t.join();
  CollectingSink sink = exec("select n from counter");
  EXPECT_EQ(sink.resultSets[0].rows[0][0], Value::integer(11));
}

TEST(ScriptSplit, GoLinesSeparateBatches) {
  struct Case {
    const char* script;
    std::vector<std::string> batches;
  };
  const Case cases[] = {
      {"select 1\nGO\nselect 2\n", {"select 1\n", "select 2\n"}},
      {"select 1\r\n  go  \r\nselect 2", {"select 1\r\n", "select 2"}},
      {"a\nGO\nGO\nb\n", {"a\n", "", "b\n"}},                 // an empty batch between two GOs
      {"a\nGO 5\ngo;\nb\n", {"a\nGO 5\ngo;\nb\n"}},           // GO with more text is script text
      {"a\nGO\n  \n", {"a\n"}},                                 // blanks after the last GO
      {"print 'GO'\nselect 'go'\n", {"print 'GO'\nselect 'go'\n"}},
  };
  for (const Case& c : cases) {
    std::vector<ScriptBatch> got = splitBatches(c.script);
    ASSERT_EQ(got.size(), c.batches.size()) << c.script;
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].text, c.batches[i]) << c.script;
  }
  EXPECT_EQ(splitBatches("x\nGO\ny\nz\nGO\n")[1].firstLine, 3);
}

TEST_F(EngineTest, RestoreFileListOnlyListsTheLogicalFiles) {
  struct Case {
    std::string create;
    std::string data, log;
  };
  const Case cases[] = {
      {"create database fl", "fl", "fl_log"},
      {"create database fl on (name = quillfz_data, filename = 'fl.mdf') log on (name = quillfz_log, filename = 'fl.ldf')",
       "quillfz_data", "quillfz_log"},
  };
  fs::create_directories(dir_ / "BackUp");
  std::string bak = (dir_ / "BackUp" / "fl.bak").string();
  for (const Case& c : cases) {
    exec(c.create);
    exec("backup database fl to disk = '" + bak + "' with format");
    CollectingSink sink = exec("restore filelistonly from disk = '" + bak + "'");
    exec("drop database fl");
    ASSERT_EQ(sink.resultSets.size(), 1u);
    const auto& rs = sink.resultSets[0];
    EXPECT_EQ(rs.columns[0].name, "LogicalName");
    ASSERT_EQ(rs.rows.size(), 2u);
    EXPECT_EQ(rs.rows[0][0], Value::text(c.data)) << c.create;
    EXPECT_EQ(rs.rows[0][2], Value::text("D"));
    EXPECT_EQ(rs.rows[1][0], Value::text(c.log)) << c.create;
    EXPECT_EQ(rs.rows[1][2], Value::text("L"));
  }
}

}  // namespace
}  // namespace quill::tsql
