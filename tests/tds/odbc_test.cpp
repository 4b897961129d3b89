// SQL Server's ODBC path against the embedded engine: FreeTDS's ODBC driver
// through unixODBC, connected to the TDS listener on a loopback port.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tests/tds/odbc_client.h"
#include "tests/tds/tds_server.h"

namespace quill::testing {
namespace {

// Each test gets its own server with one database, shop, and logs in as sa with that server's
// password.
class OdbcTest : public ::testing::Test {
 protected:
  OdbcTest() : server_({"shop"}) {}

  // Uses EXPECT rather than ASSERT because a fatal assertion cannot sit in a function that returns
  // a value. Callers still ASSERT the result before using it.
  std::unique_ptr<OdbcConnection> connect(const std::string& database = "shop", const std::string& extra = {}) {
    std::vector<OdbcDiag> diags;
    auto c = OdbcConnection::open(server_.port(), "sa", server_.password(), database, &diags, extra);
    EXPECT_TRUE(c) << describe(diags);
    return c;
  }
  // Runs a batch that must succeed and returns its first result set. The
  // driver answers SQL_NO_DATA for a batch without rows or counts.
  std::vector<OdbcRow> query(OdbcConnection& c, const std::string& sql) {
    OdbcStatement s(c);
    SQLRETURN rc = s.execDirect(sql);
    EXPECT_TRUE(SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA) << sql << "\n" << describe(s.diags());
    // Results are read before s is destroyed on return, since the rows live on its handle.
    return rc == SQL_NO_DATA ? std::vector<OdbcRow>() : s.fetchAll();
  }

  TdsServer server_;
};

TEST_F(OdbcTest, LogsInToTheDatabaseAskedForAndRunsABatch) {
  auto c = connect();
  ASSERT_TRUE(c);
  // Column 1, the login name, is not checked.
  auto rows = query(*c, "select db_name() as db, suser_sname() as who, 6 * 7 as answer");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0], "shop");
  EXPECT_EQ(rows[0][2], "42");
  // Without a database the login's default (master) is used.
  auto m = connect("");
  ASSERT_TRUE(m);
  EXPECT_EQ(query(*m, "select db_name()")[0][0], "master");
}

TEST_F(OdbcTest, WrongPasswordUnknownLoginAndMissingDatabaseAreRefusedWith18456) {
  struct Case {
    std::string user, password, database;
  } cases[] = {{"sa", "wrong", "shop"}, {"nobody", server_.password(), "shop"}, {"sa", server_.password(), "nosuchdb"}};
  for (const Case& c : cases) {
    std::vector<OdbcDiag> diags;
    auto conn = OdbcConnection::open(server_.port(), c.user, c.password, c.database, &diags);
    EXPECT_FALSE(conn) << c.user << "/" << c.database;
    bool found = false;
    // Any record carrying 18456 counts, since other records may come with it.
    for (const auto& d : diags) found = found || d.native == 18456;
    EXPECT_TRUE(found) << describe(diags);
    // The password never appears in what the client is told.
    for (const auto& d : diags) EXPECT_EQ(d.message.find(server_.password()), std::string::npos);
  }
}

TEST_F(OdbcTest, SeveralResultSetsAndRowCounts) {
  auto c = connect();
  ASSERT_TRUE(c);
  query(*c, "create table item (id int primary key, name varchar(20))");
  OdbcStatement s(*c);
  // One batch gives six results: three insert counts, a result set, the update's count and a
  // second result set.
  ASSERT_TRUE(SQL_SUCCEEDED(s.execDirect("insert item values (1, 'a') insert item values (2, 'b') insert item values (3, 'c') "
                                         "select id from item order by id "
                                         "update item set name = 'z' where id > 1 "
                                         "select name, id from item where id = 3")))
      << describe(s.diags());
  // The three inserts' counts, then the first result set.
  EXPECT_EQ(s.rowCount(), 1);
  while (s.columns() == 0) ASSERT_TRUE(s.moreResults());
  // Reached once moreResults has skipped the remaining insert counts. The three rows come in id
  // order, the last being 3.
  auto first = s.fetchAll();
  ASSERT_EQ(first.size(), 3u);
  EXPECT_EQ(first[2][0], "3");
  // The update touches ids 2 and 3, hence no columns and a count of 2.
  ASSERT_TRUE(s.moreResults());
  EXPECT_EQ(s.columns(), 0);
  EXPECT_EQ(s.rowCount(), 2);  // the update
  ASSERT_TRUE(s.moreResults());
  EXPECT_EQ(s.columnName(1), "name");
  auto second = s.fetchAll();
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0][0], "z");
  // After the last result set, moreResults returns SQL_NO_DATA and so fails.
  EXPECT_FALSE(s.moreResults());
}

