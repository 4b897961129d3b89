// Procedures and SQL as a client calls them over the wire protocol:
// ExecuteProc, OpenProcNew/OpenProc with their packets and compression,
// ExecuteSQL, OpenSQL, the server log of each, and DownFileName.

#include <gtest/gtest.h>

#include <filesystem>

#include "exec/zlib_block.h"
#include "packet/base64.h"
#include "tests/server/exec_fixture.h"

namespace quill {
namespace {

using testing::entry;
using testing::list;
using testing::packetRows;

// A call returns this value first when the packet it returns second is compressed; a call that
// returns the packet as it is returns 0 instead.
constexpr int32_t kRetZipped = -999999;

class ExecWireTest : public testing::ExecWireFixture {
 protected:
  // OpenProcNew of p_text with a string of `length` characters and the
  // threshold entry when given; returns the call.
  rpc::CallResult openText(size_t length, const Variant* threshold = nullptr) {
    // A `pub_zipdata` entry is added only when a threshold is given, so a call without one never
    // asks for compression.
    std::vector<Variant> entries{entry("@S", Variant(std::string(length, 'x')))};
    if (threshold) entries.push_back(entry("pub_zipdata", *threshold));
    return call("OpenProcNew", {Variant("p_text;1"), list(entries)});
  }
  // No threshold is sent, so the size returned is that of the uncompressed packet.
  size_t packetSize(size_t length) {
    rpc::CallResult r = openText(length);
    EXPECT_TRUE(r.ok) << r.description;
    return r.values[1].rawBytes().size();
  }
};

TEST_F(ExecWireTest, ExecuteProcReturnsOutputsAndTheReturnValue) {
  // @Id and @Code match in any case; @FLAG keeps its default; @X is only logged.
  rpc::CallResult r = call("ExecuteProc", {Variant("p_calc;1"),
                                           list({entry("@Id", Variant(int32_t{5})), entry("@Code", Variant("ab")),
                                                 entry("@X", Variant(1.5))}),
                                           Variant("untouched")});
  ASSERT_TRUE(r.ok) << r.description;
  // p_calc returns @ID + 100, so an @ID of 5 gives 105.
  EXPECT_EQ(r.values[0], Variant(int32_t{105}));
  // Only the output parameters come back here, with @SUM = 5 * 1.5 = 7.5 and @NOTE = 'ab' plus
  // @FLAG's default of 7, giving "ab7".
  std::vector<packet::ParamEntry> out = packet::readParamArray(r.values[1]);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].name, "@SUM");
  EXPECT_EQ(out[0].value, Variant(7.5)) << "a decimal output comes as a double";
  EXPECT_EQ(out[0].dataType, 6);
  EXPECT_EQ(out[0].direction, 3);
  EXPECT_EQ(out[1].name, "@NOTE");
  EXPECT_EQ(out[1].value, Variant("ab7"));
  EXPECT_EQ(out[1].dataType, 1);
  // The codes travel as one-byte integers.
  EXPECT_EQ(r.values[1].rawArray()[0].rawArray()[2].type(), VarType::I1);
  // The log uses the procedure's own spelling of each name, quotes strings, and puts a comma after
  // every entry.
  EXPECT_EQ(logLines().back(), "PC-1@10.0.0.5 (127.0.0.1)#exec p_calc;1 @ID=5,@CODE='ab',@X=1.5,");

  struct Case {
    const char* procedure;
    Variant input;
    std::vector<std::string> outputs;  // name=value
    Variant result;
  } cases[] = {
      {"p_onlyout;1", Variant::null(), {"@A=1", "@B=b"}, Variant(int32_t{0})},
      {"p_noout;1", list({entry("@a", Variant(int32_t{-4}))}), {}, Variant(int32_t{-4})},
      {"p_nullout;1", Variant(), {"@D=0"}, Variant(int32_t{0})},
  };
  // The cases are these: p_onlyout accepts a Null input array; p_noout returns its @a and has no
  // outputs, so the second value is Null; and p_nullout's Null decimal output reads as 0.
  for (const Case& c : cases) {
    r = call("ExecuteProc", {Variant(c.procedure), c.input, Variant()});
    ASSERT_TRUE(r.ok) << c.procedure << ": " << r.description;
    EXPECT_EQ(r.values[0], c.result) << c.procedure;
    std::vector<std::string> got;
    for (const packet::ParamEntry& e : packet::readParamArray(r.values[1]))
      got.push_back(e.name + "=" + e.value.toString());
    EXPECT_EQ(got, c.outputs) << c.procedure;
    if (c.outputs.empty()) {
      EXPECT_EQ(r.values[1], Variant::null()) << c.procedure;
    }
  }
}

