// Providers over the data sets of the data layer, against the embedded
// instance: records in pages, command text, parameters, row requests, and
// deltas resolved by generated SQL, through the data set and in memory.

#include "provider/data_set_provider.h"

#include <gtest/gtest.h>

#include "db/query.h"
#include "db/stored_proc.h"
#include "packet/packet_reader.h"
#include "packet/packet_writer.h"
#include "tests/packet_rows.h"
#include "provider/provider_list.h"
#include "provider/table_of_select.h"
#include "tests/db/embedded_fixture.h"

namespace quill::provider {
namespace {

using db::FieldType;
using db::RowState;

// The rows of a packet, each as its values' debug text.
std::vector<std::string> rowsOf(const Variant& packet, const std::vector<db::FieldDef>* fields = nullptr) {
  // The fields argument supplies column definitions for packets sent without METADATA, such as
  // later pages.
  return testing::rowTexts(packet::readPacket(packet.rawBytes().data(), packet.rawBytes().size(), fields));
}

bool hasMetadata(const Variant& packet) {
  // The raw bytes are searched as text, so any packet containing the METADATA tag counts as
  // carrying metadata.
  std::string xml(packet.rawBytes().begin(), packet.rawBytes().end());
  return xml.find("<METADATA>") != std::string::npos;
}

// The items and twin tables start with the same five rows, so the two delta paths in one test can
// each work on a table of their own and be compared.
class ProviderTest : public testing::EmbeddedFixture {
 protected:
  ProviderTest() : EmbeddedFixture({"shop"}) {
    home_.run(
        "create table items (id int primary key, code varchar(20) not null, name varchar(40), qty decimal(18,4),"
        " photo image)\n"
        "insert into items values (1, 'A1', 'apple', 1.5, null)\n"
        "insert into items values (2, 'B2', 'pear', null, null)\n"
        "insert into items values (3, 'C3', null, 3, null)\n"
        "insert into items values (4, 'D4', 'plum', 4, null)\n"
        "insert into items values (5, 'E5', 'fig', 5.25, null)\n"
        "create table twin (id int primary key, code varchar(20) not null, name varchar(40), qty decimal(18,4),"
        " photo image)\n"
        "insert into twin select * from items",
        "shop");
    configure(cnn_, "shop");
    cnn_.setCommandTimeout(0);
    cnn_.open();
  }

  // The shared query_ is cleared and refilled on each call. An empty sql leaves it with no text,
  // so the client's command text must supply the statement.
  std::unique_ptr<DataSetProvider> queryProvider(const std::string& sql, ProviderOptions options = {true}) {
    query_.sql().clear();
    if (!sql.empty()) query_.sql().push_back(sql);
    return std::make_unique<DataSetProvider>("pv", queryDataSet(query_), options);
  }

  // The first four columns are read straight from the database in id order, bypassing the
  // provider. NULL values come out as empty text, so row 3 reads "3|C3||3".
  std::vector<std::string> rowsOfTable(const std::string& name) {
    db::Query q(&cnn_);
    q.sql().push_back("select id, code, name, qty from " + name + " order by id");
    q.open();
    std::vector<std::string> rows;
    for (; !q.eof(); q.next()) {
      std::string row;
      for (size_t f = 0; f < 4; ++f) {
        if (f) row.append("|");
        row.append(q.value(f).toString());
      }
      rows.push_back(row);
    }
    return rows;
  }