TEST_F(OdbcTest, PrintAndRaiserrorArriveWithNumberStateAndLine) {
  auto c = connect();
  ASSERT_TRUE(c);
  OdbcStatement s(*c);
  SQLRETURN rc = s.execDirect("print 'hello from the batch'\nselect 1 as one\nraiserror('bad thing %d', 16, 3, 42)");
  // Each ODBC call replaces the statement's diagnostics, so the records left by execDirect are
  // copied first.
  auto diags = s.diags();
  std::vector<OdbcRow> rows;
  if (SQL_SUCCEEDED(rc)) {
    rows = s.fetchAll();
    // The empty loop drains the results. It stops at the first call that does not succeed, and the
    // records that call leaves are appended below.
    while (s.moreResults()) {
    }
    auto more = s.diags();
    diags.insert(diags.end(), more.begin(), more.end());
  }
  const OdbcDiag* printed = nullptr;
  const OdbcDiag* raised = nullptr;
  for (const auto& d : diags) {
    if (d.message.find("hello from the batch") != std::string::npos) printed = &d;
    // 50000 is the native number raiserror gives an ad hoc message.
    if (d.native == 50000) raised = &d;
  }
  ASSERT_TRUE(printed) << describe(diags);
  ASSERT_TRUE(raised) << describe(diags);
  EXPECT_NE(raised->message.find("bad thing 42"), std::string::npos);
  // FreeTDS reports the class where SQL_DIAG_SS_MSGSTATE should be.
  EXPECT_EQ(raised->msgState, 16);
  EXPECT_EQ(raised->line, 3);
}

TEST_F(OdbcTest, ProcedureWithOutputParametersAndReturnValue) {
  auto c = connect();
  ASSERT_TRUE(c);
  query(*c,
        "create procedure p_total @qty int, @price decimal(18,4), @total decimal(18,4) output, @label nvarchar(40) output "
        "as set @total = @qty * @price set @label = N'合计' + cast(@qty as nvarchar(10)) select @qty as q return 7");
  OdbcStatement s(*c);
  int status = 0, qty = 3;
  SQLLEN statusInd = 0, qtyInd = 0;
  // Parameter 1 is the return value of the {? = call} form, so status receives the procedure's 7.
  s.bindInt(1, &status, &statusInd, SQL_PARAM_OUTPUT);
  s.bindInt(2, &qty, &qtyInd, SQL_PARAM_INPUT);
  // @price is sent as text converted to decimal(18,4), and 3 * 1234.5678 gives 3703.7034.
  s.bindText(3, SQL_DECIMAL, 18, 4, std::string("1234.5678"));
  // The output buffers hold the text forms: 40 bytes for the decimal and 100 bytes for the
  // nvarchar as UTF-8.
  s.bindText(4, SQL_DECIMAL, 18, 4, std::nullopt, SQL_PARAM_OUTPUT, 40);
  s.bindText(5, SQL_WVARCHAR, 40, 0, std::nullopt, SQL_PARAM_OUTPUT, 100);
  ASSERT_TRUE(SQL_SUCCEEDED(s.execDirect("{? = call p_total(?, ?, ?, ?)}"))) << describe(s.diags());
  auto rows = s.fetchAll();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0], "3");
  // Output parameters and the return value are filled only once every result is processed, so the
  // results are drained before they are read.
  while (s.moreResults()) {
  }
  EXPECT_EQ(status, 7);
  EXPECT_EQ(s.boundText(4), "3703.7034");
  EXPECT_EQ(s.boundText(5), "合计3");
}

