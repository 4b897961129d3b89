// Reading packets: deltas, flags, packets from other writers, bad input.

#include "packet/packet_reader.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include "core/error.h"
#include "packet/packet_writer.h"
#include "packet_test_util.h"

namespace quill::packet {
namespace {

using db::FieldType;
using db::RowState;
using testing::makeField;
using testing::readText;

// The XML declaration that every hand-built packet here starts with.
constexpr const char* kHead = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)";

// A delta over ID (key), Name and Qty: an insert, a delete and a change of
// Name to NULL and Qty to 5.
db::MemoryDataSet sampleDelta() {
  // pfInKey on ID makes the writer list it in PRIMARY_KEY by its 1-based position.
  db::FieldDef id = makeField("ID", FieldType::ftInteger);
  id.providerFlags |= db::pfInKey;
  db::MemoryDataSet delta({id, makeField("Name", FieldType::ftString, 20),
                           makeField("Qty", FieldType::ftInteger)});
  // In the modified row, which must follow its original, an empty Variant means unchanged and a
  // null means set to NULL.
  delta.append({Variant(10), Variant("new"), Variant(1)}, RowState::rsInserted);
  delta.append({Variant(11), Variant("gone"), Variant::null()}, RowState::rsDeleted);
  delta.append({Variant(12), Variant("old"), Variant(3)}, RowState::rsOriginal);
  delta.append({Variant(), Variant::null(), Variant(5)}, RowState::rsModified);
  return delta;
}

TEST(PacketReaderTest, DeltaFormsRoundTrip) {
  // With the delta flag set, the writer puts DATASET_DELTA="1" in the PARAMS.
  std::string packet = testing::text(writeDataSetPacket(sampleDelta(), true));
  // In the written rows the states are 4, 2, 1 and 8; a NULL in an ordinary row is written by
  // leaving its attribute out, while the modified row names it in NULLFIELDS and leaves out the
  // unchanged ID.
  EXPECT_NE(packet.find(R"(<PARAMS DATASET_DELTA="1" PRIMARY_KEY="1" LCID="2052"/>)"), std::string::npos);
  EXPECT_NE(packet.find(R"(<ROW RowState="4" ID="10" Name="new" Qty="1"/>)"), std::string::npos);
  EXPECT_NE(packet.find(R"(<ROW RowState="2" ID="11" Name="gone"/>)"), std::string::npos);
  EXPECT_NE(packet.find(R"(<ROW RowState="1" ID="12" Name="old" Qty="3"/>)"
                        R"(<ROW RowState="8" NULLFIELDS="Name" Qty="5"/>)"),
            std::string::npos)
      << packet;

  // Reading back restores both meanings of a missing attribute: null in an ordinary row, empty
  // (unchanged) in a modified one.
  PacketContents read = readText(packet);
  EXPECT_TRUE(read.delta);
  const db::MemoryDataSet& d = read.data;
  ASSERT_EQ(d.rowCount(), 4u);
  EXPECT_EQ(d.rowStateAt(0), RowState::rsInserted);
  EXPECT_EQ(d.rowStateAt(1), RowState::rsDeleted);
  EXPECT_TRUE(d.valueAt(1, 2).isNull());  // NULL in an ordinary row
  EXPECT_EQ(d.rowStateAt(2), RowState::rsOriginal);
  EXPECT_EQ(d.rowStateAt(3), RowState::rsModified);
  EXPECT_TRUE(d.valueAt(3, 0).isEmpty());  // unchanged
  EXPECT_TRUE(d.valueAt(3, 1).isNull());   // set to NULL
  EXPECT_EQ(d.valueAt(3, 2), Variant(5));
  // The key flag comes back from PRIMARY_KEY, not from a PROVFLAGS param.
  EXPECT_TRUE(d.fieldDefs()[0].providerFlags & db::pfInKey);
}

// The hand-written packet has TRUE, True and true as booleans, whitespace between elements, two
// key positions split by a blank, and blanks after the NULLFIELDS name.
TEST(PacketReaderTest, AHandWrittenDeltaWithTrueAndWhiteSpace) {
  std::string packet = std::string(kHead) + R"(
<DATAPACKET Version="2.0">
  <METADATA>
    <FIELDS>
      <FIELD attrname="ID" fieldtype="i4"/>
      <FIELD attrname="Name" fieldtype="string" WIDTH="20">
        <PARAM Name="PROVFLAGS" Value="9" Type="i4" Roundtrip="True"/>
      </FIELD>
      <FIELD attrname="Qty" fieldtype="i4" required="TRUE" readonly="true"/>
    </FIELDS>
    <PARAMS DATASET_DELTA="TRUE" PRIMARY_KEY="1 3" LCID="2052"/>
  </METADATA>
  <ROWDATA>
    <ROW RowState="1" ID="1" Name="a" Qty="2"/>
    <ROW Qty="3" NULLFIELDS="Name  " RowState="8"/>
  </ROWDATA>
</DATAPACKET>
)";
  PacketContents read = readText(packet);
  EXPECT_TRUE(read.delta);
  const auto& defs = read.data.fieldDefs();
  // A field without PROVFLAGS gets kDefaultProviderFlags plus pfInKey when PRIMARY_KEY names it
  // (positions 1 and 3); Name's explicit value replaces the defaults instead of adding to them.
  EXPECT_EQ(defs[0].providerFlags, db::kDefaultProviderFlags | db::pfInKey);
  EXPECT_EQ(defs[1].providerFlags, unsigned{db::pfInUpdate | db::pfHidden});
  EXPECT_EQ(defs[2].providerFlags, db::kDefaultProviderFlags | db::pfInKey);
  EXPECT_TRUE(defs[2].required);
  EXPECT_TRUE(defs[2].readOnly);
  // ID is left out of the modified row, so it reads as unchanged; Name still matches NULLFIELDS
  // despite the trailing blanks.
  EXPECT_TRUE(read.data.valueAt(1, 0).isEmpty());
  EXPECT_TRUE(read.data.valueAt(1, 1).isNull());
  EXPECT_EQ(read.data.valueAt(1, 2), Variant(3));
}