// The log line is written before the procedure runs, so it stays in place when the procedure
// raises an error. The error's own text then becomes the description.
TEST_F(ExecWireTest, FailedCallsLeaveTheirLogLine) {
  rpc::CallResult r = call("ExecuteProc", {Variant("p_fail;1"), list({entry("@A", Variant(int32_t{3}))}), Variant()});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.description, "p_fail refuses 3");
  EXPECT_EQ(logLines().back(), "PC-1@10.0.0.5 (127.0.0.1)#exec p_fail;1 @A=3,");

  r = call("ExecuteProc", {Variant("p_calc;1"), list({entry("@ID", Variant("five"))}), Variant()});
  EXPECT_FALSE(r.ok) << "a value the parameter cannot take";
  EXPECT_EQ(logLines().back(), "PC-1@10.0.0.5 (127.0.0.1)#exec p_calc;1 @ID='five',");

  size_t before = logLines().size();
  // The log line count is taken before the call so that the check below can show the call added no
  // entry.
  r = call("ExecuteProc", {Variant("p_missing;1"), Variant(), Variant()});
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.description.find("p_missing"), std::string::npos) << r.description;
  EXPECT_EQ(logLines().size(), before) << "nothing is logged before the refresh succeeds";
}

TEST_F(ExecWireTest, OpenProcNewPacketsDecodeToTheRows) {
  rpc::CallResult r = call("OpenProcNew", {Variant("p_rows;1"), Variant(), Variant()});
  ASSERT_TRUE(r.ok) << r.description;
  EXPECT_EQ(r.values[0], Variant(int32_t{0}));
  // The third value is the time it took to open the procedure; p_wait's 200 ms delay below is what
  // makes the later check meaningful.
  EXPECT_GE(r.values[2].toInt32(), 0) << "SqlTime";
  // Null fields become empty, bits become True/False, and a midnight datetime shows only its date.
  EXPECT_EQ(packetRows(r.values[1]),
            (std::vector<std::string>{"1|A1|苹果|1.5|2.25|2024-01-31 10:30:45|True|first",
                                      "2|B2|pear||0.1||False|", "3|C3||3|-7|2023-12-31|True|x<y & \"z\""}));
  // Decimal columns arrive as floats: the procedure's data set has BCD off.
  packet::PacketContents c = packet::readPacket(r.values[1]);
  EXPECT_EQ(c.data.fieldDefs()[3].type, db::FieldType::ftFloat);

  // A BCD parameter takes the client's value as a double; text of digits too.
  r = call("OpenProcNew", {Variant("p_rows;1"), list({entry("@MINQTY", Variant("2.5"))}), Variant()});
  ASSERT_TRUE(r.ok) << r.description;
  EXPECT_EQ(packetRows(r.values[1]).size(), 1u);
  r = call("OpenProcNew", {Variant("p_rows;1"), list({entry("@MinQty", Variant::null())}), Variant()});
  ASSERT_TRUE(r.ok) << r.description;
  EXPECT_EQ(packetRows(r.values[1]).size(), 3u) << "Null as 0";
  // The Null parameter is logged as an empty quoted string under the procedure's upper-case name.
  EXPECT_EQ(logLines().back(), "PC-1@10.0.0.5 (127.0.0.1)#exec p_rows;1 @MINQTY='',");

  // The rule makes a Null decimal 0; a value that is no number fails.
  r = call("OpenProcNew", {Variant("p_echo;1"), list({entry("@D", Variant::null())}), Variant()});
  ASSERT_TRUE(r.ok) << r.description;
  EXPECT_EQ(packetRows(r.values[1]), std::vector<std::string>{"0"});
  r = call("OpenProcNew", {Variant("p_echo;1"), list({entry("@D", Variant("abc"))}), Variant()});
  EXPECT_FALSE(r.ok);

  // The time is that of opening the procedure.
  r = call("OpenProcNew", {Variant("p_wait;1"), Variant(), Variant()});
  ASSERT_TRUE(r.ok) << r.description;
  EXPECT_GE(r.values[2].toInt32(), 200);

  r = call("OpenProcNew", {Variant("p_none;1"), Variant(), Variant()});
  EXPECT_FALSE(r.ok) << "a procedure without rows";
  EXPECT_EQ(r.description, "CommandText does not return a result set");

  // OpenProc is the same without the time.
  r = call("OpenProc", {Variant("p_rows;1"), Variant()});
  ASSERT_TRUE(r.ok) << r.description;
  EXPECT_EQ(r.values.size(), 2u);
  EXPECT_EQ(packetRows(r.values[1]).size(), 3u);
}