TEST_F(OdbcTest, ProcedureByNameWithNamedAndDefaultParameters) {
  auto c = connect();
  ASSERT_TRUE(c);
  // @greeting takes its default when not passed, as the exec below shows.
  query(*c, "create procedure p_greet @name nvarchar(20), @greeting nvarchar(20) = N'你好' as select @greeting + N', ' + @name as g");
  auto rows = query(*c, "exec p_greet @name = N'王'");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0], "你好, 王");
  OdbcStatement s(*c);
  s.bindText(1, SQL_WVARCHAR, 20, 0, std::string("李"));
  // A three-part name for the connected database resolves to the procedure created above.
  ASSERT_TRUE(SQL_SUCCEEDED(s.execDirect("{call shop.dbo.p_greet(?)}"))) << describe(s.diags());
  rows = s.fetchAll();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0], "你好, 李");
  // Named for another database, it is not this one's.
  OdbcStatement other(*c);
  other.bindText(1, SQL_WVARCHAR, 20, 0, std::string("李"));
  // The same procedure under another database name is not found, and error 2812 is expected among
  // the records.
  EXPECT_FALSE(SQL_SUCCEEDED(other.execDirect("{call elsewhere.dbo.p_greet(?)}")));
  EXPECT_NE(describe(other.diags()).find("2812"), std::string::npos) << describe(other.diags());
  // A system procedure by name.
  OdbcStatement who(*c);
  // The test does not create sp_who, so the server must provide it and return at least one row.
  ASSERT_TRUE(SQL_SUCCEEDED(who.execDirect("{call sp_who}"))) << describe(who.diags());
  EXPECT_FALSE(who.fetchAll().empty());
}

// Each type: declared column type, how the value is bound, the text sent and
// the text expected back (the driver's text form of the type).
struct TypeCase {
  // SQL type text placed both in CREATE TABLE and in the cast.
  const char* column;
  // Parameter type for SQLBindParameter; size and digits are its column size and decimal digits, 0
  // where the type fixes them.
  SQLSMALLINT sqlType;
  SQLULEN size;
  SQLSMALLINT digits;
  std::string sent;
  // The driver's text for the stored value, which differs from sent for float and for the
  // fixed-length character types.
  std::string expected;
};

// The cases hold boundary values and multi-byte text. The (max) values exceed fetchAll's 4096-byte
// buffer; 5000 x's plus a 3-byte character is 5003 bytes, read in two chunks. The float row shows
// the driver printing 17 significant digits, and the char(6) and nchar(3) rows show the blank
// padding of fixed-length columns.
const TypeCase kTypeCases[] = {
    {"int", SQL_INTEGER, 0, 0, "-2147483648", "-2147483648"},
    {"smallint", SQL_SMALLINT, 0, 0, "-32768", "-32768"},
    {"tinyint", SQL_TINYINT, 0, 0, "255", "255"},
    {"bigint", SQL_BIGINT, 0, 0, "-9223372036854775807", "-9223372036854775807"},
    {"bit", SQL_BIT, 0, 0, "1", "1"},
    {"decimal(18,4)", SQL_DECIMAL, 18, 4, "-12345678901234.5678", "-12345678901234.5678"},
    {"numeric(18,0)", SQL_NUMERIC, 18, 0, "999999999999999999", "999999999999999999"},
    {"decimal(9,2)", SQL_DECIMAL, 9, 2, "0.01", "0.01"},
    {"money", SQL_DECIMAL, 19, 4, "-922337203685477.5807", "-922337203685477.5807"},
    {"smallmoney", SQL_DECIMAL, 10, 4, "214748.3647", "214748.3647"},
    {"float", SQL_DOUBLE, 0, 0, "0.1", "0.10000000000000001"},
    {"real", SQL_REAL, 0, 0, "1.5", "1.5"},
    {"datetime", SQL_TYPE_TIMESTAMP, 23, 3, "2024-02-29 23:59:59.997", "2024-02-29 23:59:59.997"},
    {"datetime", SQL_TYPE_TIMESTAMP, 23, 3, "1753-01-01 00:00:00.000", "1753-01-01 00:00:00.000"},
    {"smalldatetime", SQL_TYPE_TIMESTAMP, 16, 0, "2079-06-06 23:59:00", "2079-06-06 23:59:00"},
    {"char(6)", SQL_CHAR, 6, 0, "鞋码", "鞋码  "},
    {"varchar(40)", SQL_VARCHAR, 40, 0, "服装鞋业 Clothing 123", "服装鞋业 Clothing 123"},
    {"nchar(3)", SQL_WCHAR, 3, 0, "汉字", "汉字 "},
    {"nvarchar(40)", SQL_WVARCHAR, 40, 0, "演示账套 ✓ 𠀀", "演示账套 ✓ 𠀀"},
    {"nvarchar(max)", SQL_WLONGVARCHAR, 0, 0, std::string(5000, 'x') + "尾", std::string(5000, 'x') + "尾"},
    {"varchar(max)", SQL_LONGVARCHAR, 0, 0, std::string(9000, 'y') + "中", std::string(9000, 'y') + "中"},
    {"text", SQL_LONGVARCHAR, 0, 0, "长文本 text", "长文本 text"},
    {"ntext", SQL_WLONGVARCHAR, 0, 0, "长文本 ntext", "长文本 ntext"},
    {"uniqueidentifier", SQL_GUID, 36, 0, "6F9619FF-8B86-D011-B42D-00C04FC964FF", "6F9619FF-8B86-D011-B42D-00C04FC964FF"},
};

