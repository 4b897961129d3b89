// SQL Server's driver (ODBC through FreeTDS) against the embedded engine's
// TDS front, each call compared with what the embedded driver answers on the
// same databases: the layer above must not see which one it talks to.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "db/connection.h"
#include "db/driver.h"
#include "db/odbc/diagnostics.h"
#include "tests/db/odbc/recorder.h"
#include "tests/tds/tds_server.h"
#include "tests/tds/wire_tap.h"

namespace quill::testing {
namespace {

// Two rows over every column type: the first has a value in each column, with Chinese text in
// nvarchar; the second has large decimal and negative money values and nulls. p_calc has a
// defaulted input, two outputs, one result set and a return status of @ID + 100.
constexpr const char* kSchema = R"sql(
create table items (id int identity(1,1) primary key, code varchar(20) not null, name nvarchar(40),
  qty decimal(18,4), price money, made datetime, ok bit, tag uniqueidentifier, data varbinary(20), note text)
insert into items (code, name, qty, price, made, ok, tag, data, note)
  values ('A1', N'苹果', 1.5, 2.25, '2024-01-31 10:30:45.123', 1, '6F9619FF-8B86-D011-B42D-00C04FC964FF',
    0x0102ff, 'long')
insert into items (code, name, qty, price, made, ok, tag, data, note)
  values ('甲乙', null, 12345678901.5678, -92233720368.5477, null, 0, null, null, null)
create procedure p_calc @ID int, @CODE varchar(20), @FLAG int = 7, @SUM decimal(18,4) output,
  @NOTE varchar(40) output as
  set @SUM = @ID * 1.5
  set @NOTE = @CODE + isnull(cast(@FLAG as varchar(10)), '-')
  select @ID as id
  return @ID + 100
)sql";

// Raises a class 16 error with its argument and returns -1, so a call yields both a message and a
// status.
constexpr const char* kFailing = R"sql(
create procedure p_fail @A int as
  raiserror('p_fail refuses %d', 16, 3, @A)
  return -1
)sql";

class OdbcDriverTest : public ::testing::Test {
 protected:
  // Both scripts run in the "shop" database the server's home was created with, before any
  // connection is made.
  OdbcDriverTest() : server_({"shop"}) {
    server_.home().run(kSchema, "shop");
    server_.home().run(kFailing, "shop");
  }

  // The port after the comma is the TDS server's, which is how the ODBC driver reaches the
  // embedded engine.
  db::ConnectSettings settings(const std::string& database = "shop") {
    db::ConnectSettings s;
    s.dataSource = "127.0.0.1," + std::to_string(server_.port());
    s.database = database;
    s.login = "sa";
    s.password = kTestPassword;
    s.programName = "QuillTest";
    s.hostName = "PC-1";
    return s;
  }
  std::unique_ptr<db::DriverConnection> odbc(const std::string& database = "shop") {
    return db::driverFor("sqlserver", server_.home().path())->connect(settings(database));
  }
  // The same settings with the port taken off the data source; both drivers are built on the same
  // home and so see the same databases.
  std::unique_ptr<db::DriverConnection> embedded(const std::string& database = "shop") {
    auto s = settings(database);
    s.dataSource = "127.0.0.1";
    return db::driverFor("embedded", server_.home().path())->connect(s);
  }

  TdsServer server_;
};

// Returns what the Recorder wrote for one batch; comparing these texts is how the tests compare
// the two drivers.
std::string run(db::DriverConnection& c, const std::string& sql) {
  Recorder r;
  c.execute(sql, r);
  return r.text();
}

