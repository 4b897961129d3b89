// What the server reads from clients: PRELOGIN, LOGIN7, RPC calls with
// typed parameters, transaction requests, parameter declarations, SSRP
// questions; and values that go out and come back in each wire type.

#include <gtest/gtest.h>

#include <chrono>

#include "tds/bytes.h"
#include "tds/login_messages.h"
#include "tds/param_declarations.h"
#include "tds/requests.h"
#include "tds/ssrp.h"
#include "tds/type_map.h"
#include "tests/tds/raw_client.h"
#include "tsql/error.h"

namespace quill::tds {
namespace {

using tsql::SqlType;
using tsql::TypeInfo;
using tsql::Value;

TEST(Prelogin, ReadsEncryptionInstanceAndMars) {
  std::string p;
  auto entry = [&p](uint8_t option, uint16_t offset, uint16_t length) {
    putU8(p, option);
    putU16be(p, offset);
    putU16be(p, length);
  };
  entry(kPreloginVersion, 26, 6);
  entry(kPreloginEncryption, 32, 1);
  entry(kPreloginInstance, 33, 12);
  entry(kPreloginThreadId, 45, 4);
  entry(kPreloginMars, 49, 1);
  putU8(p, kPreloginTerminator);
  p += std::string(6, '\0') + std::string(1, kEncryptOn) + std::string("MSSQLServer\0", 12) + std::string(4, '\1') + "\1";
  Prelogin parsed = parsePrelogin(p);
  EXPECT_TRUE(parsed.hasEncryption);
  EXPECT_EQ(parsed.encryption, kEncryptOn);
  EXPECT_EQ(parsed.instance, "MSSQLServer");
  EXPECT_TRUE(parsed.mars);
  // An option that points past the message, and a table without its end.
  std::string bad = p;
  bad[6] = '\x7F';
  EXPECT_THROW(parsePrelogin(bad), ProtocolError);
  EXPECT_THROW(parsePrelogin(p.substr(0, 10)), ProtocolError);
}

TEST(Prelogin, TheAnswerCarriesTheChosenEncryption) {
  for (uint8_t e : {kEncryptOff, kEncryptOn, kEncryptNotSupported}) {
    Prelogin back = parsePrelogin(buildPreloginResponse(e, true));
    EXPECT_EQ(back.encryption, e);
  }
}

TEST(Login7, ReadsTheRecordAndDecodesThePassword) {
  std::string record = testing::RawTdsClient::login7("clerk", "密码 p@ss", "shop", 8192, kTds74);
  Login7 login;
  parseLogin7(record, login);
  EXPECT_EQ(login.userName, "clerk");
  EXPECT_EQ(login.password, "密码 p@ss");
  EXPECT_EQ(login.database, "shop");
  EXPECT_EQ(login.packetSize, 8192u);
  EXPECT_EQ(login.tdsVersion, kTds74);
  EXPECT_EQ(login.hostName, "testhost");
  EXPECT_FALSE(login.integratedSecurity);
  EXPECT_TRUE(login.newPassword.empty());
  Login7 changing;
  parseLogin7(testing::RawTdsClient::login7("clerk", "old", "", 0, kTds74, "新 new"), changing);
  EXPECT_EQ(changing.password, "old");
  EXPECT_EQ(changing.newPassword, "新 new");
  // Integrated security is a flag of its own.
  std::string sspi = record;
  sspi[25] = static_cast<char>(sspi[25] | 0x80);
  Login7 windows;
  parseLogin7(sspi, windows);
  EXPECT_TRUE(windows.integratedSecurity);
  // A record cut short or claiming more than was sent.
  Login7 ignored;
  EXPECT_THROW(parseLogin7(record.substr(0, 60), ignored), ProtocolError);
  std::string longer = record;
  longer[0] = static_cast<char>(longer[0] + 10);
  EXPECT_THROW(parseLogin7(longer, ignored), ProtocolError);
}

// A parameter as a client puts it into an RPC request.
void putParam(std::string& out, const std::string& name, uint8_t status, const WireType& w, const Value& v) {
  putBVarChar(out, name);
  putU8(out, status);
  NarrowText narrow(936);
  putTypeInfo(out, w, collationFor(936));
  putValue(out, w, v, narrow);
}

TEST(Rpc, ReadsCallsByNumberAndNameWithTheirParameters) {
  std::string p;
  putU32(p, 4);  // ALL_HEADERS, empty
  putU16(p, 0xFFFF);
  putU16(p, kProcExecuteSql);
  putU16(p, 0);
  putParam(p, "", 0, wireTypeOf(TypeInfo::nvarchar(100), kTds74), Value::text("select @a"));
  putParam(p, "", 0, wireTypeOf(TypeInfo::nvarchar(100), kTds74), Value::text("@a int, @b money output"));
  putParam(p, "@a", 0, wireTypeOf(TypeInfo::of(SqlType::Int), kTds74), Value::integer(-5));
  putParam(p, "@b", kParamByRef, wireTypeOf(TypeInfo::of(SqlType::Money), kTds74), Value());
  putU8(p, 0xFF);  // the next call
  putUsVarChar(p, "dbo.p_stock");
  putU16(p, 0);
  putParam(p, "@code", kParamDefault, wireTypeOf(TypeInfo::varchar(10), kTds74), Value());
  NarrowText narrow(936);
  std::vector<RpcCall> calls = parseRpc(p, kTds74, narrow);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].procedureId, kProcExecuteSql);
  ASSERT_EQ(calls[0].params.size(), 4u);
  EXPECT_EQ(calls[0].params[0].value, Value::text("select @a"));
  EXPECT_EQ(calls[0].params[2].name, "@a");
  EXPECT_EQ(calls[0].params[2].value, Value::integer(-5));
  EXPECT_EQ(calls[0].params[2].type, TypeInfo::of(SqlType::Int));
  EXPECT_TRUE(calls[0].params[3].byRef);
  EXPECT_TRUE(calls[0].params[3].value.isNull());
  EXPECT_EQ(calls[0].params[3].type, TypeInfo::of(SqlType::Money));
  EXPECT_EQ(calls[1].procedure, "dbo.p_stock");
  ASSERT_EQ(calls[1].params.size(), 1u);
  EXPECT_TRUE(calls[1].params[0].useDefault);
  // Cut inside the first call's last parameter, the request is malformed.
  EXPECT_THROW(parseRpc(p.substr(0, p.find(std::string(1, '\xFF'), 40) - 2), kTds74, narrow), ProtocolError);
}

