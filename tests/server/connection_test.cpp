// The object's database connection seen from inside: where ConnectDB and
// ChangeDB leave it, the internal form, the repair after a lost connection,
// and the components made with the object.

#include <gtest/gtest.h>

#include <thread>

#include "db/error.h"
#include "tests/server/connection_fixture.h"
#include "tests/server/invoke.h"

namespace quill {
namespace {

class ObjectConnectionTest : public testing::ConnectionFixture {
 protected:
  // Calls a method as an RPC client would, through testing::invoke on the object.
  rpc::Response call(const std::string& method, std::vector<Variant> args = {}) {
    return testing::invoke(object_, method, std::move(args));
  }

  // Runs a one-value query on the object's own connection.
  static Variant scalar(TQuillFzServer& object, const std::string& sql) {
    // Uses the object's qry_Temp, closing it before and after so it holds no open result between
    // calls.
    db::Query& q = object.components().qry_Temp;
    q.close();
    q.sql() = {sql};
    q.open();
    Variant v = q.value(0);
    q.close();
    return v;
  }
  std::string database() { return scalar(object_, "select db_name()").toString(); }
  // A changed @@spid is how the tests below tell that the connection was reopened.
  int spid() { return scalar(object_, "select @@spid").toInt32(); }

  // Runs a statement on the object's connection as its methods do; the
  // error text when it fails.
  std::string execute(const std::string& sql) {
    // Runs on qry_Execute as the methods do, and turns a QuillError into its text instead of
    // throwing.
    db::Query& q = object_.components().qry_Execute;
    q.sql() = {sql};
    try {
      q.execSQL();
      return "ok";
    } catch (const QuillError& e) {
      return e.what();
    }
  }

  // Built on the fixture's context_, whose window_ records connect notices.
  TQuillFzServer object_{context_};
};

TEST_F(ObjectConnectionTest, ConnectDbOpensMasterAndChangeDbTheAccountSet) {
  ASSERT_TRUE(call("ConnectDB", {Variant("PC-1"), Variant("10.0.0.5")}).ok);
  EXPECT_EQ(object_.clientTag(), "PC-1@10.0.0.5");
  EXPECT_EQ(database(), "master");
  ASSERT_TRUE(call("ChangeDB", {Variant("shop")}).ok);
  EXPECT_EQ(database(), "shop");
  EXPECT_EQ(object_.components().cnnAdo.property("Provider"), "SQLOLEDB.1");
  // ConnectDB again leaves the default database as it is, and the connection
  // makes it current once open: the object stays on its account set.
  ASSERT_TRUE(call("ConnectDB", {Variant("PC-1"), Variant("10.0.0.5")}).ok);
  // Initial Catalog stays master, yet the current database is still shop: reconnecting keeps the
  // account set current.
  EXPECT_EQ(object_.components().cnnAdo.property("Initial Catalog"), "master");
  EXPECT_EQ(database(), "shop");
}

// ChangeDB to a missing database fails with kChangeDBFailure and leaves the connection closed.
// Both the property and defaultDatabase point at master, so the next ConnectDB lands there instead
// of on demo.
TEST_F(ObjectConnectionTest, FailedChangeDbPointsAtMasterWithoutReopening) {
  ASSERT_TRUE(call("ConnectDB", {Variant("PC-1"), Variant("10.0.0.5")}).ok);
  ASSERT_TRUE(call("ChangeDB", {Variant("demo")}).ok);
  rpc::Response r = call("ChangeDB", {Variant("gone")});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.description, kChangeDBFailure);
  const db::Connection& cnn = object_.components().cnnAdo;
  EXPECT_FALSE(cnn.connected());
  EXPECT_EQ(cnn.property("Initial Catalog"), "master");
  EXPECT_EQ(cnn.defaultDatabase(), "master");
  // The next ConnectDB lands on master.
  ASSERT_TRUE(call("ConnectDB", {Variant("PC-1"), Variant("10.0.0.5")}).ok);
  EXPECT_EQ(database(), "master");
}

// With an internal database name set, ConnectDB with "256" and "256" opens that database instead
// of master and sends the window no connect notice.
TEST_F(ObjectConnectionTest, InternalFormOpensInternalDatabaseName) {
  context_.setInternalDatabaseName("shop");
  rpc::Response r = call("ConnectDB", {Variant("256"), Variant("256")});
  ASSERT_TRUE(r.ok) << r.description;
  EXPECT_EQ(object_.clientTag(), "256@256");
  EXPECT_EQ(database(), "shop");
  EXPECT_TRUE(window_->log().empty());

  // connectInternal switches the object and also updates the context's internal name.
  EXPECT_TRUE(connectInternal(object_, "demo"));
  EXPECT_EQ(context_.internalDatabaseName(), "demo");
  EXPECT_EQ(database(), "demo");
}

// Two threads each own an object on the shared context_ and connect internally to different
// databases five times. Each must see only its own database every time.
TEST_F(ObjectConnectionTest, InternalConnectsOfManyWorkersDoNotMix) {
  auto worker = [&](std::string name, std::vector<std::string>* seen) {
    TQuillFzServer own(context_);  // a worker's private object, on its thread
    for (int i = 0; i < 5; ++i) {
      connectInternal(own, name);
      seen->push_back(scalar(own, "select db_name()").toString());
    }
  };
  std::vector<std::string> a, b;
  std::thread one(worker, "demo", &a);
  std::thread two(worker, "shop", &b);
  one.join();
  two.join();
  EXPECT_EQ(a, std::vector<std::string>(5, "demo"));
  EXPECT_EQ(b, std::vector<std::string>(5, "shop"));
}

TEST_F(ObjectConnectionTest, EmptyConfiguredPasswordSetsNoPassword) {
  // An empty database password in secrets.ini makes login as 'sa' fail, and no PASSWORD property
  // is set at all rather than an empty one.
  IniFile(home_.path() + "/secrets.ini", 0600).write(kSecretsSection, kSecretDatabase, "");
  rpc::Response r = call("ConnectDB", {Variant("PC-1"), Variant("10.0.0.5")});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.description, "Login failed for user 'sa'.");
  EXPECT_FALSE(object_.components().cnnAdo.hasProperty("PASSWORD"));
}

