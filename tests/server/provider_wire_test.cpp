// The provider path as a client data set uses it over the wire protocol:
// records of OpenSQL's query, the marker requests on procedures of the
// account set, applying VIP-card changes, and client transactions.

#include <gtest/gtest.h>

#include "packet/packet_writer.h"
#include "server/rdm_components.h"
#include "tests/server/exec_fixture.h"

namespace quill {
namespace {

using db::RowState;
using testing::entry;
using testing::list;
using testing::packetRows;

// This is the Options value passed to AS_GetRecords. The paging tests pass 0 on later pages, and
// those packets then need field definitions from the first page to be read.
constexpr int32_t kMetaData = 1;

// Owner data of the form ["TQueryDataSet", procedure]. The tests below show that it makes the
// providers they call run the named procedure, while a different first element such as
// "TQueryDataSetX" gets the standard behaviour.
Variant marker(const char* procedure) { return Variant(Variant::Array{Variant("TQueryDataSet"), Variant(procedure)}); }

class ProviderWireTest : public testing::ExecWireFixture {
 protected:
  // The arguments follow AS_GetRecords' declaration: ProviderName, Count, RecsOut as an empty
  // placeholder, Options, CommandText, Params and OwnerData. In the result, values[0] is the
  // packet, [1] RecsOut, [2] Params and [3] OwnerData.
  rpc::CallResult getRecords(const char* provider, int32_t count, int32_t options, const std::string& commandText,
                             Variant params, Variant ownerData) {
    return call("AS_GetRecords", {Variant(provider), Variant(count), Variant(), Variant(options),
                                  Variant(commandText), std::move(params), std::move(ownerData)});
  }
  // Opens the query and fetches every row with metadata. On failure it records a non-fatal failure
  // and returns no rows, so comparisons that follow fail instead of crashing.
  std::vector<std::string> rowsOf(const std::string& sql) {
    EXPECT_TRUE(call("OpenSQL", {Variant(sql)}).ok);
    rpc::CallResult r = getRecords("pv_qry_Open", -1, kMetaData, "", Variant(), Variant());
    EXPECT_TRUE(r.ok) << r.description;
    return r.ok ? packetRows(r.values[0]) : std::vector<std::string>{};
  }
};

TEST_F(ProviderWireTest, OpenSqlRowsInOneCallAndInPages) {
  ASSERT_TRUE(call("OpenSQL", {Variant("select id, code from items order by id")}).ok);
  rpc::CallResult r = getRecords("pv_qry_Open", -1, kMetaData, "", Variant(), Variant());
  ASSERT_TRUE(r.ok) << r.description;
  // packetRows joins each row's fields with "|", so "1|A1" is id 1, code A1.
  EXPECT_EQ(packetRows(r.values[0]), (std::vector<std::string>{"1|A1", "2|B2", "3|C3"}));
  EXPECT_EQ(r.values[1], Variant(int32_t{3})) << "RecsOut";

  ASSERT_TRUE(call("OpenSQL", {Variant("select id, code from items order by id")}).ok);
  // Count 2 takes the first two of three rows. The next call, with no new OpenSQL, continues the
  // same open query and gets the one remaining row, so RecsOut goes 2 then 1.
  r = getRecords("pv_qry_Open", 2, kMetaData, "", Variant(), Variant());
  ASSERT_TRUE(r.ok) << r.description;
  packet::PacketContents first = packet::readPacket(r.values[0]);
  EXPECT_EQ(first.data.rowCount(), 2u);
  EXPECT_EQ(r.values[1], Variant(int32_t{2}));
  // Options 0 sends no metadata, so the second packet is read with the first packet's field
  // definitions passed in.
  r = getRecords("pv_qry_Open", 2, 0, "", Variant(), Variant());
  ASSERT_TRUE(r.ok) << r.description;
  std::vector<db::FieldDef> fields = first.data.fieldDefs();
  const Variant::Bytes& rest = r.values[0].rawBytes();
  packet::PacketContents second = packet::readPacket(rest.data(), rest.size(), &fields);
  ASSERT_EQ(second.data.rowCount(), 1u);
  EXPECT_EQ(second.data.valueAt(0, 1), Variant("C3"));
  EXPECT_EQ(r.values[1], Variant(int32_t{1}));

  // Provider names: all of the module's, and a clear refusal of others.
  r = call("AS_GetProviderNames");
  ASSERT_TRUE(r.ok);
  std::vector<std::string> names;
  for (const Variant& n : r.values[0].rawArray()) names.push_back(n.rawString());
  // The exported names in this exact order; a provider added or renamed on the module changes the
  // list.
  EXPECT_EQ(names, (std::vector<std::string>{"pv_sp_Execute", "pv_sp_Open", "pv_qry_Execute", "pv_qry_Open",
                                             "DataSetProvider", "pv_Test", "pv_qry_BaseSelect", "pv_sp_BaseSelect",
                                             "pv_dst_Custom", "dspScheduler", "dspPersonalNote", "dspCustomerNote",
                                             "dspQuery", "dspResource", "dpVipCards", "dpVipCardTypes", "dpBtype"}));
  // An unexported name is refused with its name in the message, and a CommandText sent to pv_Test
  // is refused rather than ignored.
  r = getRecords("pv_nothing", -1, kMetaData, "", Variant(), Variant());
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.description, "Provider not exported: pv_nothing");
  r = getRecords("pv_Test", -1, kMetaData, "select 1", Variant(), Variant());
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.description, "CommandText changes are not allowed by provider 'pv_Test'");
  // AS_DataRequest answers null for a provider that exports it.
  EXPECT_EQ(call("AS_DataRequest", {Variant("pv_qry_Open"), Variant(int32_t{1})}).values[0], Variant::null());
}

