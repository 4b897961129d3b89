// A query's rows go into a data packet straight from the data set, with the
// field metadata that packets carry.

#include <gtest/gtest.h>

#include <string>

#include "db/query.h"
#include "packet/packet_writer.h"
#include "tests/db/embedded_fixture.h"

namespace quill {
namespace {

class PacketFromDataSetTest : public testing::EmbeddedFixture {};

TEST_F(PacketFromDataSetTest, FieldsAndRowsOfAQuery) {
  home_.run(
      "create table cards (CardID int identity(1,1) primary key, CardNo varchar(18) not null,"
      " Total decimal(18,4), Name nvarchar(10))\n"
      "insert into cards (CardNo, Total, Name) values ('V1', 12.5, N'张三')\n"
      "insert into cards (CardNo, Total) values ('V2', null)");
  db::Connection c;
  configure(c);
  c.open();
  db::Query q(&c);
  q.sql().push_back("select * from cards order by CardID");
  q.open();
  int64_t rows = 0;
  std::vector<uint8_t> bytes = packet::writePacket(q, {}, &rows);
  std::string xml(bytes.begin(), bytes.end());
  EXPECT_EQ(rows, 2);
  EXPECT_TRUE(q.eof());
  for (const char* part : {
           "<FIELD attrname=\"CardID\" fieldtype=\"i4\" SUBTYPE=\"Autoinc\" readonly=\"true\">"
           "<PARAM Name=\"PROVFLAGS\" Value=\"7\" Type=\"i4\" Roundtrip=\"True\"/>",
           "attrname=\"CardNo\" fieldtype=\"string\" WIDTH=\"18\" required=\"true\"",
           "attrname=\"Total\" fieldtype=\"fixed\" DECIMALS=\"4\" WIDTH=\"18\"",
           "attrname=\"Name\" fieldtype=\"string.uni\" WIDTH=\"20\"",
           "PRIMARY_KEY=\"1\"",
           "<ROW CardID=\"1\" CardNo=\"V1\" Total=\"12.5\" Name=\"张三\"/>",
           "<ROW CardID=\"2\" CardNo=\"V2\"/>",
       })
    EXPECT_NE(xml.find(part), std::string::npos) << part << "\n" << xml;
}

}  // namespace
}  // namespace quill
