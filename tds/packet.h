#pragma once
// Packets and messages. Every TDS message travels as packets: an 8-byte
// header (type, status, big-endian length including the header, SPID,
// packet number, window) and at most packet-size bytes in all; the last
// packet of a message carries the end-of-message status bit.
//
// MessageAssembler joins the packets a peer sends into messages, refusing
// what no client sends (bad lengths, a type change inside a message, a
// message past the size limit) with ProtocolError. PacketWriter cuts a
// response into packets of the negotiated size as it grows, so a large
// result streams out without being held whole.
//
// Both belong to one connection and are used by one thread at a time.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "tds/protocol.h"

namespace quill::tds {

struct PacketHeader {
  uint8_t type = 0;
  uint8_t status = 0;
  uint16_t length = 0;  // header included
  uint16_t spid = 0;
  uint8_t packetId = 0;
  uint8_t window = 0;
};

// Reads and checks a header: its length must hold the header and no more
// than kMaxPacketSize bytes.
PacketHeader parsePacketHeader(const uint8_t* bytes);
void putPacketHeader(char* out, uint8_t type, uint8_t status, uint16_t length, uint16_t spid, uint8_t packetId);

class MessageAssembler {
 public:
  explicit MessageAssembler(size_t maxMessage) : maxMessage_(maxMessage) {}

  // Adds one packet's payload; true when it completed a message, which is
  // then in type(), status() and payload() until the next add().
  bool add(const PacketHeader& header, std::string_view payload);

  uint8_t type() const { return type_; }
  uint8_t status() const { return status_; }  // of the first packet (reset flags)
  const std::string& payload() const { return payload_; }

 private:
  size_t maxMessage_;
  bool open_ = false;
  bool complete_ = false;
  uint8_t type_ = 0;
  uint8_t status_ = 0;
  std::string payload_;
};

class PacketWriter {
 public:
  // Sends bytes to the peer; false when the connection is gone.
  using Send = std::function<bool(const char* data, size_t size)>;

  explicit PacketWriter(Send send, uint32_t packetSize = kPreLoginPacketSize);

  void setPacketSize(uint32_t size) { packetSize_ = size; }
  uint32_t packetSize() const { return packetSize_; }
  void setSpid(uint16_t spid) { spid_ = spid; }

  // Starts a message of this type; the payload is appended to buffer().
  void begin(uint8_t type = kPacketReply);
  std::string& buffer() { return out_; }
  // Sends every full packet the buffer holds (keeping the rest).
  bool flushFull();
  // Sends the rest as the last packet of the message.
  bool end();
  // Drops what was not sent yet and starts over (after a failed send).
  void discard();
  bool failed() const { return failed_; }

 private:
  bool sendPackets(bool last);

  Send send_;
  uint32_t packetSize_;
  uint16_t spid_ = 0;
  uint8_t type_ = kPacketReply;
  uint8_t packetId_ = 1;
  bool failed_ = false;
  std::string out_;  // 8 bytes of room for a header, then the payload
};

}  // namespace quill::tds