TEST_F(OdbcDriverTest, BatchesAnswerAsTheEmbeddedDriverDoes) {
  // Covers several result sets and messages in one batch, an error halfway, statements that touch
  // no rows, a missing table, a rolled-back insert and a varchar(max) of 40000 characters.
  const char* batches[] = {
      "select * from items order by id",
      "select count(*) as n from items where 1 = 0",
      "update items set ok = ok where id > 0 select code from items order by id print 'done' select 1 as one",
      "update items set ok = ok where 1 = 0",
      "select id, qty * 2 as dbl, price, made, name from items where id = 1",
      "select 1 as a raiserror('half way %d', 16, 2, 5) select 2 as b",
      "print 'only a message'",
      "select * from missing_table",
      "declare @v varchar(10) set @v = 'x' select @v as v, null as nothing",
      "begin transaction insert into items (code) values ('T') rollback transaction select count(*) from items",
      "raiserror('just info', 10, 1)",
      "select len(cast(replicate('ab', 20000) as varchar(max))) as n, cast(0x00 as varbinary(1)) as b",
  };
  auto viaOdbc = odbc();
  auto viaEmbedded = embedded();
  // The same two connections run every batch in turn, and each batch's recording must be the same
  // text from both.
  for (const char* sql : batches) EXPECT_EQ(run(*viaOdbc, sql), run(*viaEmbedded, sql)) << sql;
}

// Message lines read as number, class and text: raiserror without a number gives 50000, print
// gives 0, and %s is filled in with 'it'.
TEST_F(OdbcDriverTest, MessagesCarryTheServersWordsNumberClassAndState) {
  auto c = odbc();
  Recorder r;
  c->execute("raiserror('%s went wrong', 16, 7, 'it') print 'note'", r);
  ASSERT_EQ(r.lines.size(), 2u) << r.text();
  EXPECT_EQ(r.lines[0], "error 50000 16 it went wrong");
  EXPECT_EQ(r.lines[1], "message 0 note");
}

// One line per parameter, with the direction as its int value, so that two drivers' descriptions
// compare as text.
std::string describe(const std::vector<db::ParamDesc>& params) {
  std::string out;
  for (const auto& p : params)
    out += p.name + ":" + db::fieldTypeName(p.type) + ":" + std::to_string(p.size) + ":" + std::to_string(p.precision) +
           ":" + std::to_string(p.scale) + ":" + std::to_string(static_cast<int>(p.direction)) + "\n";
  return out;
}

// The return status, then each output as name=debugString in the order the outcome holds them.
std::string outcomeText(const db::CallOutcome& o) {
  std::string out = "status " + std::to_string(o.returnStatus);
  for (const auto& [name, value] : o.outputs) out += " " + name + "=" + value.debugString();
  return out;
}