TEST_F(ProviderWireTest, MarkerGetRecordsRunsTheProcedure) {
  // A string parameter left empty or blank goes as one space; a wide
  // string one (24) goes as it is.
  Variant params = list({entry("@RETURN_VALUE", Variant::null(), 3, 4), entry("@CODE", Variant("  "), 1, 1),
                         entry("@WCODE", Variant(""), 24, 1)});
  // The row shows @CODE, sent as two blanks, arriving as one space, while @WCODE, an empty string
  // of type 24, arrives empty.
  rpc::CallResult r = getRecords("DataSetProvider", -1, kMetaData, "", params, marker("p_find;1"));
  ASSERT_TRUE(r.ok) << r.description;
  EXPECT_EQ(packetRows(r.values[0]), std::vector<std::string>{"[ ]|[]"});
  // values[2] holds the parameters after the call. @RETURN_VALUE carries the procedure's return
  // value, 3.
  std::vector<packet::ParamEntry> after = packet::readParamArray(r.values[2]);
  ASSERT_EQ(after.size(), 3u);
  EXPECT_EQ(after[0].name, "@RETURN_VALUE");
  EXPECT_EQ(after[0].value, Variant(int32_t{3}));
  EXPECT_EQ(r.values[3], marker("p_find;1")) << "owner data comes back as sent";

  // Other owner data is the standard behaviour: DataSetProvider on the
  // procedure it was left with, and no blank rule.
  r = getRecords("DataSetProvider", -1, kMetaData, "", list({entry("@CODE", Variant(""), 1, 1)}),
                 Variant(Variant::Array{Variant("TQueryDataSetX"), Variant("p_item;1")}));
  ASSERT_TRUE(r.ok) << r.description;
  // Without the marker, @CODE arrives empty instead of as one space.
  EXPECT_EQ(packetRows(r.values[0]), std::vector<std::string>{"[]|[]"});

  // With command text the marker runs ExecSQL and ignores element 1.
  r = getRecords("DataSetProvider", -1, kMetaData, "select code from items where id = 2", Variant(),
                 marker("p_nothing;1"));
  ASSERT_TRUE(r.ok) << r.description;
  EXPECT_EQ(packetRows(r.values[0]), std::vector<std::string>{"B2"});
  after = packet::readParamArray(r.values[2]);
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[1].name, "@szSQL");

  // Page after page of the same procedure.
  r = getRecords("DataSetProvider", 2, kMetaData, "", Variant(), marker("p_item;1"));
  ASSERT_TRUE(r.ok) << r.description;
  EXPECT_EQ(packetRows(r.values[0]).size(), 2u);
  r = getRecords("DataSetProvider", 2, 0, "", r.values[2], marker("p_item;1"));
  ASSERT_TRUE(r.ok) << r.description;
  EXPECT_EQ(r.values[1], Variant(int32_t{1}));
}