TEST(Rpc, TypesTheEngineLacksAreAnErrorNotAFault) {
  std::string p;
  putU32(p, 4);
  putU16(p, 0xFFFF);
  putU16(p, kProcExecuteSql);
  putU16(p, 0);
  putBVarChar(p, "@x");
  putU8(p, 0);
  putU8(p, kTypeXml);
  NarrowText narrow(936);
  try {
    parseRpc(p, kTds74, narrow);
    ADD_FAILURE() << "no error";
  } catch (const tsql::SqlException& e) {
    EXPECT_EQ(e.error().number, 8016);
  }
}

TEST(TransactionRequest, ReadsEachKind) {
  struct Case {
    std::string body;
    uint16_t type;
    std::string name;
    bool beginNew;
  };
  auto body = [](uint16_t type, std::initializer_list<std::string> parts) {
    std::string b;
    putU32(b, 4);
    putU16(b, type);
    for (const std::string& s : parts) b += s;
    return b;
  };
  auto name = [](const std::string& n) {
    std::string b;
    putBVarChar(b, n);
    return b;
  };
  Case cases[] = {
      {body(kTmBegin, {std::string(1, '\0'), name("t1")}), kTmBegin, "t1", false},
      {body(kTmCommit, {name(""), std::string(1, '\1'), std::string(1, '\0'), name("")}), kTmCommit, "", true},
      {body(kTmRollback, {name("sp"), std::string(1, '\0')}), kTmRollback, "sp", false},
      {body(kTmSave, {name("sp")}), kTmSave, "sp", false},
  };
  for (const Case& c : cases) {
    TransactionManagerRequest r = parseTransactionRequest(c.body, kTds74);
    EXPECT_EQ(r.type, c.type);
    EXPECT_EQ(r.name, c.name);
    EXPECT_EQ(r.beginNew, c.beginNew);
  }
  EXPECT_THROW(parseTransactionRequest(body(kTmSave, {}), kTds74), ProtocolError);
}