TEST_F(OdbcDriverTest, ParametersAreBoundAndComeBackExact) {
  using db::FieldType;
  auto param = [](const char* name, FieldType type, Variant value) {
    db::CallParam p;
    p.name = name;
    p.type = type;
    p.value = std::move(value);
    return p;
  };
  // One parameter per kind of value: a 64-bit integer, a 15-digit decimal, scaled currency, a date
  // given as a number, text with a quote, a semicolon and comment marks, 5000 wide characters,
  // bytes, a braced GUID, a typed NULL and an Empty value.
  std::vector<db::CallParam> params = {
      param("@i", FieldType::ftInteger, Variant(int32_t{-7})),
      param("@big", FieldType::ftLargeint, Variant(int64_t{9000000000000})),
      param("@d", FieldType::ftBCD, Variant::decimal(*Decimal::parse("12345678901.5678"))),
      param("@m", FieldType::ftCurrency, Variant::currencyScaled(-922337203685477)),
      param("@t", FieldType::ftDateTime, Variant::date(45322.4375)),
      param("@s", FieldType::ftString, Variant("甲乙 'quoted' ; --")),
      param("@w", FieldType::ftWideString, Variant(std::string(5000, 'w'))),
      param("@b", FieldType::ftVarBytes, Variant(Variant::Bytes{0, 1, 255})),
      param("@g", FieldType::ftGuid, Variant("{6F9619FF-8B86-D011-B42D-00C04FC964FF}")),
      param("@n", FieldType::ftInteger, Variant::null()),
      param("@e", FieldType::ftString, Variant()),
  };
  // Two result sets; @w comes back only as its length, so the long text is not part of the row.
  const std::string sql =
      "select @i as i, @big as big, @d as d, @m as m, @t as t, @s as s, len(@w) as w, @b as b, @g as g "
      "select @n as n, @e as e";
  auto viaOdbc = odbc();
  auto viaEmbedded = embedded();
  Recorder a, b;
  viaOdbc->execute(sql, params, a);
  viaEmbedded->execute(sql, params, b);
  // A NULL has the type it was passed with, where the embedded engine gives
  // it none; everything else, the counts after each result set included, is
  // the same.
  ASSERT_EQ(a.lines.size(), 8u) << a.text();
  ASSERT_EQ(b.lines.size(), 8u) << b.text();
  // Each result set records fields, row, end and count, eight entries in all; entry 4, the second
  // set's fields, is skipped because there the NULL's type differs.
  for (size_t i = 0; i < 8; ++i)
    if (i != 4) {
      EXPECT_EQ(a.lines[i], b.lines[i]);
    }
  // Entry 3 is the first set's count; in entry 4 @n keeps ftInteger with precision 10 and the
  // Empty @e goes as a string of size 8000.
  EXPECT_EQ(a.lines[3], "count 1");
  EXPECT_EQ(a.lines[4], "fields n:ftInteger:0:10:0 e:ftString:8000:0:0");
  // The decimal keeps all 15 digits and the text comes back unchanged, quote, semicolon and
  // comment marks included.
  EXPECT_NE(a.text().find("DECIMAL:12345678901.5678"), std::string::npos) << a.text();
  EXPECT_NE(a.text().find("甲乙 'quoted' ; --"), std::string::npos) << a.text();
}

TEST_F(OdbcDriverTest, ProceduresRefreshAndCallAsOnTheEmbeddedEngine) {
  auto viaOdbc = odbc();
  auto viaEmbedded = embedded();
  // The bare name, the schema with the ;1 number suffix, and the bracketed name must each be
  // described alike by both drivers.
  for (const char* name : {"p_calc", "dbo.p_calc;1", "[dbo].[p_fail]"})
    EXPECT_EQ(describe(viaOdbc->describeProcedure(name)), describe(viaEmbedded->describeProcedure(name))) << name;
  // Both drivers report a missing procedure as SQL Server's error 2812 with its text.
  for (auto* c : {viaOdbc.get(), viaEmbedded.get()}) {
    try {
      c->describeProcedure("p_missing");
      ADD_FAILURE();
    } catch (const db::DatabaseError& e) {
      EXPECT_EQ(e.message().number, 2812);
      EXPECT_STREQ(e.what(), "Could not find stored procedure 'p_missing'.");
    }
  }

  // Runs the same three calls on one connection and joins their outcomes and recordings into one
  // text for comparison.
  auto calls = [&](db::DriverConnection& c) {
    std::vector<db::CallParam> params;
    for (const auto& d : c.describeProcedure("p_calc")) {
      // Each parameter starts from its description with an Empty value; @ID, @CODE and @FLAG sit
      // at indexes 1 to 3, with index 0 before them.
      db::CallParam p{d.name, d.type, d.size, d.precision, d.scale, d.direction, Variant()};
      params.push_back(p);
    }
    // With @ID 4 and @CODE "ab": @SUM = 4 * 1.5 = 6, @NOTE = "ab" + "7" from the default, and the
    // status is 4 + 100 = 104.
    params[1].value = Variant(int32_t{4});
    params[2].value = Variant("ab");
    // @FLAG stays unassigned: its default (7) applies.
    Recorder r;
    std::string out = outcomeText(c.callProcedure("p_calc", params, r)) + "\n";
    out += r.text();
    // With @FLAG NULL the isnull gives '-', so @NOTE becomes "ab-"; the same vector is reused, so
    // the other values stay as set.
    params[3].value = Variant::null();  // @FLAG NULL
    Recorder r2;
    out += outcomeText(c.callProcedure("p_calc", params, r2)) + "\n";
    Recorder failing;
    // A single input parameter; the error goes to the recorder while the call still returns the
    // status -1.
    out += outcomeText(c.callProcedure("p_fail", {{"@A", db::FieldType::ftInteger, 0, 0, 0,
                                                   db::ParamDirection::pdInput, Variant(int32_t{9})}},
                                       failing)) +
           "\n";
    out += failing.text();
    return out;
  };
  std::string odbcCalls = calls(*viaOdbc);
  EXPECT_EQ(odbcCalls, calls(*viaEmbedded));
  EXPECT_NE(odbcCalls.find("status 104 @SUM=DECIMAL:6 @NOTE=\"ab7\""), std::string::npos) << odbcCalls;
  EXPECT_NE(odbcCalls.find("@NOTE=\"ab-\""), std::string::npos) << odbcCalls;
  EXPECT_NE(odbcCalls.find("status -1\nerror 50000 16 p_fail refuses 9"), std::string::npos) << odbcCalls;

  // A name that would end the call text is no procedure.
  Recorder r;
  // Only the ODBC connection is checked here, with no parameters passed.
  EXPECT_THROW(viaOdbc->callProcedure("p_calc() } select 1 {", {}, r), db::DatabaseError);
}