// i1 widens to ftSmallint (I2 values), ui1 to ftWord, and ui4 to a 64-bit value so that 4294967295
// fits; r8 with SUBTYPE Money becomes currency.
TEST(PacketReaderTest, FormsOtherWritersMayUse) {
  std::string packet = std::string(kHead) +
                       R"(<DATAPACKET Version="2.0"><METADATA><FIELDS>)"
                       R"(<FIELD attrname="a" fieldtype="i1"/><FIELD attrname="b" fieldtype="ui1"/>)"
                       R"(<FIELD attrname="c" fieldtype="ui4"/><FIELD attrname="d" fieldtype="boolean"/>)"
                       R"(<FIELD attrname="e" fieldtype="r8"/><FIELD attrname="f" fieldtype="bin.hex"/>)"
                       R"(<FIELD attrname="g" fieldtype="r8" SUBTYPE="Money"/>)"
                       R"(</FIELDS><PARAMS/></METADATA><ROWDATA>)"
                       R"(<ROW a="-128" b="255" c="4294967295" d="true" e="1e3" f="YW Jj&#13;&#10;ZA==" g="1.5E2"/>)"
                       R"(<ROW d="f" UNKNOWN="x"/><ROW d="False"/>)"
                       R"(</ROWDATA></DATAPACKET>)";
  // In the second row UNKNOWN is ignored and "f" reads as false, as does "False" in the third.
  PacketContents read = readText(packet);
  const db::MemoryDataSet& d = read.data;
  EXPECT_EQ(d.fieldDefs()[0].type, FieldType::ftSmallint);
  EXPECT_EQ(d.valueAt(0, 0), Variant::integer(VarType::I2, -128));
  EXPECT_EQ(d.fieldDefs()[1].type, FieldType::ftWord);
  EXPECT_EQ(d.valueAt(0, 1), Variant(255));
  EXPECT_EQ(d.valueAt(0, 2), Variant(int64_t{4294967295}));
  EXPECT_EQ(d.valueAt(0, 3), Variant(true));
  // r8 accepts exponent notation: "1e3" reads as 1000.0.
  EXPECT_EQ(d.valueAt(0, 4), Variant(1000.0));
  // The blank and the escaped CR LF inside the base64 text are skipped when decoding, as the four
  // expected bytes show.
  EXPECT_EQ(d.valueAt(0, 5), Variant(Variant::Bytes{'a', 'b', 'c', 'd'}));
  // 1.5E2 is 150, and the currency value is held scaled by 10000, giving 1500000.
  EXPECT_EQ(d.valueAt(0, 6), Variant::currencyScaled(1500000));
  EXPECT_EQ(d.valueAt(1, 3), Variant(false));
  EXPECT_EQ(d.valueAt(2, 3), Variant(false));
  // Without DATASET_DELTA the packet is not a delta.
  EXPECT_FALSE(read.delta);
}