TEST_F(ObjectConnectionTest, ConnectionErrorsRepairTheConnection) {
  ASSERT_TRUE(call("ConnectDB", {Variant("PC-1"), Variant("10.0.0.5")}).ok);
  ASSERT_TRUE(call("ChangeDB", {Variant("demo")}).ok);
  // The first two messages count as a lost connection, one with DBNETLIB and one with Chinese text
  // for a failed database connection. The others are ordinary errors.
  struct Case {
    const char* sql;
    bool repairs;
  } cases[] = {
      {"raiserror('[DBNETLIB][ConnectionRead (recv()).]General network error.', 16, 1)", true},
      {"raiserror('数据库连接失败', 16, 1)", true},
      {"raiserror('Some other failure', 16, 1)", false},
      {"select * from nosuchtable", false},
  };
  for (const Case& c : cases) {
    int before = spid();
    std::string failure = execute(c.sql);
    EXPECT_NE(failure, "ok") << c.sql;  // the failing command still fails
    EXPECT_TRUE(object_.components().cnnAdo.connected()) << c.sql;
    // A repair shows as a new @@spid, while ordinary errors keep the same session. In every case
    // the connection ends up open and on demo.
    EXPECT_EQ(spid() != before, c.repairs) << c.sql;
    EXPECT_EQ(database(), "demo") << c.sql;  // reopened with the current settings
  }
}

// With the sa password changed, the reopen fails. execute still reports the original error text,
// not the reopen's, and the connection stays closed, after which KeepConnection describes its
// result as "~".
TEST_F(ObjectConnectionTest, ErrorsOfTheRepairAreSwallowed) {
  ASSERT_TRUE(call("ConnectDB", {Variant("PC-1"), Variant("10.0.0.5")}).ok);
  // The reopen cannot succeed: the login's password changed meanwhile.
  db::embeddedInstance(home_.path())->setLogin("sa", "changed");
  EXPECT_EQ(execute("raiserror('DBNETLIB gone', 16, 1)"), "DBNETLIB gone");
  EXPECT_FALSE(object_.components().cnnAdo.connected());
  EXPECT_EQ(call("KeepConnection").description, "~");
}

