#include "tds/packet.h"

#include <algorithm>

namespace quill::tds {

PacketHeader parsePacketHeader(const uint8_t* b) {
  PacketHeader h;
  h.type = b[0];
  h.status = b[1];
  h.length = static_cast<uint16_t>(b[2] << 8 | b[3]);
  h.spid = static_cast<uint16_t>(b[4] << 8 | b[5]);
  h.packetId = b[6];
  h.window = b[7];
  if (h.length < kHeaderSize) throw ProtocolError("packet shorter than its header");
  if (h.length > kMaxPacketSize) throw ProtocolError("packet longer than the largest packet size");
  return h;
}

void putPacketHeader(char* out, uint8_t type, uint8_t status, uint16_t length, uint16_t spid, uint8_t packetId) {
  out[0] = static_cast<char>(type);
  out[1] = static_cast<char>(status);
  out[2] = static_cast<char>(length >> 8);
  out[3] = static_cast<char>(length);
  out[4] = static_cast<char>(spid >> 8);
  out[5] = static_cast<char>(spid);
  out[6] = static_cast<char>(packetId);
  out[7] = 0;
}

bool MessageAssembler::add(const PacketHeader& header, std::string_view payload) {
  if (complete_) {
    complete_ = false;
    open_ = false;
    payload_.clear();
  }
  if (!open_) {
    open_ = true;
    type_ = header.type;
    status_ = header.status;
  } else if (header.type != type_) {
    throw ProtocolError("packet type changes inside a message");
  }
  if (payload_.size() + payload.size() > maxMessage_) throw ProtocolError("message larger than the limit");
  payload_.append(payload);
  if (header.status & kStatusEndOfMessage) {
    complete_ = true;
    // The ignore bit asks the server to drop the whole message.
    if (header.status & kStatusIgnore) {
      open_ = false;
      complete_ = false;
      payload_.clear();
      return false;
    }
    return true;
  }
  return false;
}

PacketWriter::PacketWriter(Send send, uint32_t packetSize) : send_(std::move(send)), packetSize_(packetSize) {
  out_.assign(kHeaderSize, '\0');
}

void PacketWriter::begin(uint8_t type) {
  type_ = type;
  packetId_ = 1;
  out_.assign(kHeaderSize, '\0');
}

bool PacketWriter::flushFull() {
  if (out_.size() <= packetSize_) return !failed_;
  return sendPackets(false);
}

bool PacketWriter::end() {
  bool ok = sendPackets(true);
  out_.assign(kHeaderSize, '\0');
  return ok;
}

void PacketWriter::discard() { out_.assign(kHeaderSize, '\0'); }

bool PacketWriter::sendPackets(bool last) {
  // Each packet's header goes into the bytes just before its payload: they
  // belong to the packet sent before, so writing over them costs nothing.
  const size_t chunk = packetSize_ - kHeaderSize;
  size_t pos = 0;
  while (out_.size() - pos - kHeaderSize > chunk || (last && pos + kHeaderSize <= out_.size())) {
    size_t payload = std::min(chunk, out_.size() - pos - kHeaderSize);
    bool final = last && pos + kHeaderSize + payload == out_.size();
    putPacketHeader(out_.data() + pos, type_, final ? kStatusEndOfMessage : 0,
                    static_cast<uint16_t>(payload + kHeaderSize), spid_, packetId_++);
    if (!failed_ && !send_(out_.data() + pos, payload + kHeaderSize)) failed_ = true;
    pos += payload;
    if (final) {
      pos = out_.size() - kHeaderSize;
      break;
    }
  }
  out_.erase(0, pos);
  return !failed_;
}

}  // namespace quill::tds