  db::Connection cnn_;
  db::Query query_{&cnn_};
};

TEST_F(ProviderTest, RecordsAllAtOnceInPagesAndMetadataOnly) {
  auto pv = queryProvider("select id, code from items order by id");
  // recsOut starts at -7 so the check shows getRecords wrote the count.
  int32_t recsOut = -7;
  Variant params;
  Variant all = pv->getRecords(-1, recsOut, grMetaData, "", params);
  EXPECT_EQ(recsOut, 5);
  EXPECT_EQ(rowsOf(all), (std::vector<std::string>{"1|A1", "2|B2", "3|C3", "4|D4", "5|E5"}));
  EXPECT_FALSE(query_.active()) << "closed once every row is out";

  // A count of 0 returns only the field definitions and reports 0 records. The query stays open,
  // so the next calls continue from the first row.
  Variant meta = pv->getRecords(0, recsOut, 0, "", params);
  EXPECT_EQ(recsOut, 0);
  EXPECT_TRUE(hasMetadata(meta));
  std::vector<db::FieldDef> fields = packet::readPacket(meta).data.fieldDefs();
  EXPECT_TRUE(query_.active()) << "metadata only leaves it open for the rows";

  std::vector<std::string> paged;
  std::vector<int32_t> sizes;
  // Pages of two rows over five rows give sizes 2, 2 and 1. The loop stops on the first page
  // shorter than two.
  for (int page = 0; page < 5; ++page) {
    Variant p = pv->getRecords(2, recsOut, 0, "", params);
    EXPECT_FALSE(hasMetadata(p));
    sizes.push_back(recsOut);
    for (const std::string& r : rowsOf(p, &fields)) paged.push_back(r);
    if (recsOut < 2) break;
  }
  EXPECT_EQ(sizes, (std::vector<int32_t>{2, 2, 1}));
  EXPECT_EQ(paged, (std::vector<std::string>{"1|A1", "2|B2", "3|C3", "4|D4", "5|E5"}));
  EXPECT_FALSE(query_.active());

  // grReset starts from the first row again, even in the middle.
  pv->getRecords(2, recsOut, grMetaData, "", params);
  // One page of two has already been read before this call, yet grReset makes it return rows 1 and
  // 2 again.
  Variant again = pv->getRecords(2, recsOut, grMetaData | grReset, "", params);
  EXPECT_EQ(rowsOf(again), (std::vector<std::string>{"1|A1", "2|B2"}));
}

TEST_F(ProviderTest, CommandTextOnlyWhereAllowed) {
  // With the first option false, the provider refuses client command text but still serves its own
  // SQL when the text is empty.
  auto pv = queryProvider("select id from items", {false});
  int32_t recsOut = 0;
  Variant params;
  try {
    pv->getRecords(-1, recsOut, grMetaData, "select code from items", params);
    FAIL() << "command text taken";
  } catch (const QuillError& e) {
    EXPECT_STREQ(e.what(), "CommandText changes are not allowed by provider 'pv'");
  }
  EXPECT_EQ(rowsOf(pv->getRecords(-1, recsOut, grMetaData, "", params)).size(), 5u);

  auto open = queryProvider("select id from items", {true});
  // With the first option true, the client's statement replaces the provider's own select.
  Variant p = open->getRecords(-1, recsOut, grMetaData, "select code from items where id > 3 order by id", params);
  EXPECT_EQ(rowsOf(p), (std::vector<std::string>{"D4", "E5"}));
}

TEST_F(ProviderTest, ClientParametersAreBoundNotSpliced) {
  auto pv = queryProvider("");
  int32_t recsOut = 0;
  // The value contains quotes that would match every row if pasted into the SQL. As a bound
  // parameter it matches no code, so no rows come back.
  Variant params(Variant::Array{Variant(Variant::Array{Variant("@code"), Variant("x' or '1'='1"),
                                                       Variant(int32_t{1}), Variant(int32_t{1})})});
  Variant p = pv->getRecords(-1, recsOut, grMetaData, "select id from items where code = @code", params);
  EXPECT_EQ(recsOut, 0);
  // A shorter three-element entry for the same parameter is also accepted.
  params = Variant(Variant::Array{Variant(Variant::Array{Variant("@code"), Variant("C3"), Variant(int32_t{1})})});
  p = pv->getRecords(-1, recsOut, grMetaData, "select id from items where code = @code", params);
  EXPECT_EQ(rowsOf(p), std::vector<std::string>{"3"});
}

TEST_F(ProviderTest, ParamsExecuteAndRowRequestOfAProcedure) {
  // The procedure adds @by to qty, returns the new qty through @now, and returns ten times the id.
  home_.run(
      "create procedure p_bump @id int, @by int = 1, @now int output as\n"
      "  update items set qty = qty + @by where id = @id\n"
      "  select @now = qty from items where id = @id\n"
      "  return @id * 10",
      "shop");
  db::StoredProc proc(&cnn_);
  DataSetProvider pv("pv_sp", storedProcDataSet(proc), {true});
  Variant params;
  // execute writes the results back into params. The return value comes first and the output @now
  // last. "@ID" in upper case still binds to @id. Row 4 goes from qty 4 to 4 plus 2, which is 6,
  // and the return value is 4 times 10, which is 40.
  pv.execute("p_bump;1", params = Variant(Variant::Array{
                                     Variant(Variant::Array{Variant("@ID"), Variant(int32_t{4})}),
                                     Variant(Variant::Array{Variant("@by"), Variant(int32_t{2})})}));
  std::vector<packet::ParamEntry> out = packet::readParamArray(params);
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[0].name, "@RETURN_VALUE");
  EXPECT_EQ(out[0].value, Variant(int32_t{40}));
  EXPECT_EQ(out[3].name, "@now");
  EXPECT_EQ(out[3].value.toInt32(), 6);