// A KILL from another session ends the object's session. The next statement fails with a DBNETLIB
// text, which triggers the repair, and the one after runs on a new spid in demo.
TEST_F(ObjectConnectionTest, KilledSessionFailsOnceThenTheRepairedConnectionWorks) {
  ASSERT_TRUE(call("ConnectDB", {Variant("PC-1"), Variant("10.0.0.5")}).ok);
  ASSERT_TRUE(call("ChangeDB", {Variant("demo")}).ok);
  int victim = spid();
  tsql::CollectingSink sink;
  home_.session()->execute("KILL " + std::to_string(victim), sink);
  // The streamed message is only built when the assertion fails, so front() is read only when
  // errors exist.
  ASSERT_TRUE(sink.errors.empty()) << sink.errors.front().message;
  std::string failure = execute("select 1");
  EXPECT_NE(failure.find("DBNETLIB"), std::string::npos) << failure;
  EXPECT_EQ(execute("select 1"), "ok");
  EXPECT_NE(spid(), victim);
  EXPECT_EQ(database(), "demo");
}

// All the listed datasets, the connection and cmd_DDL have command timeout 0, AdoVipCards keeps
// 30, and the context gets a progress list.
TEST_F(ObjectConnectionTest, CreationSetsTheComponents) {
  RdmComponents& c = object_.components();
  for (db::CommandDataSet* set :
       std::initializer_list<db::CommandDataSet*>{&c.sp_Execute, &c.sp_Open, &c.qry_Execute, &c.qry_Open,
                                                  &c.qry_BaseSelect, &c.sp_BaseSelect, &c.qScheduler,
                                                  &c.qPersonalNote, &c.qCustomerNote, &c.ADOQuery2, &c.qResource})
    EXPECT_EQ(set->commandTimeout(), 0);
  EXPECT_EQ(c.AdoVipCards.commandTimeout(), 30);  // the data layer's default
  EXPECT_EQ(c.cnnAdo.commandTimeout(), 0);
  EXPECT_EQ(c.cmd_DDL.commandTimeout(), 0);
  EXPECT_TRUE(context_.hasProgressList());

  // The VIP cards come with exactly their persistent fields.
  home_.run(
      "create table VIPCards (CardID int identity(1,1) primary key, Extra int, CardNo varchar(18), HandOutDate varchar(10),"
      " ValidDate varchar(10), HandOutDept varchar(25), CardTypeID int, CardState smallint, HolderName varchar(66),"
      " HolderID varchar(18), HolderTel varchar(66), HolderAdd varchar(66), HolderPhoto image, Birthday varchar(10),"
      " Holderwork varchar(50), Comment varchar(255), LastDate varchar(10), LastTotal decimal(18,4), LastRate int,"
      " LastDiscountTotal decimal(18,4), NowTotal decimal(18,4), NowRate int, NowDiscountTotal decimal(18,4),"
      " BtypeID varchar(25), UsedCount int, PeriodTotal decimal(18,4), usevipprice int, password varchar(20),"
      " ConsumeAbility decimal(18,4), SaveMoney decimal(18,4), AllConsume decimal(18,4), AllIntegral int,"
      " DoIntegral int, UndoIntegral int, favourable decimal(18,4), BackTotal decimal(18,4), UndoTotal decimal(18,4),"
      " LJXFJFJE decimal(18,2))\n"
      "insert into VIPCards (CardNo, NowTotal, LJXFJFJE) values ('V001', 12.5, 3.25)",
      "demo");
  ASSERT_TRUE(call("ConnectDB", {Variant("PC-1"), Variant("10.0.0.5")}).ok);
  ASSERT_TRUE(call("ChangeDB", {Variant("demo")}).ok);
  c.AdoVipCards.open();
  // The table has 38 columns, but the dataset has 37 fields without Extra, so NowTotal is at index
  // 19. Its precision is 24, as the field declares, not the table's 18.
  ASSERT_EQ(c.AdoVipCards.fieldDefs().size(), 37u);
  EXPECT_EQ(c.AdoVipCards.fieldDefs()[0].type, db::FieldType::ftAutoInc);
  EXPECT_TRUE(c.AdoVipCards.fieldDefs()[0].providerFlags & db::pfInKey);
  EXPECT_EQ(c.AdoVipCards.fieldDefs()[19].name, "NowTotal");
  EXPECT_EQ(c.AdoVipCards.fieldDefs()[19].precision, 24);
  EXPECT_FALSE(c.AdoVipCards.findField("Extra").has_value());
  // The inserted 12.5 comes back as Decimal{125, 1}, and lookup by name ignores case ("cardno").
  EXPECT_EQ(c.AdoVipCards.fieldByName("NowTotal"), Variant::decimal(Decimal{125, 1}));
  EXPECT_EQ(c.AdoVipCards.fieldByName("cardno"), Variant("V001"));
}

}  // namespace
}  // namespace quill