TEST(ParamDeclarations, ReadsNamesTypesAndOutput) {
  auto params = parseParamDeclarations(" @P1 int , @P2 nvarchar(10) OUTPUT,@P3 decimal(18, 4) out, @P4 varchar(max),"
                                       "@P5 datetime2(7), @P6 [money]");
  ASSERT_EQ(params.size(), 6u);
  EXPECT_EQ(params[0].name, "@P1");
  EXPECT_EQ(params[0].type, TypeInfo::of(SqlType::Int));
  EXPECT_TRUE(params[1].output);
  EXPECT_EQ(params[1].type, TypeInfo::nvarchar(10));
  EXPECT_EQ(params[2].type, TypeInfo::decimal(18, 4));
  EXPECT_TRUE(params[2].output);
  EXPECT_EQ(params[3].type.size, tsql::kMaxSize);
  EXPECT_EQ(params[4].type, *tsql::typeFromName("datetime2", 7));
  EXPECT_EQ(params[5].type, TypeInfo::of(SqlType::Money));
  EXPECT_TRUE(parseParamDeclarations("").empty());
  struct Bad {
    const char* text;
    int number;
  } bad[] = {{"@a nosuchtype", 2715}, {"a int", 102}, {"@a int,", 102}, {"@a decimal(18", 102}, {"@a int sideways", 102}};
  for (const Bad& b : bad) {
    try {
      parseParamDeclarations(b.text);
      ADD_FAILURE() << b.text;
    } catch (const tsql::SqlException& e) {
      EXPECT_EQ(e.error().number, b.number) << b.text;
    }
  }
}

TEST(TypeMap, ValuesComeBackAsTheyWentOut) {
  NarrowText narrow(936);
  struct Case {
    TypeInfo type;
    Value value;
  } cases[] = {
      {TypeInfo::of(SqlType::Bit), Value::integer(1)},
      {TypeInfo::of(SqlType::TinyInt), Value::integer(255)},
      {TypeInfo::of(SqlType::SmallInt), Value::integer(-32768)},
      {TypeInfo::of(SqlType::Int), Value::integer(-2147483647 - 1)},
      {TypeInfo::of(SqlType::BigInt), Value::integer(INT64_MIN + 1)},
      {TypeInfo::decimal(18, 4), Value::decimal(-999999999999999999, 4)},
      {TypeInfo::decimal(5, 2), Value::decimal(12345, 2)},
      {TypeInfo::of(SqlType::Money), Value::decimal(INT64_MAX, 4)},
      {TypeInfo::of(SqlType::SmallMoney), Value::decimal(-2147483647, 4)},
      {TypeInfo::of(SqlType::Float), Value::floating(-1.0 / 3)},
      {TypeInfo::of(SqlType::Real), Value::floating(0.5)},
      {TypeInfo::of(SqlType::DateTime), Value::dateTime(45351.5 + 1.0 / 86400)},
      {TypeInfo::of(SqlType::DateTime), Value::dateTime(-53690.0)},  // 1753-01-01
      {TypeInfo::of(SqlType::SmallDateTime), Value::dateTime(2.0 + 12.0 / 24)},
      {TypeInfo::varchar(20), Value::text("鞋服 abc")},
      {{SqlType::VarChar, tsql::kMaxSize, 0, 0}, Value::text(std::string(10000, 'q') + "尾")},
      {TypeInfo::nvarchar(20), Value::text("𠀀 surrogate")},
      {{SqlType::NVarChar, tsql::kMaxSize, 0, 0}, Value::text("")},
      {{SqlType::VarBinary, 10, 0, 0}, Value::binary(std::string("\0\xff\x10", 3))},
      {{SqlType::VarBinary, tsql::kMaxSize, 0, 0}, Value::binary(std::string(70000, '\x5a'))},
      {TypeInfo::of(SqlType::UniqueIdentifier), Value::guid("6F9619FF-8B86-D011-B42D-00C04FC964FF")},
      {TypeInfo::of(SqlType::Date), Value::temporal(SqlType::Date, 0, 0)},  // 0001-01-01
      {*tsql::typeFromName("time", 7), Value::temporal(SqlType::Time, 863999999999, 7)},
      {*tsql::typeFromName("datetime2", 3), Value::temporal(SqlType::DateTime2, 638448651101230000, 3)},
      {*tsql::typeFromName("datetime2", 7), Value::temporal(SqlType::DateTime2, 3155378975999999999, 7)},  // the last tick
      {*tsql::typeFromName("datetimeoffset", 7), Value::temporal(SqlType::DateTimeOffset, 638448651101234567, 7, -330)},
      {*tsql::typeFromName("datetimeoffset", 2), Value()},
      {TypeInfo::of(SqlType::Int), Value()},
      {TypeInfo::nvarchar(5), Value()},
      {{SqlType::VarBinary, tsql::kMaxSize, 0, 0}, Value()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type.name() + " " + c.value.toDisplay().substr(0, 30));
    WireType w = wireTypeOf(c.type, kTds74);
    std::string bytes;
    putTypeInfo(bytes, w, collationFor(936));
    putValue(bytes, w, c.value, narrow);
    ByteReader in(bytes);
    Collation collation{};
    WireType back = readTypeInfo(in, collation);
    TypeInfo type;
    Value value;
    readValue(in, back, collation, narrow, type, value);
    EXPECT_TRUE(in.atEnd());
    EXPECT_EQ(value, c.value);
    EXPECT_EQ(type.type, c.type.type);
  }
}