TEST_F(ProviderWireTest, MarkerParamsRowRequestAndExecute) {
  // With the marker, the provider name "any" is accepted, and AS_GetParams lists the procedure's
  // parameters without running it. The calls table stays empty here and has one row only after
  // AS_Execute.
  rpc::CallResult r = call("AS_GetParams", {Variant("any"), marker("p_find;1")});
  ASSERT_TRUE(r.ok) << r.description;
  std::vector<std::string> names;
  for (const packet::ParamEntry& e : packet::readParamArray(r.values[0])) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"@RETURN_VALUE", "@CODE", "@WCODE"}));
  EXPECT_EQ(rowsOf("select count(*) from calls"), std::vector<std::string>{"0"}) << "not run";

  // A one-field key data set with id 3 is written as a packet and sent as the row to fetch.
  // RequestType 1 returns that item's row, whose third field is empty.
  db::MemoryDataSet key({db::FieldDef{"id", db::FieldType::ftInteger}});
  key.append({Variant(int32_t{3})});
  r = call("AS_RowRequest", {Variant("any"), Variant(packet::writeDataSetPacket(key, false)), Variant(int32_t{1}),
                             marker("p_item;1")});
  ASSERT_TRUE(r.ok) << r.description;
  EXPECT_EQ(packetRows(r.values[0]), std::vector<std::string>{"3|C3|"});

  r = call("AS_Execute", {Variant("any"), Variant(""),
                          list({entry("@RETURN_VALUE", Variant::null(), 3, 4), entry("@CODE", Variant("z"), 1, 1),
                                entry("@WCODE", Variant("w"), 24, 1)}),
                          marker("p_find;1")});
  ASSERT_TRUE(r.ok) << r.description;
  // AS_Execute has no return value, so the updated Params are values[1] and the owner data
  // follows.
  std::vector<packet::ParamEntry> after = packet::readParamArray(r.values[1]);  // [nil, Params, OwnerData]
  ASSERT_EQ(after.size(), 3u);
  EXPECT_EQ(after[0].value, Variant(int32_t{3})) << "the return value at entry 0";
  EXPECT_EQ(after[1].value, Variant("z"));
  EXPECT_EQ(rowsOf("select count(*) from calls"), std::vector<std::string>{"1"});

  r = call("AS_Execute", {Variant("any"), Variant(""),
                          list({entry("@RETURN_VALUE", Variant::null(), 3, 4), entry("@id", Variant("abc"), 3, 1)}),
                          marker("p_item;1")});
  EXPECT_FALSE(r.ok);
  // A value that cannot be given to an int parameter fails the call. The procedure-failure message
  // is passed through exactly, "\r\r" included.
  EXPECT_EQ(r.description, "执行存储过程失败。\r\r过程参数 '@id' 的数据类型与传入值的数据类型不一致。");

  // With command text, the marker runs it and skips the procedure. The insert becomes row n = 2 of
  // calls.
  r = call("AS_Execute", {Variant("any"), Variant("insert into calls (what) values ('by ExecSQL')"), Variant(),
                          marker("p_item;1")});
  ASSERT_TRUE(r.ok) << r.description;
  EXPECT_EQ(rowsOf("select what from calls where n = 2"), std::vector<std::string>{"by ExecSQL"});
}