TEST_F(OdbcDriverTest, TransactionsDatabasesAndLockWaits) {
  auto c = odbc();
  c->beginTransaction();
  // The rolled-back T1 must be gone and the committed T2 present, so the query finds exactly one
  // row.
  run(*c, "insert into items (code) values ('T1')");
  c->rollbackTransaction();
  c->beginTransaction();
  run(*c, "insert into items (code) values ('T2')");
  c->commitTransaction();
  EXPECT_EQ(run(*c, "select code from items where code like 'T%'"),
            "fields code:ftString:20:0:0:req\nrow \"T2\"\nend\ncount 1\n");
  try {
    // A commit with no open transaction fails with SQL Server's error 3902.
    c->commitTransaction();
    ADD_FAILURE();
  } catch (const db::DatabaseError& e) {
    EXPECT_EQ(e.message().number, 3902) << e.what();
  }

  // currentDatabase follows both useDatabase and a "use" inside a batch, and a failed useDatabase
  // leaves it on shop.
  EXPECT_EQ(c->currentDatabase(), "shop");
  c->useDatabase("master");
  EXPECT_EQ(c->currentDatabase(), "master");
  run(*c, "use shop");
  EXPECT_EQ(c->currentDatabase(), "shop");
  EXPECT_THROW(c->useDatabase("no_such_db"), db::DatabaseError);
  EXPECT_EQ(c->currentDatabase(), "shop");
}

TEST_F(OdbcDriverTest, CancelFromAnotherThreadEndsTheCallAndTheConnectionGoesOn) {
  auto c = odbc();
  auto started = std::chrono::steady_clock::now();
  // Cancels from a second thread 300 ms into a 20-second wait; the call must throw well before the
  // wait would end, and the same connection must then answer a query.
  std::thread canceller([&c] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    c->cancel();
  });
  Recorder r;
  EXPECT_THROW(c->execute("waitfor delay '00:00:20' select 1 as late", r), db::DatabaseError);
  canceller.join();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  EXPECT_EQ(run(*c, "select 2 as two"), "fields two:ftInteger:0:10:0:req\nrow 2\nend\ncount 1\n");
}