TEST_F(OdbcTest, EveryTypeRoundTripsExactlyThroughATableAndAsAParameter) {
  auto c = connect();
  ASSERT_TRUE(c);
  int n = 0;
  for (const TypeCase& t : kTypeCases) {
    SCOPED_TRACE(std::string(t.column) + " " + t.sent.substr(0, 40));
    // Creates a fresh table for each case: rt1, rt2 and so on.
    std::string table = "rt" + std::to_string(++n);
    query(*c, "create table " + table + " (k int, v " + t.column + " null)");
    {
      // sp_prepexec, then sp_execute for the NULL.
      OdbcStatement s(*c);
      ASSERT_TRUE(SQL_SUCCEEDED(s.prepare("insert into " + table + " values (?, ?)")));
      // bindInt binds the address of key, so changing key before the second execute sends 2.
      int key = 1;
      SQLLEN keyInd = 0;
      s.bindInt(1, &key, &keyInd, SQL_PARAM_INPUT);
      s.bindText(2, t.sqlType, t.size, t.digits, t.sent);
      ASSERT_TRUE(SQL_SUCCEEDED(s.execute())) << describe(s.diags());
      EXPECT_EQ(s.rowCount(), 1);  // the count of the statement inside sp_prepexec
      key = 2;
      // Rebinding parameter 2 with nullopt sends NULL under the same prepared statement.
      s.bindText(2, t.sqlType, t.size, t.digits, std::nullopt);
      ASSERT_TRUE(SQL_SUCCEEDED(s.execute())) << describe(s.diags());
    }
    auto rows = query(*c, "select v from " + table + " order by k");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0][0], t.expected);
    // The NULL row sorts after key 1 and reads back as nullopt rather than as an empty string.
    EXPECT_FALSE(rows[1][0].has_value());
    // The same value as a parameter of sp_executesql, straight back.
    OdbcStatement s(*c);
    s.bindText(1, t.sqlType, t.size, t.digits, t.sent);
    // The placeholder is bound as the case's type and cast back to the column type, so the text
    // must match with no table in between.
    ASSERT_TRUE(SQL_SUCCEEDED(s.execDirect(std::string("select cast(? as ") + t.column + ") as v"))) << describe(s.diags());
    rows = s.fetchAll();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0], t.expected);
  }
}