  // getParams lists all four declared parameters in order, with @by third after the return value
  // and @id.
  std::vector<packet::ParamEntry> declared = packet::readParamArray(pv.getParams());
  ASSERT_EQ(declared.size(), 4u);
  EXPECT_EQ(declared[2].name, "@by");

  // The current version of one row of a query, found by its key.
  auto rows = queryProvider("select * from items");
  // The key packet holds only id 4. foRecord returns that row's current values, including the qty
  // of 6 left by the procedure and an empty photo, while foDetails yields null.
  db::MemoryDataSet key({db::FieldDef{"id", FieldType::ftInteger}});
  key.append({Variant(int32_t{4})});
  Variant row = rows->rowRequest(Variant(packet::writeDataSetPacket(key, false)), foRecord);
  EXPECT_EQ(rowsOf(row), std::vector<std::string>{"4|D4|plum|6|"});
  EXPECT_EQ(rows->rowRequest(Variant(packet::writeDataSetPacket(key, false)), foDetails), Variant::null());
}

// A delta over items/twin: every change kind, one of them on a row that
// someone else has changed.
db::MemoryDataSet itemsDelta() {
  // The delta is one insert, one delete and two original/modified pairs. In a modified row,
  // Variant() keeps the field unchanged and Variant::null() sets it to NULL. For example, id 1
  // keeps code A1, its name becomes NULL and its qty becomes 9.
  db::MemoryDataSet d({db::FieldDef{"id", FieldType::ftInteger}, db::FieldDef{"code", FieldType::ftString, 20},
                       db::FieldDef{"name", FieldType::ftString, 40}, db::FieldDef{"qty", FieldType::ftBCD, 18}});
  d.append({Variant(int32_t{6}), Variant("F6"), Variant("kiwi'); drop table items; --"), Variant(6.5)},
           RowState::rsInserted);
  d.append({Variant(int32_t{2}), Variant("B2"), Variant("pear"), Variant::null()}, RowState::rsDeleted);
  d.append({Variant(int32_t{1}), Variant("A1"), Variant("apple"), Variant(1.5)}, RowState::rsOriginal);
  d.append({Variant(), Variant(), Variant::null(), Variant(9.0)}, RowState::rsModified);
  // The original name "stale" differs from the NULL the table holds for id 3, so this pair fails
  // and row 3 keeps code C3.
  d.append({Variant(int32_t{3}), Variant("C3"), Variant("stale"), Variant(3.0)}, RowState::rsOriginal);
  d.append({Variant(), Variant("C33"), Variant(), Variant()}, RowState::rsModified);
  return d;
}

TEST_F(ProviderTest, DeltasBySqlAndThroughTheDataSetGiveTheSameResult) {
  Variant delta(packet::writeDataSetPacket(itemsDelta(), true));
  std::vector<std::string> expected{"1|A1||9", "3|C3||3", "4|D4|plum|4", "5|E5|fig|5.25",
                                    "6|F6|kiwi'); drop table items; --|6.5"};
  std::vector<std::string> errors[2];
  // The same delta runs against items by generated SQL and against twin through the data set.
  // errors is indexed by which path ran.
  for (int viaDataSet = 0; viaDataSet < 2; ++viaDataSet) {
    std::string table = viaDataSet ? "twin" : "items";
    auto pv = queryProvider("select id, code, name, qty from " + table, {true, viaDataSet == 1});
    int32_t count = 0;
    Variant e = pv->applyUpdates(delta, -1, count);
    // A maxErrors of -1 lets the other changes apply. The count of 1 is the one failed pair.
    EXPECT_EQ(count, 1) << table;
    EXPECT_EQ(rowsOfTable(table), expected) << table;
    ASSERT_EQ(e.type(), VarType::ByteArray) << table;
    errors[viaDataSet] = rowsOf(e);
  }
  EXPECT_EQ(errors[0], errors[1]);
  ASSERT_EQ(errors[0].size(), 2u) << "the original row and its changes";
  // The error packet holds the original row followed by its changes. Its first row carries the
  // message and the change kind, followed by the original values 3, C3, stale and 3.
  EXPECT_EQ(errors[0][0], "5|0|Record not found or changed by another user|Update|0|0|3|C3|stale|3");
}

TEST_F(ProviderTest, MaxErrorsDecidesWhatStays) {
  // Two good rows and one on a record that is gone.
  db::MemoryDataSet d({db::FieldDef{"id", FieldType::ftInteger}, db::FieldDef{"code", FieldType::ftString, 20}});
  d.append({Variant(int32_t{7}), Variant("G7")}, RowState::rsInserted);
  d.append({Variant(int32_t{9}), Variant("Z9")}, RowState::rsDeleted);
  d.append({Variant(int32_t{8}), Variant("H8")}, RowState::rsInserted);
  Variant delta(packet::writeDataSetPacket(d, true));
  std::vector<std::string> before = rowsOfTable("items");
  struct Case {
    int32_t maxErrors;
    bool kept;
  } cases[] = {{0, false}, {1, true}, {-1, true}};
  for (const Case& c : cases) {
    auto pv = queryProvider("select id, code from items");
    int32_t count = 0;
    Variant e = pv->applyUpdates(delta, c.maxErrors, count);
    EXPECT_EQ(count, 1) << c.maxErrors;
    std::vector<std::string> rows = rowsOf(e);
    ASSERT_EQ(rows.size(), 1u);
    // The second column of the error row is 1 only in the maxErrors 0 case.
    EXPECT_EQ(rows[0], std::string("2|") + (c.maxErrors == 0 ? "1" : "0") +
                           "|Record not found or changed by another user|Delete|0|0|9|Z9");
    EXPECT_EQ(rowsOfTable("items").size(), before.size() + (c.kept ? 2 : 0)) << c.maxErrors;
    // Rows 7 and 8 are removed after each case so the next case inserts them again into the same
    // starting table.
    cnn_.execute("delete from items where id in (7, 8)");
  }
}

// The provider rolls back to its own savepoint, in a later batch than the one
// that set it; the client's open transaction and its rows stay.
TEST_F(ProviderTest, InsideTheClientsTransactionOnlyItsOwnRowsGoBack) {
  db::MemoryDataSet d({db::FieldDef{"id", FieldType::ftInteger}, db::FieldDef{"code", FieldType::ftString, 20}});
  d.append({Variant(int32_t{7}), Variant("G7")}, RowState::rsInserted);
  d.append({Variant(int32_t{9}), Variant("Z9")}, RowState::rsDeleted);
  Variant delta(packet::writeDataSetPacket(d, true));
  std::vector<std::string> before = rowsOfTable("items");
  // The client opens its own transaction and changes row 1 before the provider runs.
  cnn_.beginTrans();
  cnn_.execute("update items set name = 'mine' where id = 1");
  int32_t count = 0;
  // With maxErrors 0, the failed delete of id 9 makes the provider roll back only its own insert
  // of id 7.
  queryProvider("select id, code from items")->applyUpdates(delta, 0, count);
  EXPECT_EQ(count, 1);
  EXPECT_TRUE(cnn_.inTransaction());
  cnn_.commitTrans();
  EXPECT_EQ(rowsOfTable("items").front(), "1|A1|mine|1.5");
  // The client's update survives the commit, and the row count shows the provider's insert is
  // gone.
  EXPECT_EQ(rowsOfTable("items").size(), before.size());
}

TEST_F(ProviderTest, DeltasCheckedAgainstTheDataSet) {
  auto pv = queryProvider("select id, code from items");
  int32_t count = 0;
  // The delta names a field the query does not select, and applyUpdates rejects it with the
  // field's name.
  db::MemoryDataSet d({db::FieldDef{"id", FieldType::ftInteger}, db::FieldDef{"secret", FieldType::ftString, 9}});
  d.append({Variant(int32_t{10}), Variant("x")}, RowState::rsInserted);
  try {
    pv->applyUpdates(Variant(packet::writeDataSetPacket(d, true)), -1, count);
    FAIL() << "a field the data set does not have";
  } catch (const QuillError& e) {
    EXPECT_STREQ(e.what(), "Field 'secret' not found");
  }
  // A null delta returns null and sets the count to 0.
  EXPECT_EQ(pv->applyUpdates(Variant::null(), -1, count), Variant::null());
  EXPECT_EQ(count, 0);
}

TEST_F(ProviderTest, AnInMemoryDataSetTakesItsOwnChanges) {
  db::MemoryDataSet custom({db::FieldDef{"k", FieldType::ftInteger}, db::FieldDef{"v", FieldType::ftString, 10}});
  custom.append({Variant(int32_t{1}), Variant("one")});
  custom.append({Variant(int32_t{2}), Variant("two")});
  // The provider works over the in-memory set custom, so changes land in it without any SQL.
  DataSetProvider pv("pv_dst", memoryDataSet(custom));
  db::MemoryDataSet d(custom.fieldDefs());
  d.append({Variant(int32_t{3}), Variant("three")}, RowState::rsInserted);
  d.append({Variant(int32_t{1}), Variant("one")}, RowState::rsOriginal);
  d.append({Variant(), Variant("uno")}, RowState::rsModified);
  // The delete's "zwei" does not match the "two" held for key 2, so that change fails and row 2
  // stays.
  d.append({Variant(int32_t{2}), Variant("zwei")}, RowState::rsDeleted);  // not what it holds
  int32_t count = 0;
  Variant e = pv.applyUpdates(Variant(packet::writeDataSetPacket(d, true)), -1, count);
  EXPECT_EQ(count, 1);
  int32_t recsOut = 0;
  Variant params;
  EXPECT_EQ(rowsOf(pv.getRecords(-1, recsOut, grMetaData, "", params)),
            (std::vector<std::string>{"1|uno", "2|two", "3|three"}));
  // On the second apply, the same failing delete with maxErrors 0 undoes the rest, so the set
  // keeps what it held before the call.
  pv.applyUpdates(Variant(packet::writeDataSetPacket(d, true)), 0, count);
  EXPECT_EQ(rowsOf(pv.getRecords(-1, recsOut, grMetaData, "", params)),
            (std::vector<std::string>{"1|uno", "2|two", "3|three"})) << "rolled back to what it held";
}

TEST(TableOfSelectTest, TheFirstTableOfTheOuterQuery) {
  struct Case {
    const char* sql;
    std::vector<std::string> table;
  } cases[] = {
      {"select * from VIPCards", {"VIPCards"}},
      {"SELECT a, (select max(x) from other) AS m FROM dbo.[My Table] t WHERE a = 'from x'", {"dbo", "My Table"}},
      {"select /* from c */ id -- from d\n from \"q\".b join c on 1 = 1", {"q", "b"}},
      {"select 1", {}},
      {"select [a]]b] from [x]]y]", {"x]y"}},
  };
  // tableOfSelect returns the name parts of the first table after the outer FROM. It skips
  // subqueries, string literals and comments, unwraps bracket and double-quote identifiers, turns
  // "]]" into "]", and returns an empty list when there is no FROM.
  for (const Case& c : cases) EXPECT_EQ(tableOfSelect(c.sql), c.table) << c.sql;
}

}  // namespace
}  // namespace quill::provider
