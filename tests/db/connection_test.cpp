// The connection on the embedded engine: login modes, the data source, the
// databases, the connection text, transactions and the execute-complete
// event.

#include <gtest/gtest.h>

#include "core/net_address.h"
#include "db/query.h"
#include "tests/db/embedded_fixture.h"

namespace quill {
namespace {

class ConnectionTest : public testing::EmbeddedFixture {
 protected:
  ConnectionTest() : EmbeddedFixture({"demo"}) {}

  std::string openFailure(db::Connection& c) {
    try {
      c.open();
    } catch (const QuillError& e) {
      EXPECT_FALSE(c.connected());
      return e.what();
    }
    return "opened";
  }

  std::string currentDatabase(db::Connection& c) {
    db::Query q(&c);
    q.sql().push_back("select db_name() as name");
    q.open();
    return q.fieldByName("name").toString();
  }

  db::Connection c_;
};

TEST_F(ConnectionTest, LoginModes) {
  configure(c_);
  c_.open();
  EXPECT_TRUE(c_.connected());
  EXPECT_EQ(currentDatabase(c_), "master");
  c_.close();
  EXPECT_FALSE(c_.connected());

  c_.setProperty("password", "wrong");  // names ignore case
  EXPECT_EQ(openFailure(c_), "Login failed for user 'sa'.");
  c_.setProperty("User Id", "nobody");
  EXPECT_EQ(openFailure(c_), "Login failed for user 'nobody'.");

  c_.setProperty("Integrated Security", "SSPI");  // the server process itself
  c_.open();
  EXPECT_TRUE(c_.connected());
}

TEST_F(ConnectionTest, DataSourceNamesTheEmbeddedInstanceOrNothing) {
  configure(c_);
  for (std::string name : {"", ".", "(local)", "(LOCAL)", "127.0.0.1", "localhost", "LocalHost"}) {
    c_.setProperty("Data Source", name);
    c_.open();
    EXPECT_TRUE(c_.connected()) << name;
    c_.close();
  }
  std::string host = localHostName();
  ASSERT_FALSE(host.empty());
  for (char& ch : host) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  c_.setProperty("Data Source", host);
  c_.open();
  c_.close();
  for (std::string name : {"10.1.2.3", "otherhost", "127.0.0.2"}) {
    c_.setProperty("Data Source", name);
    EXPECT_EQ(openFailure(c_), db::kNoServerText) << name;
  }
}

TEST_F(ConnectionTest, ProviderAndDriverSettings) {
  configure(c_);
  c_.setProperty("Provider", "sqloledb.1");
  c_.open();
  c_.close();
  c_.setProperty("Provider", "MSDASQL.1");
  EXPECT_EQ(openFailure(c_), db::kNoProviderText);

  try {
    db::driverFor("oracle", home_.path());
    FAIL() << "no error";
  } catch (const QuillError& e) {
    EXPECT_NE(std::string(e.what()).find("DBEngine"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("oracle"), std::string::npos) << e.what();
  }
  EXPECT_NE(db::driverFor("SqlServer", home_.path()), nullptr);
  EXPECT_NE(db::driverFor("EMBEDDED", home_.path()), nullptr);
  EXPECT_NE(db::driverFor("", home_.path()), nullptr);
}

TEST_F(ConnectionTest, InitialCatalogAndDefaultDatabase) {
  configure(c_, "demo");
  c_.open();
  EXPECT_EQ(currentDatabase(c_), "demo");
  c_.close();

  configure(c_, "nosuchdb");
  EXPECT_EQ(openFailure(c_), "Cannot open database \"nosuchdb\" requested by the login. The login failed.");

  // The default database is made current once the session is open.
  configure(c_, "master");
  c_.setDefaultDatabase("DEMO");
  c_.open();
  EXPECT_EQ(currentDatabase(c_), "demo");
  c_.close();
  c_.setDefaultDatabase("nosuchdb");
  EXPECT_NE(openFailure(c_).find("nosuchdb"), std::string::npos);

  // A name is only ever a name: it cannot end the quoting and run SQL.
  home_.run("create table keep (n int)", "demo");
  c_.setDefaultDatabase("demo] drop table demo.dbo.keep --");
  EXPECT_NE(openFailure(c_).find("does not exist"), std::string::npos);
  c_.setDefaultDatabase("demo");
  c_.open();
  db::Query q(&c_);
  q.sql().push_back("select count(*) from keep");
  q.open();
  EXPECT_EQ(q.value(0), Variant(int32_t{0}));
}

TEST_F(ConnectionTest, DefaultDatabaseOnAnOpenConnectionMovesTheSession) {
  configure(c_, "master");
  EXPECT_EQ(c_.currentDatabase(), "");
  c_.open();
  c_.setDefaultDatabase("demo");
  EXPECT_EQ(currentDatabase(c_), "demo");
  EXPECT_EQ(c_.currentDatabase(), "demo");
  EXPECT_EQ(c_.defaultDatabase(), "demo");

  // A database that is not there: the session and the recorded name stay,
  // and the failure reaches the execute-complete handler like any other.
  int events = 0;
  c_.setOnExecuteComplete([&](const db::DatabaseError* e) { events += e != nullptr; });
  try {
    c_.setDefaultDatabase("nosuchdb");
    ADD_FAILURE() << "switched to a database that does not exist";
  } catch (const db::DatabaseError& e) {
    EXPECT_NE(std::string(e.what()).find("nosuchdb"), std::string::npos) << e.what();
  }
  EXPECT_EQ(events, 1);
  EXPECT_EQ(currentDatabase(c_), "demo");
  EXPECT_EQ(c_.defaultDatabase(), "demo");

  c_.setDefaultDatabase("MASTER");
  EXPECT_EQ(currentDatabase(c_), "master");
  c_.close();
  EXPECT_EQ(c_.currentDatabase(), "");
  // While closed only the name is recorded; the next open applies it.
  c_.setDefaultDatabase("demo");
  c_.open();
  EXPECT_EQ(currentDatabase(c_), "demo");
}

TEST_F(ConnectionTest, ConnectionTextAsReportedHoldsNoPassword) {
  configure(c_, "demo");
  EXPECT_EQ(c_.connectionString(),
            "Provider=SQLOLEDB.1;Persist Security Info=True;User ID=sa;Initial Catalog=demo;Data Source=127.0.0.1");
  c_.setProperty("Initial Catalog", "master");
  c_.setDefaultDatabase("demo");
  c_.open();
  // While open the catalog is the current database.
  EXPECT_EQ(c_.connectionString(),
            "Provider=SQLOLEDB.1;Persist Security Info=True;User ID=sa;Initial Catalog=demo;Data Source=127.0.0.1");
  EXPECT_EQ(c_.connectionString().find(testing::kTestPassword), std::string::npos);
  c_.close();

  db::Connection integrated;
  integrated.setProperty("Provider", "SQLOLEDB.1");
  integrated.setProperty("Data Source", "my;server");
  integrated.setProperty("Integrated Security", "SSPI");
  integrated.setProperty("Persist Security Info", "False");
  integrated.setProperty("User Id", "sa");
  integrated.setProperty("Initial Catalog", "demo");
  EXPECT_EQ(integrated.connectionString(),
            "Provider=SQLOLEDB.1;Integrated Security=SSPI;Persist Security Info=False;Initial Catalog=demo;"
            "Data Source=\"my;server\"");
}

TEST_F(ConnectionTest, TransactionsAreNotNested) {
  home_.run("create table tr (n int)", "demo");
  configure(c_, "demo");
  EXPECT_THROW(c_.beginTrans(), QuillError);  // closed
  c_.open();
  c_.beginTrans();
  EXPECT_TRUE(c_.inTransaction());
  try {
    c_.beginTrans();
    FAIL() << "nested";
  } catch (const QuillError& e) {
    EXPECT_STREQ(e.what(), db::kNestedTransactionText);
  }
  EXPECT_EQ(c_.execute("insert into tr values (1)"), 1);
  c_.rollbackTrans();
  c_.beginTrans();
  c_.execute("insert into tr values (2)");
  c_.commitTrans();
  try {
    c_.commitTrans();
    FAIL() << "no transaction";
  } catch (const QuillError& e) {
    EXPECT_STREQ(e.what(), db::kNoTransactionText);
  }
  EXPECT_THROW(c_.rollbackTrans(), QuillError);
  db::Query q(&c_);
  q.sql().push_back("select sum(n) as s, count(*) as c from tr");
  q.open();
  EXPECT_EQ(q.fieldByName("c"), Variant(int32_t{1}));
  EXPECT_EQ(q.fieldByName("s"), Variant(int32_t{2}));

  // Closing ends the transaction: the database rolls it back.
  c_.beginTrans();
  c_.execute("insert into tr values (3)");
  c_.close();
  EXPECT_FALSE(c_.inTransaction());
  c_.open();
  q.open();
  EXPECT_EQ(q.fieldByName("c"), Variant(int32_t{1}));
}

TEST_F(ConnectionTest, ExecuteCompleteFiresAfterEveryExecutionWithItsError) {
  configure(c_);
  std::vector<std::string> events;
  c_.setOnExecuteComplete([&](const db::DatabaseError* e) { events.push_back(e ? e->what() : "ok"); });
  c_.open();
  EXPECT_TRUE(events.empty());  // opening is no execution
  c_.execute("select 1 as a");
  EXPECT_THROW(c_.execute("select * from nosuchtable"), db::DatabaseError);
  db::Query q(&c_);
  q.sql().push_back("select 1 as a");
  q.open();
  EXPECT_EQ(events, (std::vector<std::string>{"ok", "Invalid object name 'nosuchtable'.", "ok"}));
}

TEST_F(ConnectionTest, ClosingTheConnectionClosesItsDataSets) {
  configure(c_);
  c_.open();
  db::Query q(&c_);
  q.sql().push_back("select 1 as a");
  q.open();
  ASSERT_TRUE(q.active());
  c_.close();
  EXPECT_FALSE(q.active());
  EXPECT_TRUE(q.eof());
  try {
    q.open();
    FAIL() << "opened on a closed connection";
  } catch (const QuillError& e) {
    EXPECT_STREQ(e.what(), db::kObjectClosedText);
  }
}

TEST_F(ConnectionTest, CommandTimeOutCancelsTheCommand) {
  configure(c_);
  c_.open();
  db::Query q(&c_);
  q.setCommandTimeout(1);
  q.sql().push_back("waitfor delay '00:00:20'");
  auto start = std::chrono::steady_clock::now();
  try {
    q.execSQL();
    FAIL() << "no time-out";
  } catch (const db::DatabaseError& e) {
    EXPECT_STREQ(e.what(), db::kTimeoutText);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
  // The connection goes on working.
  q.setCommandTimeout(0);
  q.sql() = {"select 1 as a"};
  q.open();
  EXPECT_EQ(q.fieldByName("a"), Variant(int32_t{1}));
}

}  // namespace
}  // namespace quill