// pv_Test is tied to p_test. Its declared @RETURN_VALUE has direction 4 and @total has type 8 and
// direction 3. A fetch returns the row "x" and leaves @total at 12.5.
TEST_F(ProviderWireTest, TheTestProviderCallsPTest) {
  rpc::CallResult r = call("AS_GetParams", {Variant("pv_Test"), Variant()});
  ASSERT_TRUE(r.ok) << r.description;
  std::vector<packet::ParamEntry> declared = packet::readParamArray(r.values[0]);
  ASSERT_EQ(declared.size(), 2u);
  EXPECT_EQ(declared[0].name, "@RETURN_VALUE");
  EXPECT_EQ(declared[0].direction, 4);
  EXPECT_EQ(declared[1].name, "@total");
  EXPECT_EQ(declared[1].dataType, 8);
  EXPECT_EQ(declared[1].direction, 3);

  r = getRecords("pv_Test", -1, kMetaData, "", Variant(), Variant());
  ASSERT_TRUE(r.ok) << r.description;
  EXPECT_EQ(packetRows(r.values[0]), std::vector<std::string>{"x"});
  std::vector<packet::ParamEntry> after = packet::readParamArray(r.values[2]);
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[1].value.toDouble(), 12.5);
}

// Mode 0 begins a transaction, 1 commits and 2 rolls back. The delete is visible inside the
// transaction, and the rollback brings the three items back.
TEST_F(ProviderWireTest, TransactionControllerBracketsCalls) {
  ASSERT_TRUE(call("TransactionController", {Variant(int32_t{0})}).ok);
  ASSERT_TRUE(call("ExecuteSQL", {Variant("delete from items")}).ok);
  EXPECT_EQ(rowsOf("select count(*) from items"), std::vector<std::string>{"0"});
  ASSERT_TRUE(call("TransactionController", {Variant(int32_t{2})}).ok);
  EXPECT_EQ(rowsOf("select count(*) from items"), std::vector<std::string>{"3"});

  // Modes 3 and -1 succeed with no transaction open. Only a commit with nothing open, or a second
  // begin, is refused.
  for (int32_t mode : {3, -1}) EXPECT_TRUE(call("TransactionController", {Variant(mode)}).ok) << mode;
  rpc::CallResult r = call("TransactionController", {Variant(int32_t{1})});
  EXPECT_FALSE(r.ok) << "commit without a transaction";
  EXPECT_EQ(r.description, "No transaction is active.");
  ASSERT_TRUE(call("TransactionController", {Variant(int32_t{0})}).ok);
  r = call("TransactionController", {Variant(int32_t{0})});
  EXPECT_FALSE(r.ok) << "a second begin";
  ASSERT_TRUE(call("ExecuteSQL", {Variant("update items set note = 'kept' where id = 1")}).ok);
  ASSERT_TRUE(call("TransactionController", {Variant(int32_t{1})}).ok);
  EXPECT_EQ(rowsOf("select note from items where id = 1"), std::vector<std::string>{"kept"});
  // testbinary takes a byte array and the call must succeed.
  EXPECT_TRUE(call("testbinary", {Variant(Variant::Bytes{0, 1, 2})}).ok);
}