TEST(TypeMap, DatetimesKeepTheirTicks) {
  struct Case {
    int32_t days;
    uint32_t ticks;
  } cases[] = {{0, 0}, {-53690, 0}, {45350, 25919999}, {2958463, 25919999}, {-1, 1}, {-2, 12960000}};
  for (const Case& c : cases) {
    int32_t days;
    uint32_t ticks;
    oleToTdsDateTime(tdsDateTimeToOle(c.days, c.ticks), days, ticks);
    EXPECT_EQ(days, c.days);
    EXPECT_EQ(ticks, c.ticks);
  }
}

// date, time, datetime2 and datetimeoffset in MS-TDS's form: the time in
// 10^-n second units (3, 4 or 5 bytes), days since 0001-01-01 (3 bytes), a
// datetimeoffset in UTC with its offset in minutes; before TDS 7.3 as text.
TEST(TypeMap, TheNewDateTypesGoInTheirWireForm) {
  using namespace std::chrono;
  NarrowText narrow(936);
  auto le = [](int64_t v, int n) {
    std::string b;
    for (int i = 0; i < n; ++i) b.push_back(static_cast<char>((static_cast<uint64_t>(v) >> (8 * i)) & 0xFF));
    return b;
  };
  const int64_t days = (sys_days{2024y / March / 5} - sys_days{1y / January / 1}).count();
  const int64_t secondOfDay = 13 * 3600 + 45 * 60 + 10;
  const int64_t tick = 10'000'000, dayTicks = 86'400 * tick;
  auto typed = [](const char* name, int scale) { return *tsql::typeFromName(name, scale); };
  struct Case {
    TypeInfo type;
    Value value;
    std::string typeInfo, bytes;
  } cases[] = {
      {TypeInfo::of(SqlType::Date), Value::temporal(SqlType::Date, days * dayTicks, 0), "\x28", "\x03" + le(days, 3)},
      {typed("time", 7), Value::temporal(SqlType::Time, secondOfDay * tick + 1234567, 7), std::string("\x29\x07"),
       "\x05" + le(secondOfDay * tick + 1234567, 5)},
      {typed("datetime2", 3), Value::temporal(SqlType::DateTime2, days * dayTicks + secondOfDay * tick + 1230000, 3),
       std::string("\x2A\x03"), "\x07" + le(secondOfDay * 1000 + 123, 4) + le(days, 3)},
      {typed("datetimeoffset", 0), Value::temporal(SqlType::DateTimeOffset, days * dayTicks + 8 * 3600 * tick, 0, 480),
       std::string("\x2B\x00", 2), "\x08" + le(0, 3) + le(days, 3) + le(480, 2)},
      {typed("datetimeoffset", 0), Value::temporal(SqlType::DateTimeOffset, days * dayTicks, 0, -330),
       std::string("\x2B\x00", 2), "\x08" + le(330 * 60, 3) + le(days, 3) + le(-330, 2)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type.name() + " " + c.value.toDisplay());
    WireType w = wireTypeOf(c.type, kTds74);
    std::string info, bytes;
    putTypeInfo(info, w, collationFor(936));
    putValue(bytes, w, c.value, narrow);
    EXPECT_EQ(info, c.typeInfo);
    EXPECT_EQ(bytes, c.bytes);
    std::string null;
    putNull(null, w);
    EXPECT_EQ(null, std::string(1, '\0'));
    // TDS 7.2 clients get the text as nvarchar.
    WireType old = wireTypeOf(c.type, kTds72);
    EXPECT_EQ(old.type, kTypeNVarChar);
    std::string text;
    putValue(text, old, c.value, narrow);
    std::string display = c.value.toDisplay();
    ASSERT_EQ(text.size(), 2 + 2 * display.size());
    for (size_t i = 0; i < display.size(); ++i) EXPECT_EQ(text[2 + 2 * i], display[i]);
  }
}