TEST_F(OdbcTest, BinaryTypesRoundTripByteForByte) {
  auto c = connect();
  ASSERT_TRUE(c);
  std::string bytes;
  // Holds all 256 byte values, zero included, which the binary path must carry by explicit length.
  for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<char>(i));
  struct Case {
    const char* column;
    std::string value;
  } cases[] = {{"binary(4)", std::string("\x00\x01\xfe\xff", 4)},
               {"varbinary(300)", bytes},
               {"varbinary(max)", bytes + bytes + bytes + bytes},
               {"image", bytes}};
  int n = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.column);
    std::string table = "bin" + std::to_string(++n);
    query(*c, "create table " + table + " (k int, v " + std::string(k.column) + " null)");
    OdbcStatement s(*c);
    // The column size passed is the value's own length.
    s.bindBinary(1, k.value.size(), k.value);
    ASSERT_TRUE(SQL_SUCCEEDED(s.execDirect("insert into " + table + " values (1, ?)"))) << describe(s.diags());
    // The NULL row is inserted as a literal rather than bound.
    query(*c, "insert into " + table + " values (2, null)");
    auto rows = query(*c, "select v from " + table + " order by k");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0][0], k.value);
    EXPECT_FALSE(rows[1][0].has_value());
  }
}

TEST_F(OdbcTest, APreparedStatementDescribesItsColumnsBeforeItRuns) {
  auto c = connect();
  ASSERT_TRUE(c);
  query(*c, "create table stock (code varchar(20), qty decimal(18,2), name nvarchar(40))");
  query(*c, "insert stock values ('K1', 2.50, N'靴子') insert stock values ('K2', 7, N'凉鞋')");
  OdbcStatement s(*c);
  ASSERT_TRUE(SQL_SUCCEEDED(s.prepare("select name, qty from stock where qty > ? order by code")));
  // Asked before SQLExecute: the driver prepares (sp_prepare) to answer.
  ASSERT_EQ(s.columns(), 2);
  EXPECT_EQ(s.columnName(1), "name");
  EXPECT_EQ(s.columnName(2), "qty");
  // With limit 1 both rows qualify (2.50 and 7); with 5 only K2 does. Ordering by code puts K2
  // last either way.
  for (const char* limit : {"1", "5"}) {
    s.bindText(1, SQL_DECIMAL, 18, 2, std::string(limit));
    ASSERT_TRUE(SQL_SUCCEEDED(s.execute())) << describe(s.diags());
    auto rows = s.fetchAll();
    // The cursor must be closed before the same statement executes again.
    s.closeCursor();
    ASSERT_FALSE(rows.empty());
    // decimal(18,2) comes back with two decimals, so 7 reads as 7.00.
    EXPECT_EQ(rows.back(), (OdbcRow{std::string("凉鞋"), std::string("7.00")}));
    EXPECT_EQ(rows.size(), std::string(limit) == "1" ? 2u : 1u);
  }
}

TEST_F(OdbcTest, OlderProtocolVersionsGetTheirOwnForms) {
  // 7.1 has no (max) types (they go as text and image), 7.2 no NBCROW.
  for (const char* version : {"7.1", "7.2", "7.3", "7.4"}) {
    SCOPED_TRACE(version);
    // The version is appended after the default TDS_Version=7.4 in open's connection string.
    auto c = connect("shop", std::string(";TDS_Version=") + version);
    ASSERT_TRUE(c);
    // Covers a long nvarchar(max), a varbinary(max), a decimal, two NULLs of different types and a
    // datetime. The expected text is the same for every version.
    auto rows = query(*c, "select cast(replicate(N'长', 5000) as nvarchar(max)) as n, cast(0x0102 as varbinary(max)) as b,"
                          " cast(12.345 as decimal(10,3)) as d, cast(null as int) as x, cast(null as nvarchar(5)) as y,"
                          " cast('2024-05-06 07:08:09' as datetime) as t");
    ASSERT_EQ(rows.size(), 1u);
    // 5000 copies of a 3-byte UTF-8 character make 15000 bytes, read over several fetch chunks.
    EXPECT_EQ(rows[0][0], [] {
      std::string s;
      for (int i = 0; i < 5000; ++i) s += "长";
      return s;
    }());
    EXPECT_EQ(rows[0][1], std::string("\x01\x02", 2));
    EXPECT_EQ(rows[0][2], "12.345");
    EXPECT_FALSE(rows[0][3].has_value());
    EXPECT_FALSE(rows[0][4].has_value());
    // The datetime text carries milliseconds even when the value has none.
    EXPECT_EQ(rows[0][5], "2024-05-06 07:08:09.000");
    OdbcStatement s(*c);
    s.bindText(1, SQL_WVARCHAR, 20, 0, std::string("参数"));
    ASSERT_TRUE(SQL_SUCCEEDED(s.execDirect("select ? + N'!' as p"))) << describe(s.diags());
    EXPECT_EQ(s.fetchAll(), std::vector<OdbcRow>{OdbcRow{std::string("参数!")}});
  }
}