// VIP cards: the fixed fields, key-only updates.
class VipCardsTest : public ProviderWireTest {
 protected:
  VipCardsTest() {
    // Creates the VIPCards table in the account set with three cards, V1 to V3, which take CardID
    // 1 to 3.
    home_.run(
        "create table VIPCards (CardID int identity(1,1) not null primary key, CardNo varchar(18) not null,"
        " HandOutDate varchar(10), ValidDate varchar(10), HandOutDept varchar(25), CardTypeID int,"
        " CardState smallint, HolderName varchar(66), HolderID varchar(18), HolderTel varchar(66),"
        " HolderAdd varchar(66), HolderPhoto image, Birthday varchar(10), Holderwork varchar(50),"
        " Comment varchar(255), LastDate varchar(10), LastTotal numeric(24,10), LastRate int,"
        " LastDiscountTotal numeric(24,10), NowTotal numeric(24,10), NowRate int, NowDiscountTotal numeric(24,10),"
        " BtypeID varchar(25), UsedCount int, PeriodTotal numeric(24,10), usevipprice int, password varchar(20),"
        " ConsumeAbility numeric(24,10), SaveMoney numeric(24,10), AllConsume numeric(24,10), AllIntegral int,"
        " DoIntegral int, UndoIntegral int, favourable numeric(24,10), BackTotal numeric(24,10),"
        " UndoTotal numeric(24,10), LJXFJFJE numeric(24,2))\n"
        "insert into VIPCards (CardNo, HolderName, NowTotal, CardState) values ('V1', 'Li', 10.5, 1)\n"
        "insert into VIPCards (CardNo, HolderName, NowTotal, CardState) values ('V2', 'Wang', 20, 1)\n"
        "insert into VIPCards (CardNo, HolderName, NowTotal, CardState) values ('V3', 'Zhao', 30, 1)",
        testing::kAccountSet);
  }

  // Every card with metadata, so the field definitions can seed a delta.
  packet::PacketContents cards() {
    rpc::CallResult r = getRecords("dpVipCards", -1, kMetaData, "", Variant(), Variant());
    EXPECT_TRUE(r.ok) << r.description;
    return packet::readPacket(r.values[0]);
  }
  // A delta of the cards' own fields.
  db::MemoryDataSet delta(const packet::PacketContents& c) { return db::MemoryDataSet(c.data.fieldDefs()); }
  // MaxErrors is passed through unchanged. values[0] is the error packet, null when every change
  // applied, and values[1] is ErrorCount.
  rpc::CallResult apply(const db::MemoryDataSet& d, int32_t maxErrors) {
    return call("AS_ApplyUpdates", {Variant("dpVipCards"), Variant(packet::writeDataSetPacket(d, true)),
                                    Variant(maxErrors), Variant(), Variant()});
  }
  std::vector<std::string> table() { return rowsOf("select CardID, CardNo, HolderName, NowTotal from VIPCards order by CardID"); }
};

// The packet's fields must match vipCardFields() name for name and in order. CardID is the
// read-only autoincrement key.
TEST_F(VipCardsTest, TheFixedFieldsInTheirOrder) {
  packet::PacketContents c = cards();
  const std::vector<db::FieldDef>& fields = c.data.fieldDefs();
  ASSERT_EQ(fields.size(), vipCardFields().size());
  for (size_t i = 0; i < fields.size(); ++i) EXPECT_EQ(fields[i].name, vipCardFields()[i].name) << i;
  EXPECT_EQ(fields[0].type, db::FieldType::ftAutoInc);
  EXPECT_TRUE(fields[0].readOnly);
  EXPECT_NE(fields[0].providerFlags & db::pfInKey, 0u);
  // Field 16 is LastTotal numeric(24,10) in the table's column order, so it must read as ftBCD
  // with scale 10.
  EXPECT_EQ(fields[16].type, db::FieldType::ftBCD);
  EXPECT_EQ(fields[16].scale, 10);
  EXPECT_EQ(c.data.rowCount(), 3u);
}