TEST(TypeMap, DecimalsPastTheEnginesDigitsAreRefusedExceptMoney) {
  NarrowText narrow(936);
  auto decimalParam = [](uint8_t precision, uint8_t scale, std::initializer_list<uint8_t> magnitude) {
    std::string b;
    putU8(b, kTypeDecimalN);
    putU8(b, 17);
    putU8(b, precision);
    putU8(b, scale);
    putU8(b, static_cast<uint8_t>(magnitude.size() + 1));
    putU8(b, 1);
    for (uint8_t m : magnitude) putU8(b, m);
    return b;
  };
  // 9223372036854775807 at scale 4: money's largest value.
  std::string money = decimalParam(19, 4, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F});
  ByteReader in(money);
  Collation c{};
  WireType w = readTypeInfo(in, c);
  TypeInfo type;
  Value value;
  readValue(in, w, c, narrow, type, value);
  EXPECT_EQ(type, TypeInfo::of(SqlType::Money));
  EXPECT_EQ(value, Value::decimal(INT64_MAX, 4));
  // 10^19 at scale 0 fits neither.
  std::string big = decimalParam(38, 0, {0x00, 0x00, 0xE8, 0x89, 0x04, 0x23, 0xC7, 0x8A});
  ByteReader in2(big);
  w = readTypeInfo(in2, c);
  EXPECT_THROW(readValue(in2, w, c, narrow, type, value), tsql::SqlException);
}

TEST(NarrowText, CodePage936BothWays) {
  NarrowText t(936);
  std::string gbk = t.fromUtf8("服装 ab");
  EXPECT_EQ(gbk, std::string("\xb7\xfe\xd7\xb0 ab"));
  EXPECT_EQ(t.toUtf8(gbk), "服装 ab");
  // What GBK lacks becomes '?', as SQL Server converts it.
  EXPECT_EQ(t.fromUtf8("a€😀b"), std::string("a\x80?b"));
}

TEST(Ssrp, AnswersForItsInstanceOnly) {
  SsrpOptions o;
  o.serverName = "SHOP1";
  o.version = "5.4.1.666";
  o.tdsPort = 14330;
  std::string expected = "ServerName;SHOP1;InstanceName;MSSQLSERVER;IsClustered;No;Version;5.4.1.666;tcp;14330;;";
  struct Case {
    std::string request;
    bool answered;
  } cases[] = {{"\x02", true},
               {"\x03", true},
               {std::string("\x04mssqlserver\0", 13), true},
               {std::string("\x04OTHER\0", 7), false},
               {"\x04" + std::string(40, 'A'), false},
               {"\x0F\x01MSSQLSERVER", false},
               {"", false}};
  for (const Case& c : cases) {
    std::string a = ssrpAnswer(o, c.request);
    if (!c.answered) {
      EXPECT_TRUE(a.empty());
      continue;
    }
    ASSERT_EQ(a.size(), expected.size() + 3);
    EXPECT_EQ(a[0], '\x05');
    EXPECT_EQ(static_cast<uint8_t>(a[1]) | static_cast<uint8_t>(a[2]) << 8, expected.size());
    EXPECT_EQ(a.substr(3), expected);
  }
}

}  // namespace
}  // namespace quill::tds