TEST_F(OdbcTest, ManualCommitCommitsAndRollsBack) {
  auto c = connect();
  ASSERT_TRUE(c);
  query(*c, "create table ledger (n int)");
  // With autocommit off, statements run inside a transaction that stays open until endTransaction.
  ASSERT_TRUE(c->setAutocommit(false));
  query(*c, "insert ledger values (1)");
  ASSERT_TRUE(c->endTransaction(true)) << describe(c->diags());
  query(*c, "insert ledger values (2)");
  // The second insert is still uncommitted here, so one transaction is open.
  EXPECT_EQ(query(*c, "select @@trancount")[0][0], "1");
  ASSERT_TRUE(c->endTransaction(false)) << describe(c->diags());
  // Autocommit is restored before the second connection reads the table.
  ASSERT_TRUE(c->setAutocommit(true));
  auto other = connect();
  auto rows = query(*other, "select n from ledger");
  ASSERT_EQ(rows.size(), 1u);
  // Only row 1 is found, because it was committed and row 2 was rolled back.
  EXPECT_EQ(rows[0][0], "1");
}

TEST_F(OdbcTest, CancelStopsTheRunningBatchAndTheConnectionGoesOn) {
  auto c = connect();
  ASSERT_TRUE(c);
  OdbcStatement s(*c);
  auto started = std::chrono::steady_clock::now();
  // SQLCancel is called from another thread while execDirect blocks on the same statement. The 300
  // ms sleep lets the batch reach its waitfor first.
  std::thread canceller([&s] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    SQLCancel(s.handle());
  });
  SQLRETURN rc = s.execDirect("waitfor delay '00:00:20' select 1");
  // The thread is joined before any assertion, so it cannot outlive s.
  canceller.join();
  EXPECT_FALSE(SQL_SUCCEEDED(rc));
  // Finishing well under the 20 second wait shows the cancel cut the batch short.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  // A new statement on the same connection must still work after the cancel.
  OdbcStatement next(*c);
  ASSERT_TRUE(SQL_SUCCEEDED(next.execDirect("select 2"))) << describe(next.diags());
  EXPECT_EQ(next.fetchAll()[0][0], "2");
}

TEST_F(OdbcTest, ADeadConnectionGivesACleanError) {
  // A session killed from another connection: the next request fails with
  // the network error, and the connection ends.
  auto victim = connect();
  auto admin = connect();
  ASSERT_TRUE(victim && admin);
  // The victim's own session id, read as text and used in the kill.
  std::string spid = *query(*victim, "select @@spid")[0][0];
  query(*admin, "kill " + spid);
  {
    OdbcStatement s(*victim);
    // The victim's next request fails because admin ended its session.
    EXPECT_FALSE(SQL_SUCCEEDED(s.execDirect("select 1")));
    auto diags = s.diags();
    ASSERT_FALSE(diags.empty());
    EXPECT_NE(describe(diags).find("General network error"), std::string::npos) << describe(diags);
  }
  // The server gone: the driver reports the link as dead at once, and keeps
  // doing so.
  auto c = connect();
  ASSERT_TRUE(c);
  // With the server stopped, every request on the open connection must return SQL_ERROR within 5
  // seconds, twice in a row.
  server_.stop();
  for (int i = 0; i < 2; ++i) {
    OdbcStatement s(*c);
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(s.execDirect("select 1"), SQL_ERROR);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    EXPECT_FALSE(s.diags().empty());
  }
}

}  // namespace
}  // namespace quill::testing