// Each bad packet must throw a QuillError starting "Invalid data packet: " that names the problem
// and never quotes a field value: "12secret" checks that value text stays out.
TEST(PacketReaderTest, BadPacketsFailWithAClearMessage) {
  // packetWith wraps the given fields, rows and PARAMS attributes in an otherwise well-formed
  // packet, so each case breaks only one thing.
  auto packetWith = [](const std::string& fields, const std::string& rows, const std::string& params = "") {
    return std::string(kHead) + R"(<DATAPACKET Version="2.0"><METADATA><FIELDS>)" + fields +
           "</FIELDS><PARAMS " + params + "/></METADATA><ROWDATA>" + rows + "</ROWDATA></DATAPACKET>";
  };
  const std::string i4 = R"(<FIELD attrname="F" fieldtype="i4"/>)";
  // Among the cases: 40000 is beyond i2 and 2147483648 one past the largest i4; dates are eight
  // digits with a year of at least 100; a RowState 8 row needs a RowState 1 row before it;
  // PRIMARY_KEY positions start at 1 and stay within the field count.
  struct Case {
    const char* label;
    std::string packet;
    // A piece of text the message must contain.
    const char* detail;
  } cases[] = {
      {"empty", "", "No document element"},
      {"not xml", "hello", "No document element"},
      {"truncated", packetWith(i4, R"(<ROW F="1"/>)").substr(0, 120), "offset"},
      {"wrong root", std::string(kHead) + "<PACKET/>", "root element"},
      {"no metadata", R"(<DATAPACKET><ROWDATA/></DATAPACKET>)", "no METADATA"},
      {"no fields", R"(<DATAPACKET><METADATA/></DATAPACKET>)", "without FIELDS"},
      {"no attrname", packetWith(R"(<FIELD fieldtype="i4"/>)", ""), "without attrname"},
      {"unknown type", packetWith(R"(<FIELD attrname="F" fieldtype="nested"/>)", ""), "unknown fieldtype"},
      {"bad width", packetWith(R"(<FIELD attrname="F" fieldtype="string" WIDTH="-1"/>)", ""), "WIDTH"},
      {"bad provflags", packetWith(R"(<FIELD attrname="F" fieldtype="i4"><PARAM Name="PROVFLAGS" Value="x"/></FIELD>)", ""), "PROVFLAGS"},
      {"bad integer", packetWith(i4, R"(<ROW F="12secret"/>)"), "invalid integer value (field 'F')"},
      {"empty integer", packetWith(i4, R"(<ROW F=""/>)"), "invalid integer"},
      {"i2 out of range", packetWith(R"(<FIELD attrname="F" fieldtype="i2"/>)", R"(<ROW F="40000"/>)"), "invalid integer"},
      {"i4 out of range", packetWith(i4, R"(<ROW F="2147483648"/>)"), "invalid integer"},
      {"bad boolean", packetWith(R"(<FIELD attrname="F" fieldtype="boolean"/>)", R"(<ROW F="X"/>)"), "boolean"},
      {"bad r8", packetWith(R"(<FIELD attrname="F" fieldtype="r8"/>)", R"(<ROW F="1,5"/>)"), "r8"},
      {"r8 overflow", packetWith(R"(<FIELD attrname="F" fieldtype="r8"/>)", R"(<ROW F="1E999"/>)"), "r8"},
      {"r8 nan", packetWith(R"(<FIELD attrname="F" fieldtype="r8"/>)", R"(<ROW F="nan"/>)"), "r8"},
      {"money overflow", packetWith(R"(<FIELD attrname="F" fieldtype="r8" SUBTYPE="Money"/>)", R"(<ROW F="1E20"/>)"), "r8"},
      {"bad fixed", packetWith(R"(<FIELD attrname="F" fieldtype="fixed"/>)", R"(<ROW F="1.2.3"/>)"), "fixed"},
      {"bad date", packetWith(R"(<FIELD attrname="F" fieldtype="date"/>)", R"(<ROW F="20241301"/>)"), "date"},
      {"date before the year 100", packetWith(R"(<FIELD attrname="F" fieldtype="dateTime"/>)", R"(<ROW F="00240131"/>)"), "dateTime"},
      {"date with dashes", packetWith(R"(<FIELD attrname="F" fieldtype="date"/>)", R"(<ROW F="2024-01-31"/>)"), "date"},
      {"time in seconds", packetWith(R"(<FIELD attrname="F" fieldtype="time"/>)", R"(<ROW F="10:30:45"/>)"), "time"},
      {"time past a minute", packetWith(R"(<FIELD attrname="F" fieldtype="time"/>)", R"(<ROW F="10:30:60000"/>)"), "time"},
      {"bad datetime", packetWith(R"(<FIELD attrname="F" fieldtype="dateTime"/>)", R"(<ROW F="20240131 10:30:45123"/>)"), "dateTime"},
      {"bad base64", packetWith(R"(<FIELD attrname="F" fieldtype="bin.hex"/>)", R"(<ROW F="@@@@"/>)"), "bin.hex"},
      {"base64 too short", packetWith(R"(<FIELD attrname="F" fieldtype="bin.hex"/>)", R"(<ROW F="YWJ"/>)"), "bin.hex"},
      {"bad row state", packetWith(i4, R"(<ROW RowState="x"/>)"), "RowState"},
      {"change without original", packetWith(i4, R"(<ROW RowState="4"/><ROW RowState="8" F="1"/>)"), "RowState 1"},
      {"null field that does not exist", packetWith(i4, R"(<ROW RowState="1"/><ROW RowState="8" NULLFIELDS="G"/>)"), "NULLFIELDS"},
      {"primary key out of range", packetWith(i4, "", R"(PRIMARY_KEY="2")"), "PRIMARY_KEY"},
      {"primary key zero", packetWith(i4, "", R"(PRIMARY_KEY="0")"), "PRIMARY_KEY"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    try {
      // If this returns, the bad packet was accepted, and the case fails.
      readText(c.packet);
      ADD_FAILURE() << "no error";
    } catch (const QuillError& e) {
      std::string message = e.what();
      EXPECT_EQ(message.rfind("Invalid data packet: ", 0), 0u) << message;
      EXPECT_NE(message.find(c.detail), std::string::npos) << message;
      EXPECT_EQ(message.find("secret"), std::string::npos) << "values stay out of messages";
    }
  }
}

// The reader walks the document without recursion, so nesting of any depth
// (in the rows, the metadata or around them) cannot exhaust a connection
// thread's stack: such a packet reads or fails like any other.
TEST(PacketReaderTest, DeepNestingNeitherCrashesNorHangs) {
  // 200000 nested elements read on a 256 KiB stack, which a reader that recursed once per level
  // would overflow.
  constexpr int kDepth = 200000;
  std::string open, close;
  for (int i = 0; i < kDepth; ++i) {
    open += "<a>";
    close += "</a>";
  }
  // One valid field, so the packet in the first case is otherwise well-formed.
  std::string fields = "<METADATA><FIELDS><FIELD attrname=\"ID\" fieldtype=\"i4\"/></FIELDS></METADATA>";
  struct Case {
    const char* where;
    std::string xml;
    // Nesting after the row inside ROWDATA is passed over and the one row is read; nesting around
    // DATAPACKET or left unclosed must fail with a QuillError.
    bool reads;
  } cases[] = {
      {"in the rows", std::string(kHead) + "<DATAPACKET>" + fields + "<ROWDATA><ROW ID=\"1\"/>" + open + close +
                          "</ROWDATA></DATAPACKET>",
       true},
      {"around the packet", std::string(kHead) + open + "<DATAPACKET>" + fields + "</DATAPACKET>" + close, false},
      {"never closed", std::string(kHead) + "<DATAPACKET>" + fields + "<ROWDATA>" + open, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    // On a stack as small as a connection thread's, smaller even.
    struct Job {
      const Case* c;
      int outcome = -1;  // rows read, or -2 for QuillError
    } job{&c};
    // A lambda without captures converts to the plain function pointer that pthread_create takes.
    auto run = [](void* arg) -> void* {
      auto* j = static_cast<Job*>(arg);
      try {
        j->outcome = static_cast<int>(
            readPacket(reinterpret_cast<const uint8_t*>(j->c->xml.data()), j->c->xml.size()).data.rowCount());
      } catch (const QuillError&) {
        j->outcome = -2;
      }
      return nullptr;
    };
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 256 * 1024);
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, &attr, run, &job), 0);
    // Job lives in this frame, so the thread is joined before its outcome is read or the next case
    // reuses the frame.
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    // The readable case gives its one row; every other case gives -2.
    EXPECT_EQ(job.outcome, c.reads ? 1 : -2);
  }
}

// readPacket on a Variant throws for null and for an integer, and reads a string holding the XML
// as it reads the bytes.
TEST(PacketReaderTest, OnlyByteArraysAndTextArePackets) {
  EXPECT_THROW(readPacket(Variant::null()), QuillError);
  EXPECT_THROW(readPacket(Variant(5)), QuillError);
  std::string xml = std::string(kHead) +
                    R"(<DATAPACKET><METADATA><FIELDS><FIELD attrname="F" fieldtype="i4"/></FIELDS></METADATA>)"
                    R"(<ROWDATA><ROW F="1"/></ROWDATA></DATAPACKET>)";
  EXPECT_EQ(readPacket(Variant(xml)).data.valueAt(0, 0), Variant(1));
}

}  // namespace
}  // namespace quill::packet
