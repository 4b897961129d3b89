// What the listener does with clients at its limits or outside the
// protocol: packet sizes kept in bounds, a login that never comes, a
// connection too many, malformed input, and the protocol details the
// drivers hide (DONE counts, NBCROW, attention acknowledgements).

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tests/tds/odbc_client.h"
#include "tests/tds/raw_client.h"
#include "tests/tds/tds_server.h"

namespace quill::testing {
namespace {

using tds::kTokenDone;

TEST(TdsLimits, PacketSizeIsNegotiatedWithinBoundsAndUsed) {
  TdsServer server;
  struct Case {
    uint32_t asked;
    uint32_t given;
  } cases[] = {{0, 4096}, {100, 512}, {8192, 8192}, {60000, 32767}};
  for (const Case& c : cases) {
    RawTdsClient client(server.port());
    auto tokens = client.login("sa", server.password(), "master", c.asked);
    const RawToken* size = findToken(tokens, tds::kTokenEnvChange, tds::kEnvPacketSize);
    ASSERT_TRUE(size) << c.asked;
    EXPECT_EQ(size->newValue, std::to_string(c.given));
    // A large result comes in packets of exactly that size.
    client.setPacketSize(c.given);
    auto rows = client.batch("select replicate('x', 8000) as a union all select replicate('y', 8000) union all "
                             "select replicate('z', 8000) union all select replicate('w', 8000) union all "
                             "select replicate('v', 8000)");
    ASSERT_FALSE(client.lastPacketSizes().empty());
    for (size_t i = 0; i + 1 < client.lastPacketSizes().size(); ++i) EXPECT_EQ(client.lastPacketSizes()[i], c.given);
    EXPECT_LE(client.lastPacketSizes().back(), c.given);
  }
}

TEST(TdsLimits, ALoginThatNeverComesIsDroppedAfterTheTimeout) {
  tds::ListenerOptions o;
  o.settings.loginTimeoutMilliseconds = 300;
  TdsServer server({}, o);
  RawTdsClient silent(server.port());
  auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(silent.closedByPeer(std::chrono::seconds(5)));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
  // Half a PRELOGIN is no better.
  RawTdsClient slow(server.port());
  slow.send(std::string("\x12\x01\x00\x30", 4));
  EXPECT_TRUE(slow.closedByPeer(std::chrono::seconds(5)));
}

TEST(TdsLimits, ConnectionsPastTheCapAreClosedAndTheOthersServed) {
  tds::ListenerOptions o;
  o.maxConnections = 2;
  TdsServer server({}, o);
  auto first = OdbcConnection::open(server.port(), "sa", server.password(), "master");
  auto second = OdbcConnection::open(server.port(), "sa", server.password(), "master");
  ASSERT_TRUE(first && second);
  RawTdsClient third(server.port());
  EXPECT_TRUE(third.closedByPeer(std::chrono::seconds(5)));
  OdbcStatement s(*first);
  EXPECT_TRUE(SQL_SUCCEEDED(s.execDirect("select 1"))) << describe(s.diags());
  second.reset();
  for (int i = 0; i < 100 && server.openConnections() > 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  auto again = OdbcConnection::open(server.port(), "sa", server.password(), "master");
  EXPECT_TRUE(again);
}

TEST(TdsLimits, PeersTheHostRefusesAreClosedAtOnce) {
  tds::ListenerOptions o;
  std::atomic<int> asked{0};
  o.allowPeer = [&asked](const sockaddr& peer) {
    ++asked;
    return peer.sa_family == AF_INET && asked > 1;  // the first peer is refused
  };
  TdsServer server({}, o);
  RawTdsClient refused(server.port());
  EXPECT_TRUE(refused.closedByPeer(std::chrono::seconds(5)));
  RawTdsClient allowed(server.port());
  EXPECT_TRUE(findToken(allowed.login("sa", server.password(), "master"), tds::kTokenLoginAck));
  EXPECT_EQ(asked, 2);
}

TEST(TdsLimits, AClientThatGoesAwayStopsItsRunningBatch) {
  TdsServer server;
  {
    RawTdsClient client(server.port());
    client.login("sa", server.password(), "master");
    client.sendMessage(tds::kPacketSqlBatch, RawTdsClient::batchPayload("waitfor delay '00:01:00'"));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }  // the socket closes
  auto started = std::chrono::steady_clock::now();
  while (server.openConnections() > 0 && std::chrono::steady_clock::now() - started < std::chrono::seconds(10))
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(server.openConnections(), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
}

// Bytes a client sends after logging in, none of which a client may send.
struct Malformed {
  const char* what;
  std::string bytes;
};

std::string packet(uint8_t type, const std::string& payload, uint8_t status = tds::kStatusEndOfMessage) {
  std::string p(tds::kHeaderSize, '\0');
  tds::putPacketHeader(p.data(), type, status, static_cast<uint16_t>(payload.size() + tds::kHeaderSize), 0, 1);
  return p + payload;
}

std::vector<Malformed> malformedInputs() {
  std::string rpcTruncated;
  tds::putU32(rpcTruncated, 4);  // ALL_HEADERS without headers
  tds::putU16(rpcTruncated, 0xFFFF);
  tds::putU16(rpcTruncated, tds::kProcExecuteSql);
  tds::putU16(rpcTruncated, 0);
  tds::putU8(rpcTruncated, 0);   // name
  tds::putU8(rpcTruncated, 0);   // status
  tds::putU8(rpcTruncated, tds::kTypeNVarChar);
  tds::putU16(rpcTruncated, 8000);  // and then the message ends
  std::string hugeHeaders;
  tds::putU32(hugeHeaders, 0x7FFFFFFF);
  std::string badParamLength = rpcTruncated;
  badParamLength += std::string("\x09\x04\xD0\x00\x00", 5);
  tds::putU16(badParamLength, 9000);  // longer than the type says
  return {
      {"a header shorter than a header", std::string("\x01\x01\x00\x04\x00\x00\x01\x00", 8)},
      {"a packet type no client sends", packet(0x42, "xy")},
      {"a SQL batch of an odd length", packet(tds::kPacketSqlBatch, RawTdsClient::batchPayload("select 1") + "z")},
      {"ALL_HEADERS longer than the message", packet(tds::kPacketSqlBatch, hugeHeaders)},
      {"an RPC that ends inside a parameter", packet(tds::kPacketRpc, rpcTruncated)},
      {"a parameter longer than its type", packet(tds::kPacketRpc, badParamLength)},
      {"a message whose type changes midway",
       packet(tds::kPacketSqlBatch, "ab", 0) + packet(tds::kPacketRpc, "cd")},
  };
}

TEST(TdsLimits, MalformedInputClosesThatConnectionOnly) {
  TdsServer server;
  auto bystander = OdbcConnection::open(server.port(), "sa", server.password(), "master");
  ASSERT_TRUE(bystander);
  for (const Malformed& m : malformedInputs()) {
    SCOPED_TRACE(m.what);
    RawTdsClient client(server.port());
    auto login = client.login("sa", server.password(), "master");
    ASSERT_TRUE(findToken(login, tds::kTokenLoginAck));
    client.send(m.bytes);
    EXPECT_TRUE(client.closedByPeer(std::chrono::seconds(5)));
    OdbcStatement s(*bystander);
    EXPECT_TRUE(SQL_SUCCEEDED(s.execDirect("select 1"))) << describe(s.diags());
  }
  // Before the login as well: a LOGIN7 whose fields point outside it.
  RawTdsClient client(server.port());
  std::string record = RawTdsClient::login7("sa", "x", "master", 4096, tds::kTds74);
  record[40] = '\xF0';  // the user name's offset
  record[41] = '\x7F';
  client.sendMessage(tds::kPacketLogin7, record);
  EXPECT_TRUE(client.closedByPeer(std::chrono::seconds(5)));
}

TEST(TdsProtocol, DoneTokensCarryTheCountsAndTheErrorFlag) {
  TdsServer server;
  RawTdsClient client(server.port());
  client.login("sa", server.password(), "master");
  auto tokens = client.batch("create table t (n int) insert t values (1) insert t select n from t "
                             "select n from t select n from nosuch");
  std::vector<const RawToken*> dones;
  for (const auto& t : tokens)
    if (t.type == kTokenDone) dones.push_back(&t);
  ASSERT_GE(dones.size(), 4u);
  const RawToken& last = *dones.back();
  EXPECT_EQ(last.status & tds::kDoneMore, 0);
  EXPECT_NE(last.status & tds::kDoneError, 0);
  for (size_t i = 0; i + 1 < dones.size(); ++i) EXPECT_NE(dones[i]->status & tds::kDoneMore, 0);
  // The counts of the two inserts and of the select, in that order.
  std::vector<uint64_t> counts;
  for (const RawToken* d : dones)
    if (d->status & tds::kDoneCount) counts.push_back(d->rows);
  EXPECT_EQ(counts, (std::vector<uint64_t>{1, 1, 2}));
  const RawToken* error = findToken(tokens, tds::kTokenError);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->number, 208);
  EXPECT_EQ(error->line, 1);
}

TEST(TdsProtocol, SparseNullsTravelAsNbcRows) {
  TdsServer server;
  RawTdsClient client(server.port());
  client.login("sa", server.password(), "master");
  auto tokens = client.batch("select cast(null as nvarchar(10)) a, cast(null as varchar(10)) b, cast(null as int) c, "
                             "cast(null as money) d, cast(null as varbinary(max)) e, 7 f");
  const RawToken* row = findToken(tokens, tds::kTokenNbcRow);
  ASSERT_TRUE(row);
  ASSERT_EQ(row->values.size(), 6u);
  for (size_t i = 0; i < 5; ++i) EXPECT_TRUE(row->values[i].isNull());
  EXPECT_EQ(row->values[5], tsql::Value::integer(7));
  // A row without NULLs is a plain ROW.
  tokens = client.batch("select 1 a, 2 b");
  EXPECT_TRUE(findToken(tokens, tds::kTokenRow));
  EXPECT_FALSE(findToken(tokens, tds::kTokenNbcRow));
  // TDS 7.2 has no NBCROW.
  RawTdsClient old(server.port());
  old.login("sa", server.password(), "master", 4096, tds::kTds72);
  tokens = old.batch("select cast(null as nvarchar(10)) a, cast(null as varchar(10)) b, cast(null as int) c");
  EXPECT_TRUE(findToken(tokens, tds::kTokenRow));
  EXPECT_FALSE(findToken(tokens, tds::kTokenNbcRow));
}

TEST(TdsProtocol, ParameterNamesOfASystemProcedureCallAreNamesOnly) {
  TdsServer server;
  RawTdsClient client(server.port());
  client.login("sa", server.password(), "master");
  std::string rpc;
  tds::putU32(rpc, 4);
  tds::putUsVarChar(rpc, "sp_who");
  tds::putU16(rpc, 0);
  tds::putBVarChar(rpc, "@loginame = null select 'injected' as x --");
  tds::putU8(rpc, 0);
  tds::NarrowText narrow(936);
  tds::WireType w = tds::wireTypeOf(tsql::TypeInfo::nvarchar(10), tds::kTds74);
  tds::putTypeInfo(rpc, w, tds::collationFor(936));
  tds::putValue(rpc, w, tsql::Value::text("sa"), narrow);
  client.sendMessage(tds::kPacketRpc, rpc);
  auto tokens = client.response();
  const RawToken* error = findToken(tokens, tds::kTokenError);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->number, 8145);
  EXPECT_FALSE(findToken(tokens, tds::kTokenColMetadata));
}

TEST(TdsProtocol, EachStatementOfAnRpcCallEndsWithItsDoneInProcAndTheCallWithDoneProc) {
  TdsServer server;
  RawTdsClient client(server.port());
  client.login("sa", server.password(), "master");
  std::string rpc;
  tds::putU32(rpc, 4);
  tds::putUsVarChar(rpc, "sp_executesql");
  tds::putU16(rpc, 0);
  tds::putBVarChar(rpc, "");
  tds::putU8(rpc, 0);
  tds::NarrowText narrow(936);
  tds::WireType w = tds::wireTypeOf(tsql::TypeInfo::nvarchar(100), tds::kTds74);
  tds::putTypeInfo(rpc, w, tds::collationFor(936));
  tds::putValue(rpc, w, tsql::Value::text("select 1 as a union all select 2 select 3 as b"), narrow);
  client.sendMessage(tds::kPacketRpc, rpc);
  std::string dones;
  for (const RawToken& t : client.response()) {
    if (t.type == tds::kTokenDoneInProc || t.type == tds::kTokenDoneProc || t.type == tds::kTokenDone)
      dones += (t.type == tds::kTokenDoneProc ? "DONEPROC " : t.type == tds::kTokenDoneInProc ? "DONEINPROC " : "DONE ") +
               std::to_string(t.status) + " " + std::to_string(t.rows) + "\n";
  }
  // DONE_MORE 0x1 | DONE_COUNT 0x10 with each statement's rows; the call's
  // own DONEPROC is final and counts nothing.
  EXPECT_EQ(dones, "DONEINPROC 17 2\nDONEINPROC 17 1\nDONEPROC 0 0\n");
}

TEST(TdsProtocol, AClientMayChangeItsPasswordAsItLogsIn) {
  TdsServer server;
  RawTdsClient changing(server.port());
  auto tokens = changing.login("sa", server.password(), "master", 4096, tds::kTds74, "新的 Pass-2");
  EXPECT_TRUE(findToken(tokens, tds::kTokenLoginAck));
  RawTdsClient old(server.port());
  tokens = old.login("sa", server.password(), "master");
  EXPECT_FALSE(findToken(tokens, tds::kTokenLoginAck));
  const RawToken* refused = findToken(tokens, tds::kTokenError);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->number, 18456);
  RawTdsClient fresh(server.port());
  EXPECT_TRUE(findToken(fresh.login("sa", "新的 Pass-2", "master"), tds::kTokenLoginAck));
  // A wrong old password changes nothing.
  RawTdsClient wrong(server.port());
  EXPECT_FALSE(findToken(wrong.login("sa", "not it", "master", 4096, tds::kTds74, "hijacked"), tds::kTokenLoginAck));
  RawTdsClient still(server.port());
  EXPECT_TRUE(findToken(still.login("sa", "新的 Pass-2", "master"), tds::kTokenLoginAck));
}

TEST(TdsProtocol, AnAttentionWhileIdleIsAcknowledgedByItself) {
  TdsServer server;
  RawTdsClient client(server.port());
  client.login("sa", server.password(), "master");
  client.send(packet(tds::kPacketAttention, ""));
  auto tokens = client.response();
  ASSERT_EQ(tokens.size(), 1u);
  EXPECT_EQ(tokens[0].type, kTokenDone);
  EXPECT_NE(tokens[0].status & tds::kDoneAttention, 0);
  // The connection is as before.
  tokens = client.batch("select 5");
  const RawToken* row = findToken(tokens, tds::kTokenRow);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->values[0], tsql::Value::integer(5));
}