// A delta that inserts V4, changes V1 and deletes V2 in one call.
TEST_F(VipCardsTest, InsertChangeAndDeleteCards) {
  packet::PacketContents c = cards();
  db::MemoryDataSet d = delta(c);
  size_t no = d.fieldIndex("CardNo"), name = d.fieldIndex("HolderName"), total = d.fieldIndex("NowTotal");
  std::vector<Variant> fresh(d.fieldCount(), Variant::null());
  fresh[no] = Variant("V4");
  // A name with a quote and SQL text must be stored as plain text, and the table must keep its
  // other rows.
  fresh[name] = Variant("Sun'; delete from VIPCards; --");
  fresh[total] = Variant(40.25);
  d.append(fresh, RowState::rsInserted);
  d.append(c.data.rowValues(0), RowState::rsOriginal);  // V1: name to NULL, total changed
  // In the modified row, Variant() leaves a field as it was and Variant::null() sets it to NULL.
  // The result shows V1's name emptied, its total at 11 and the rest unchanged.
  std::vector<Variant> change(d.fieldCount(), Variant());
  change[name] = Variant::null();
  change[total] = Variant(11.0);
  d.append(change, RowState::rsModified);
  d.append(c.data.rowValues(1), RowState::rsDeleted);  // V2
  rpc::CallResult r = apply(d, 0);
  ASSERT_TRUE(r.ok) << r.description;
  EXPECT_EQ(r.values[0], Variant::null());
  EXPECT_EQ(r.values[1], Variant(int32_t{0}));
  // The inserted card takes CardID 4, and a NULL name shows as an empty field between the bars.
  EXPECT_EQ(table(), (std::vector<std::string>{"1|V1||11", "3|V3|Zhao|30", "4|V4|Sun'; delete from VIPCards; --|40.25"}));
}

TEST_F(VipCardsTest, ARowChangedUnderneath) {
  packet::PacketContents c = cards();
  db::MemoryDataSet d = delta(c);
  size_t name = d.fieldIndex("HolderName");
  // V1 changed, V3 deleted underneath (someone else's call), V2 fine.
  ASSERT_TRUE(call("ExecuteSQL", {Variant("delete from VIPCards where CardNo = 'V3'")}).ok);
  // The changes are added in the order V1, V3, V2, each as its original row followed by a row that
  // only sets HolderName.
  for (size_t row : {size_t{0}, size_t{2}, size_t{1}}) {
    d.append(c.data.rowValues(row), RowState::rsOriginal);
    std::vector<Variant> change(d.fieldCount(), Variant());
    change[name] = Variant("new " + std::to_string(row));
    d.append(change, RowState::rsModified);
  }
  // Only the key locates a card: the other values of V1 may differ.
  ASSERT_TRUE(call("ExecuteSQL", {Variant("update VIPCards set NowTotal = 99 where CardNo = 'V1'")}).ok);

  rpc::CallResult r = apply(d, 0);
  ASSERT_TRUE(r.ok) << r.description;
  // Only V3, which was deleted underneath, fails. V1 is still found although its NowTotal was
  // changed to 99, because only the key locates a card.
  EXPECT_EQ(r.values[1], Variant(int32_t{1}));
  std::vector<std::string> errors = packetRows(r.values[0]);
  ASSERT_EQ(errors.size(), 2u);
  // The error packet holds two rows for the one failed change. The first row's leading fields are
  // compared up to V3's card number.
  EXPECT_EQ(errors[0].substr(0, errors[0].find("|V3|")), "3|1|Record not found or changed by another user|Update|0|0|3");
  // With MaxErrors 0, the first error discards the whole delta, so V1 and V2 keep their values.
  EXPECT_EQ(table(), (std::vector<std::string>{"1|V1|Li|99", "2|V2|Wang|20"})) << "MaxErrors 0 applies nothing";

  // With -1, there is no error limit: V1 and V2 take their new names and V3 is still the one
  // error.
  r = apply(d, -1);
  ASSERT_TRUE(r.ok) << r.description;
  EXPECT_EQ(r.values[1], Variant(int32_t{1}));
  EXPECT_EQ(table(), (std::vector<std::string>{"1|V1|new 0|99", "2|V2|new 1|20"})) << "-1 keeps the rows that applied";
}

}  // namespace
}  // namespace quill