// A packet is compressed only when its size exceeds the threshold by at least two. For a 150-byte
// packet, a threshold of 149 keeps the packet as it is and 148 compresses it.
TEST_F(ExecWireTest, CompressionThresholdEdges) {
  size_t size = packetSize(100);
  ASSERT_GT(size, 102u);
  Variant exactlyPlusOne(static_cast<int32_t>(size - 1));  // size = threshold + 1: kept
  Variant plusTwo(static_cast<int32_t>(size - 2));         // size = threshold + 2: compressed
  rpc::CallResult kept = openText(100, &exactlyPlusOne);
  rpc::CallResult zipped = openText(100, &plusTwo);
  ASSERT_TRUE(kept.ok && zipped.ok);
  EXPECT_EQ(kept.values[0], Variant(int32_t{0}));
  EXPECT_EQ(kept.values[1].rawBytes().size(), size);
  EXPECT_EQ(zipped.values[0], Variant(kRetZipped));
  // Decompressing the zipped packet must give back exactly the packet sent uncompressed.
  EXPECT_EQ(exec::readZlibBlock(zipped.values[1].rawBytes()), kept.values[1].rawBytes());

  // Only an integer 0 and a boolean false compress here; a string "0", a float 0.0, a Null and a
  // 64-bit value all leave the packet as it is.
  struct Case {
    const char* what;
    Variant threshold;
    int32_t result;
  } cases[] = {
      {"zero", Variant(int32_t{0}), kRetZipped},
      {"boolean false", Variant(false), kRetZipped},
      {"a string of digits", Variant("0"), 0},
      {"a float", Variant(0.0), 0},
      {"null", Variant::null(), 0},
      {"beyond 32 bits", Variant(int64_t{1} << 40), 0},
  };
  for (const Case& c : cases) {
    rpc::CallResult r = openText(100, &c.threshold);
    ASSERT_TRUE(r.ok) << c.what << ": " << r.description;
    EXPECT_EQ(r.values[0], Variant(c.result)) << c.what;
  }
  EXPECT_EQ(openText(100).values[0], Variant(int32_t{0})) << "no entry, no compression";

  Variant zero(int32_t{0});
  // The entry name matches in any case, and OpenProc also compresses; with a threshold of 0, even
  // a three-character packet is compressed.
  rpc::CallResult proc = call("OpenProc", {Variant("p_text;1"), list({entry("@S", Variant("abc")),
                                                                     entry("PUB_ZIPDATA", zero)})});
  ASSERT_TRUE(proc.ok);
  EXPECT_EQ(proc.values[0], Variant(kRetZipped));
}

TEST_F(ExecWireTest, ACompressedThousandBytePacket) {
  // The size with an empty string is the fixed overhead. The length is chosen so that the packet
  // is exactly 1000 bytes, which the assertion below confirms.
  size_t base = packetSize(0);
  ASSERT_LT(base, 1000u);
  size_t length = 1000 - base;
  ASSERT_EQ(packetSize(length), 1000u);
  Variant threshold(int32_t{500});
  rpc::CallResult r = openText(length, &threshold);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.values[0], Variant(kRetZipped));
  const Variant::Bytes& bytes = r.values[1].rawBytes();
  ASSERT_GT(bytes.size(), 6u);
  // For a 1000-byte packet, the block's leading bytes are pinned exactly.
  EXPECT_EQ(Variant::Bytes(bytes.begin(), bytes.begin() + 6), (Variant::Bytes{0xE8, 0x03, 0x00, 0x00, 0x78, 0x01}));
}

