// The data packets of queries and procedures through SQL Server's driver
// (ODBC through FreeTDS, against the embedded engine's TDS front) and through
// the embedded driver, byte for byte: key columns (PRIMARY_KEY, PROVFLAGS)
// and base tables included.

#include <gtest/gtest.h>

#include <string>

#include "db/connection.h"
#include "db/query.h"
#include "packet/packet_writer.h"
#include "tests/tds/tds_server.h"

namespace quill::testing {
namespace {

constexpr const char* kSchema = R"sql(
create table items (id int identity(1,1) primary key, code varchar(20) not null, qty decimal(18,4))
insert into items (code, qty) values ('A1', 1.5)
insert into items (code, qty) values ('B2', null)
create table sizes (style varchar(10) not null, size int not null, qty int, primary key (size, style))
insert into sizes values ('S1', 38, 4)
insert into sizes values ('S1', 39, null)
create table notes (line int, text varchar(40))
insert into notes values (1, 'no key here')
create procedure p_sizes @style varchar(10) as
  select size, qty, style from sizes where style = @style order by size
)sql";

class OdbcPacketTest : public ::testing::Test {
 protected:
  OdbcPacketTest() : server_({"shop"}) { server_.home().run(kSchema, "shop"); }

  void configure(db::Connection& c, const std::string& engine) {
    c.setDriver(db::driverFor(engine, server_.home().path()));
    c.setProperty("Data Source", engine == "embedded" ? "127.0.0.1" : "127.0.0.1," + std::to_string(server_.port()));
    c.setProperty("Initial Catalog", "shop");
    c.setProperty("User Id", "sa");
    c.setProperty("PASSWORD", kTestPassword);
  }

  TdsServer server_;
};

std::string packetOf(db::Connection& c, const std::string& sql) {
  db::Query q(&c);
  q.sql().push_back(sql);
  q.open();
  std::vector<uint8_t> bytes = packet::writePacket(q);
  return std::string(bytes.begin(), bytes.end());
}

TEST_F(OdbcPacketTest, PacketsCarryTheSameKeysAndFieldsAsTheEmbeddedDriverGives) {
  db::Connection viaOdbc, viaEmbedded;
  configure(viaOdbc, "sqlserver");
  configure(viaEmbedded, "embedded");
  viaOdbc.open();
  viaEmbedded.open();
  struct Case {
    const char* sql;
    const char* expected;  // a part of the packet; empty: no key at all; null: not looked at
  } cases[] = {
      {"select * from items order by id", "PRIMARY_KEY=\"1\""},
      // A compound key in key order, its columns in another order.
      {"select style, size, qty from sizes order by size", "PRIMARY_KEY=\"1 2\""},
      // A renamed key column is still the key; an expression is no column.
      {"select id as ItemNo, qty * 2 as dbl, code from items order by id", "PRIMARY_KEY=\"1\""},
      {"select s.size, i.code from sizes s join items i on i.id = s.size - 37 order by s.size", nullptr},
      {"select * from notes", ""},
      {"select count(*) as n from items", ""},
      {"exec p_sizes 'S1'", "PRIMARY_KEY=\"1 3\""},
      {"declare @s varchar(10) set @s = 'S1' exec sp_executesql N'select * from sizes where style = @x', "
       "N'@x varchar(10)', @s",
       "PRIMARY_KEY=\"1 2\""},
  };
  for (const Case& c : cases) {
    std::string odbc = packetOf(viaOdbc, c.sql);
    std::string embedded = packetOf(viaEmbedded, c.sql);
    EXPECT_EQ(odbc, embedded) << c.sql;
    if (!c.expected) continue;
    if (*c.expected) {
      EXPECT_NE(odbc.find(c.expected), std::string::npos) << c.sql << "\n" << odbc;
    } else {
      EXPECT_EQ(odbc.find("PRIMARY_KEY"), std::string::npos) << c.sql << "\n" << odbc;
    }
  }
}

TEST_F(OdbcPacketTest, AKeyMadeOrDroppedByTheConnectionItselfIsSeenAtOnce) {
  db::Connection viaOdbc;
  configure(viaOdbc, "sqlserver");
  viaOdbc.open();
  EXPECT_EQ(packetOf(viaOdbc, "select * from notes").find("PRIMARY_KEY"), std::string::npos);
  viaOdbc.execute("create table notes2 (line int not null primary key, text varchar(40))");
  viaOdbc.execute("insert into notes2 select line, text from notes");
  EXPECT_NE(packetOf(viaOdbc, "select * from notes2").find("PRIMARY_KEY=\"1\""), std::string::npos);
  viaOdbc.execute("drop table notes2");
  viaOdbc.execute("create table notes2 (line int not null, text varchar(40) not null primary key)");
  viaOdbc.execute("insert into notes2 select line, text from notes");
  EXPECT_NE(packetOf(viaOdbc, "select * from notes2").find("PRIMARY_KEY=\"2\""), std::string::npos);
}

}  // namespace
}  // namespace quill::testing
