// Packets: headers, messages joined from packets, responses cut into
// packets of the negotiated size.

#include <gtest/gtest.h>

#include "tds/packet.h"

namespace quill::tds {
namespace {

PacketHeader header(uint8_t type, uint8_t status, size_t payload) {
  PacketHeader h;
  h.type = type;
  h.status = status;
  h.length = static_cast<uint16_t>(payload + kHeaderSize);
  return h;
}

TEST(Packet, HeadersOutsideTheProtocolsBoundsAreRefused) {
  struct Case {
    uint16_t length;
    bool ok;
  } cases[] = {{7, false}, {8, true}, {4096, true}, {32767, true}, {32768, false}, {65535, false}};
  for (const Case& c : cases) {
    uint8_t b[8] = {0x01, 0x01, static_cast<uint8_t>(c.length >> 8), static_cast<uint8_t>(c.length), 0, 0, 1, 0};
    if (c.ok) {
      EXPECT_EQ(parsePacketHeader(b).length, c.length);
    } else {
      EXPECT_THROW(parsePacketHeader(b), ProtocolError) << c.length;
    }
  }
}

TEST(Packet, MessagesAreJoinedAndBounded) {
  MessageAssembler a(10);
  EXPECT_FALSE(a.add(header(kPacketSqlBatch, 0, 4), "abcd"));
  EXPECT_TRUE(a.add(header(kPacketSqlBatch, kStatusEndOfMessage, 2), "ef"));
  EXPECT_EQ(a.payload(), "abcdef");
  EXPECT_EQ(a.type(), kPacketSqlBatch);
  // The next message starts afresh.
  EXPECT_TRUE(a.add(header(kPacketRpc, kStatusEndOfMessage | kStatusResetConnection, 1), "x"));
  EXPECT_EQ(a.payload(), "x");
  EXPECT_EQ(a.status() & kStatusResetConnection, kStatusResetConnection);
  // A message the client asks to ignore is dropped.
  EXPECT_FALSE(a.add(header(kPacketSqlBatch, 0, 3), "abc"));
  EXPECT_FALSE(a.add(header(kPacketSqlBatch, kStatusEndOfMessage | kStatusIgnore, 0), ""));
  EXPECT_TRUE(a.add(header(kPacketSqlBatch, kStatusEndOfMessage, 1), "y"));
  EXPECT_EQ(a.payload(), "y");
  // A type change inside a message and a message past the limit.
  MessageAssembler b(10);
  b.add(header(kPacketSqlBatch, 0, 2), "ab");
  EXPECT_THROW(b.add(header(kPacketRpc, kStatusEndOfMessage, 2), "cd"), ProtocolError);
  MessageAssembler c(10);
  c.add(header(kPacketSqlBatch, 0, 8), "12345678");
  EXPECT_THROW(c.add(header(kPacketSqlBatch, kStatusEndOfMessage, 3), "901"), ProtocolError);
}

TEST(Packet, ResponsesAreCutIntoPacketsOfTheNegotiatedSize) {
  std::vector<std::string> sent;
  PacketWriter w([&sent](const char* d, size_t n) {
    sent.emplace_back(d, n);
    return true;
  }, 512);
  w.setSpid(0x1234);
  w.begin(kPacketReply);
  std::string payload;
  for (int i = 0; i < 2000; ++i) payload.push_back(static_cast<char>('a' + i % 26));
  // Appended in pieces, flushed as packets fill.
  for (size_t i = 0; i < payload.size(); i += 300) {
    w.buffer().append(payload.substr(i, 300));
    ASSERT_TRUE(w.flushFull());
  }
  ASSERT_TRUE(w.end());
  std::string joined;
  for (size_t i = 0; i < sent.size(); ++i) {
    const std::string& p = sent[i];
    PacketHeader h = parsePacketHeader(reinterpret_cast<const uint8_t*>(p.data()));
    EXPECT_EQ(h.length, p.size());
    EXPECT_EQ(h.type, kPacketReply);
    EXPECT_EQ(h.spid, 0x1234);
    EXPECT_EQ(h.packetId, static_cast<uint8_t>(i + 1));
    bool last = i + 1 == sent.size();
    EXPECT_EQ((h.status & kStatusEndOfMessage) != 0, last);
    if (!last) {
      EXPECT_EQ(p.size(), 512u);
    }
    joined += p.substr(kHeaderSize);
  }
  EXPECT_EQ(joined, payload);
  EXPECT_EQ(sent.size(), (payload.size() + 503) / 504);
}

TEST(Packet, AFailedSendStopsTheWriter) {
  int calls = 0;
  PacketWriter w([&calls](const char*, size_t) {
    ++calls;
    return false;
  }, 512);
  w.begin(kPacketReply);
  w.buffer().append(std::string(2000, 'x'));
  EXPECT_FALSE(w.flushFull());
  EXPECT_TRUE(w.failed());
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace quill::tds