TEST(TdsProtocol, AResetConnectionRequestRollsBackAndReturnsToTheLoginDatabase) {
  TdsServer server({"shop"});
  RawTdsClient client(server.port());
  client.login("sa", server.password(), "shop");
  client.batch("create table kept (n int) begin transaction insert kept values (1) use master");
  client.sendMessage(tds::kPacketSqlBatch, RawTdsClient::batchPayload("select db_name(), @@trancount"), 4096,
                     tds::kStatusResetConnection);
  auto tokens = client.response();
  EXPECT_TRUE(findToken(tokens, tds::kTokenEnvChange, tds::kEnvResetConnection));
  const RawToken* row = findToken(tokens, tds::kTokenRow);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->values[0], tsql::Value::text("shop"));
  EXPECT_EQ(row->values[1], tsql::Value::integer(0));
  tokens = client.batch("select count(*) from kept");
  row = findToken(tokens, tds::kTokenRow);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->values[0], tsql::Value::integer(0));
}

// What a session set up before a reset, and what the next user sees of it.
TEST(TdsProtocol, AResetLeavesTheNextUserNothingOfThePreviousOne) {
  auto lastValue = [](const std::vector<RawToken>& tokens) {
    const RawToken* row = nullptr;
    for (const RawToken& t : tokens)
      if (t.type == tds::kTokenRow || t.type == tds::kTokenNbcRow) row = &t;
    return row ? std::optional<tsql::Value>(row->values.at(0)) : std::nullopt;
  };
  auto errorNumber = [](const std::vector<RawToken>& tokens) {
    const RawToken* e = findToken(tokens, tds::kTokenError);
    return e ? e->number : 0;
  };
  struct Case {
    const char* name;
    const char* setup;
    const char* probe;
    int error;                          // the probe's error as a fresh session gets it
    std::optional<tsql::Value> value;  // the probe's last row
  };
  const Case cases[] = {
      {"XACT_ABORT", "set xact_abort on", "begin tran select 1/0 select @@trancount", 8134, tsql::Value::integer(1)},
      {"ROWCOUNT", "set rowcount 1", "select 7 union all select 8", 0, tsql::Value::integer(8)},
      {"#table", "create table #left (n int) insert #left values (1)", "select count(*) from #left", 208,
       std::nullopt},
      {"GLOBAL cursor", "declare left_over cursor global for select 1 open left_over", "fetch next from left_over",
       16916, std::nullopt},
      {"@@IDENTITY", "create table #id (n int identity, v int) insert #id (v) values (1)", "select @@identity", 0,
       tsql::Value()},
  };
  TdsServer server({"shop"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawTdsClient client(server.port());
    client.login("sa", server.password(), "shop");
    ASSERT_EQ(errorNumber(client.batch(c.setup)), 0);
    client.sendMessage(tds::kPacketSqlBatch, RawTdsClient::batchPayload(c.probe), 4096, tds::kStatusResetConnection);
    auto tokens = client.response();
    EXPECT_TRUE(findToken(tokens, tds::kTokenEnvChange, tds::kEnvResetConnection));
    EXPECT_EQ(errorNumber(tokens), c.error);
    EXPECT_EQ(lastValue(tokens), c.value);
  }
  // NOCOUNT: a fresh session reports the count of a statement.
  RawTdsClient client(server.port());
  client.login("sa", server.password(), "shop");
  client.batch("set nocount on");
  client.sendMessage(tds::kPacketSqlBatch, RawTdsClient::batchPayload("select 1"), 4096, tds::kStatusResetConnection);
  const RawToken* done = findToken(client.response(), tds::kTokenDone);
  ASSERT_TRUE(done);
  EXPECT_NE(done->status & tds::kDoneCount, 0);
}

TEST(TdsProtocol, AResetThatKeepsTheTransactionKeepsItAndItsWrites) {
  TdsServer server({"shop"});
  RawTdsClient client(server.port());
  client.login("sa", server.password(), "shop");
  client.batch("create table kept (n int) set nocount on begin transaction insert kept values (1)");
  client.sendMessage(tds::kPacketSqlBatch, RawTdsClient::batchPayload("select @@trancount, count(*) from kept"), 4096,
                     tds::kStatusResetKeepTransaction);
  auto tokens = client.response();
  EXPECT_TRUE(findToken(tokens, tds::kTokenEnvChange, tds::kEnvResetConnection));
  const RawToken* row = findToken(tokens, tds::kTokenRow);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->values[0], tsql::Value::integer(1));
  EXPECT_EQ(row->values[1], tsql::Value::integer(1));
  // NOCOUNT went with the reset: the commit's count is reported again.
  tokens = client.batch("commit update kept set n = 2");
  const RawToken* done = findToken(tokens, tds::kTokenDone);
  ASSERT_TRUE(done);
  EXPECT_NE(done->status & tds::kDoneCount, 0);
  EXPECT_EQ(done->rows, 1u);
}

}  // namespace
}  // namespace quill::testing