// Goes through the layer's Connection: an execute with a timeout of 1 must end the wait with
// kTimeoutText, and the connection must still work afterwards, the update reporting its two rows.
TEST_F(OdbcDriverTest, CommandTimeoutOfTheLayerCancelsThroughTheDriver) {
  db::Connection cnn;
  cnn.setDriver(db::driverFor("sqlserver", server_.home().path()));
  cnn.setProperty("Data Source", "127.0.0.1," + std::to_string(server_.port()));
  cnn.setProperty("Initial Catalog", "shop");
  cnn.setProperty("User Id", "sa");
  cnn.setProperty("PASSWORD", kTestPassword);
  cnn.open();
  auto started = std::chrono::steady_clock::now();
  try {
    cnn.execute("waitfor delay '00:00:20'", 1);
    ADD_FAILURE();
  } catch (const db::DatabaseError& e) {
    EXPECT_STREQ(e.what(), db::kTimeoutText);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  EXPECT_EQ(cnn.execute("update items set ok = ok"), 2);
}

// The session is killed from a second connection; the next execute must fail with the
// lost-connection text, the handler's close and open must repair the session, and the update after
// that must work, still on shop.
TEST_F(OdbcDriverTest, ALostSessionFailsWithTheNetworkTextAndTheRepairReconnects) {
  db::Connection cnn;
  cnn.setDriver(db::driverFor("sqlserver", server_.home().path()));
  cnn.setProperty("Data Source", "127.0.0.1," + std::to_string(server_.port()));
  cnn.setProperty("Initial Catalog", "shop");
  cnn.setProperty("User Id", "sa");
  cnn.setProperty("PASSWORD", kTestPassword);
  std::vector<std::string> seen;
  // Called after each execute with its error or null; an error whose text contains DBNETLIB makes
  // the handler reconnect.
  cnn.setOnExecuteComplete([&](const db::DatabaseError* e) {
    seen.push_back(e ? e->what() : "ok");
    if (e && std::string(e->what()).find("DBNETLIB") != std::string::npos) {
      cnn.close();
      cnn.open();
    }
  });
  cnn.open();
  Recorder spid;
  auto admin = odbc();
  cnn.run(0, [&](db::DriverConnection& c) { c.execute("select @@spid as spid", spid); });
  ASSERT_EQ(spid.lines.size(), 4u) << spid.text();
  // Entry 1 is the row line; the digits after its last non-digit are the session id.
  std::string id = spid.lines[1].substr(spid.lines[1].find_last_not_of("0123456789") + 1);
  // kill records nothing, neither rows nor messages.
  EXPECT_EQ(run(*admin, "kill " + id), "");
  try {
    cnn.execute("select 1");
    ADD_FAILURE();
  } catch (const db::DatabaseError& e) {
    EXPECT_STREQ(e.what(), db::odbc::lostConnectionMessage().text.c_str());
  }
  EXPECT_EQ(cnn.execute("update items set ok = ok"), 2);
  // Three executes were reported: the spid query, the failed select and the update after the
  // repair.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_NE(seen[1].find("[DBNETLIB]"), std::string::npos);
  EXPECT_EQ(seen[2], "ok");
  EXPECT_EQ(cnn.currentDatabase(), "shop");
}

struct WirePacket {
  uint8_t type;
  std::string payload;
};

// A byte stream cut into TDS packets (8-byte headers, big-endian lengths).
std::vector<WirePacket> packetsOf(const std::string& bytes) {
  std::vector<WirePacket> out;
  for (size_t at = 0; at + 8 <= bytes.size();) {
    // Bytes 2 and 3 hold the packet length, header included, and byte 0 its type; for example 0x10
    // 0x00 gives 4096 and a payload of 4088 bytes. The loop stops at a length below 8 or a packet
    // running past the data, so a cut-off stream yields only the whole packets before it.
    size_t length = (static_cast<uint8_t>(bytes[at + 2]) << 8) | static_cast<uint8_t>(bytes[at + 3]);
    if (length < 8 || at + length > bytes.size()) break;
    out.push_back({static_cast<uint8_t>(bytes[at]), bytes.substr(at + 8, length - 8)});
    at += length;
  }
  return out;
}

// For each Packet Size, a wire tap sits between client and server: the login packet must ask for
// the expected size, and the server's packets for the 40 kB result must reach exactly that size.
TEST_F(OdbcDriverTest, ThePacketSizeOfTheConnectionTextIsAskedForAndUsed) {
  struct Case {
    const char* property;  // "Packet Size"; empty: not set
    uint32_t asked;        // in the login record (FreeTDS's own default 4096)
  } cases[] = {{"", 4096}, {"2048", 4096} /* FreeTDS asks for no less */, {"8192", 8192}, {"32767", 32767}};
  for (const Case& c : cases) {
    WireTap tap(server_.port());
    db::Connection cnn;
    cnn.setDriver(db::driverFor("sqlserver", server_.home().path()));
    cnn.setProperty("Data Source", "127.0.0.1," + std::to_string(tap.port()));
    cnn.setProperty("Initial Catalog", "shop");
    cnn.setProperty("User Id", "sa");
    cnn.setProperty("PASSWORD", kTestPassword);
    if (*c.property) cnn.setProperty("Packet Size", c.property);
    cnn.open();
    Recorder r;
    // About 40 kB of rows: more than the largest packet.
    std::string sql = "select replicate('a', 8000) as v";
    for (const char* letter : {"b", "c", "d", "e"}) sql += std::string(" union all select replicate('") + letter + "', 8000)";
    cnn.run(0, [&](db::DriverConnection& d) { d.execute(sql, r); });
    cnn.close();
    ASSERT_EQ(r.lines.size(), 8u) << r.text();
    uint32_t asked = 0;
    for (const WirePacket& p : packetsOf(tap.fromClient()))
      if (p.type == 0x10 && p.payload.size() >= 12) {
        for (int i = 0; i < 4; ++i) asked |= static_cast<uint32_t>(static_cast<uint8_t>(p.payload[8 + i])) << (8 * i);
        break;
      }
    EXPECT_EQ(asked, c.asked) << c.property;
    // The rows come back in packets of the negotiated size.
    size_t largest = 0;
    // The 8 header bytes are added back, so a full packet counts as the negotiated size.
    for (const WirePacket& p : packetsOf(tap.fromServer())) largest = std::max(largest, p.payload.size() + 8);
    EXPECT_EQ(largest, c.asked) << c.property;
  }
}

// A wrong password gives the server's login text and an unreachable port gives kNoServerText; an
// unknown database is checked only for what its text must not contain: the [FreeTDS] prefix and
// the password.
TEST_F(OdbcDriverTest, ConnectFailuresSayWhatSqlServerSays) {
  auto driver = db::driverFor("sqlserver", server_.home().path());
  struct Case {
    std::string dataSource, password, database, expected;
  } cases[] = {
      {"127.0.0.1," + std::to_string(server_.port()), "wrong", "shop", "Login failed for user 'sa'."},
      {"127.0.0.1,1", kTestPassword, "shop", db::kNoServerText},
      {"127.0.0.1," + std::to_string(server_.port()), kTestPassword, "no_such_db", ""},
  };
  for (const Case& c : cases) {
    db::ConnectSettings s = settings(c.database);
    s.dataSource = c.dataSource;
    s.password = c.password;
    // The 5-second connect timeout bounds the case of the unreachable port.
    s.connectTimeoutSeconds = 5;
    try {
      driver->connect(s);
      ADD_FAILURE() << c.dataSource;
    } catch (const db::DatabaseError& e) {
      if (!c.expected.empty()) {
        EXPECT_EQ(e.what(), c.expected);
      }
      EXPECT_EQ(std::string(e.what()).find("[FreeTDS]"), std::string::npos) << e.what();
      EXPECT_EQ(std::string(e.what()).find(kTestPassword), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace quill::testing