TEST_F(ExecWireTest, ExecuteSqlAndOpenSql) {
  rpc::CallResult r = call("ExecuteSQL", {Variant("update items set note = 'n' where id > 1")});
  ASSERT_TRUE(r.ok) << r.description;
  // The update matches ids 2 and 3, so two rows are counted; the next update matches none.
  EXPECT_EQ(r.values[0], Variant(int32_t{2}));
  r = call("ExecuteSQL", {Variant("update items set note = 'n' where id > 100")});
  EXPECT_EQ(r.values[0], Variant(int32_t{0}));
  // ExecuteSQL logs the statement text itself, without the "exec" prefix that procedure calls get.
  EXPECT_EQ(logLines().back(), "PC-1@10.0.0.5 (127.0.0.1)#update items set note = 'n' where id > 100");

  // Characters the narrow code page cannot hold are lost on the way.
  r = call("ExecuteSQL", {Variant("update items set note = '汉\xF0\x9F\x98\x80字' where id = 1")});
  ASSERT_TRUE(r.ok) << r.description;
  EXPECT_EQ(logLines().back(), "PC-1@10.0.0.5 (127.0.0.1)#update items set note = '汉字' where id = 1");

  // OpenSQL only prepares; an error comes when the client fetches.
  r = call("OpenSQL", {Variant("select nothing from nowhere")});
  // The statement is invalid, yet OpenSQL succeeds.
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.values[0], Variant(int32_t{0}));
  // The fetch goes through AS_GetRecords on "pv_qry_Open", and it reports the error from the
  // earlier OpenSQL.
  r = call("AS_GetRecords", {Variant("pv_qry_Open"), Variant(int32_t{-1}), Variant(), Variant(int32_t{1}),
                             Variant(""), Variant(), Variant()});
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.description.find("nowhere"), std::string::npos) << r.description;

  r = call("OpenSQL", {Variant("select note from items where id = 1")});
  ASSERT_TRUE(r.ok);
  r = call("AS_GetRecords", {Variant("pv_qry_Open"), Variant(int32_t{-1}), Variant(), Variant(int32_t{1}),
                             Variant(""), Variant(), Variant()});
  ASSERT_TRUE(r.ok) << r.description;
  // The stored note lacks the four-byte character too, so the loss happens before the database,
  // not only in the log.
  EXPECT_EQ(packetRows(r.values[0]), std::vector<std::string>{"汉字"});
}

TEST_F(ExecWireTest, DownFileName) {
  namespace fs = std::filesystem;
  fs::create_directories(home_.path() + "/Data");
  std::ofstream(home_.path() + "/Data/pack.zip", std::ios::binary) << "PK archive bytes";
  // The backslash path is resolved under the server home.
  rpc::CallResult r = call("DownFileName", {Variant("Data\\pack.zip"), Variant(), Variant(int32_t{0}), Variant()});
  ASSERT_TRUE(r.ok) << r.description;
  ASSERT_EQ(r.values.size(), 3u) << "nRet is an input and does not come back";
  std::vector<uint8_t> raw;
  ASSERT_TRUE(packet::decodeBase64(r.values[1].rawString(), raw));
  // The decoded data holds two nested zlib blocks before the archive bytes appear.
  std::vector<uint8_t> archive = exec::readZlibBlock(exec::readZlibBlock(raw));
  EXPECT_EQ(std::string(archive.begin(), archive.begin() + 2), "PK");
  EXPECT_EQ(r.values[2], Variant(""));
  EXPECT_TRUE(fs::exists(home_.path() + "/Data/pack.zip")) << "the requested archive stays";

  // Both names give empty data and a message that starts with the home path followed by "/".
  for (const char* name : {"Data\\none.sql", "..\\CONFIG.INI"}) {
    r = call("DownFileName", {Variant(name), Variant(), Variant(int32_t{0}), Variant()});
    ASSERT_TRUE(r.ok) << r.description;
    EXPECT_EQ(r.values[1], Variant(""));
    std::string message = r.values[2].rawString();
    EXPECT_EQ(message.rfind("文件【" + home_.path() + "/", 0), 0u) << message;
    EXPECT_NE(message.find("】在服务器上没有找到！"), std::string::npos) << message;
  }
}

}  // namespace
}  // namespace quill
