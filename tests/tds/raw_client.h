#pragma once
// Test helper: a bare TDS client that sends exactly the packets a test
// builds (well-formed or not) and reads responses back as tokens, for what
// the drivers do not show: DONE flags and counts, ENVCHANGE values, NBCROW,
// attention acknowledgements, a closed connection.

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "tds/bytes.h"
#include "tds/channel.h"
#include "tds/login_messages.h"
#include "tds/packet.h"
#include "tds/type_map.h"
#include "tsql/value.h"

namespace quill::testing {

struct RawToken {
  uint8_t type = 0;
  uint16_t status = 0;             // DONE*
  uint64_t rows = 0;               // DONE*
  uint8_t envType = 0;             // ENVCHANGE
  std::string newValue;            // ENVCHANGE (UTF-8 for text values, bytes otherwise)
  int number = 0, state = 0, severity = 0, line = 0;  // INFO, ERROR
  std::string message, procedure;  // INFO, ERROR
  int32_t returnStatus = 0;        // RETURNSTATUS
  std::vector<tsql::Value> values; // ROW, NBCROW
  size_t columns = 0;              // COLMETADATA
};

class RawTdsClient {
 public:
  explicit RawTdsClient(uint16_t port) : channel_(connectTo(port)) {}

  tds::Channel& channel() { return channel_; }

  bool send(const std::string& bytes) { return channel_.write(bytes.data(), bytes.size()); }
  bool sendMessage(uint8_t type, const std::string& payload, uint32_t packetSize = 4096, uint8_t extraStatus = 0) {
    tds::PacketWriter w([this](const char* d, size_t n) { return channel_.write(d, n); }, packetSize);
    w.begin(type);
    w.buffer().append(payload);
    if (extraStatus) {
      // Only tests of the reset flags use this: one packet.
      std::string packet = w.buffer();
      tds::putPacketHeader(packet.data(), type, static_cast<uint8_t>(tds::kStatusEndOfMessage | extraStatus),
                           static_cast<uint16_t>(packet.size()), 0, 1);
      return send(packet);
    }
    return w.end();
  }

  // PRELOGIN without encryption, then LOGIN7; the login's response tokens.
  std::vector<RawToken> login(const std::string& user, const std::string& password, const std::string& database,
                              uint32_t packetSize = 4096, uint32_t version = tds::kTds74,
                              const std::string& newPassword = {}) {
    std::string prelogin;
    auto entry = [&prelogin](uint8_t option, uint16_t offset, uint16_t length) {
      tds::putU8(prelogin, option);
      tds::putU16be(prelogin, offset);
      tds::putU16be(prelogin, length);
    };
    entry(tds::kPreloginVersion, 11, 6);
    entry(tds::kPreloginEncryption, 17, 1);
    tds::putU8(prelogin, tds::kPreloginTerminator);
    prelogin.append(std::string("\x0b\x00\x00\x00\x00\x00", 6));
    tds::putU8(prelogin, tds::kEncryptNotSupported);
    sendMessage(tds::kPacketPrelogin, prelogin);
    rawResponse(std::chrono::seconds(10));  // the PRELOGIN answer is no token stream
    sendMessage(tds::kPacketLogin7, login7(user, password, database, packetSize, version, newPassword));
    auto tokens = response();
    version_ = version;
    return tokens;
  }

  // A SQL batch in the form of TDS 7.2 and later (with ALL_HEADERS).
  static std::string batchPayload(const std::string& sql) {
    std::string p;
    tds::putU32(p, 22);
    tds::putU32(p, 18);
    tds::putU16(p, 2);
    tds::putU64(p, 0);
    tds::putU32(p, 1);
    tds::appendUtf16(p, sql);
    return p;
  }
  std::vector<RawToken> batch(const std::string& sql) {
    sendMessage(tds::kPacketSqlBatch, batchPayload(sql), packetSize_);
    return response();
  }

  // One response message as tokens; empty when none came in time.
  std::vector<RawToken> response(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::optional<std::string> payload = rawResponse(timeout);
    return payload ? parse(*payload) : std::vector<RawToken>();
  }
  std::optional<std::string> rawResponse(std::chrono::milliseconds timeout) {
    std::string payload;
    lastPacketSizes_.clear();
    auto deadline = std::chrono::steady_clock::now() + timeout;
    tds::PacketHeader h;
    std::string part;
    for (;;) {
      if (!channel_.readPacket(h, part, deadline)) return std::nullopt;
      lastPacketSizes_.push_back(h.length);
      payload += part;
      if (h.status & tds::kStatusEndOfMessage) return payload;
    }
  }
  const std::vector<uint16_t>& lastPacketSizes() const { return lastPacketSizes_; }
  void setPacketSize(uint32_t size) { packetSize_ = size; }

  // True when the server closes the connection within the time.
  bool closedByPeer(std::chrono::milliseconds timeout) {
    pollfd p{channel_.fd(), POLLIN, 0};
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      if (poll(&p, 1, 50) <= 0) continue;
      char b[4096];
      ssize_t n = recv(channel_.fd(), b, sizeof b, MSG_DONTWAIT);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) return true;
    }
    return false;
  }

  static std::string login7(const std::string& user, const std::string& password, const std::string& database,
                            uint32_t packetSize, uint32_t version, const std::string& newPassword = {}) {
    std::vector<std::string> fields = {"testhost", user, password, "raw-test", "127.0.0.1", "", "raw-client", "", database};
    std::string fixed;
    tds::putU32(fixed, 0);  // length, set below
    tds::putU32(fixed, version);
    tds::putU32(fixed, packetSize);
    tds::putU32(fixed, 7);
    tds::putU32(fixed, 1234);
    tds::putU32(fixed, 0);
    tds::putU8(fixed, 0xE0);
    tds::putU8(fixed, 0x03);
    tds::putU8(fixed, 0);
    tds::putU8(fixed, 0);
    tds::putU32(fixed, 0);
    tds::putU32(fixed, 0x0409);
    std::string data;
    size_t offset = 94;
    std::string table;
    for (size_t i = 0; i < fields.size(); ++i) {
      std::string u;
      size_t chars = tds::appendUtf16(u, fields[i]);
      if (i == 2) u = tds::obfuscatePassword(u);
      if (i == 5) chars = 0;  // the extension field, unused
      tds::putU16(table, static_cast<uint16_t>(offset + data.size()));
      tds::putU16(table, static_cast<uint16_t>(chars));
      data += u;
    }
    std::string tail(6, '\0');  // client id
    for (int i = 0; i < 2; ++i) {  // SSPI, attach file
      tds::putU16(tail, static_cast<uint16_t>(offset + data.size()));
      tds::putU16(tail, 0);
    }
    std::string changed;
    size_t changedChars = tds::appendUtf16(changed, newPassword);
    tds::putU16(tail, static_cast<uint16_t>(offset + data.size()));
    tds::putU16(tail, static_cast<uint16_t>(changedChars));
    data += tds::obfuscatePassword(changed);
    tds::putU32(tail, 0);
    std::string out = fixed + table + tail + data;
    uint32_t length = static_cast<uint32_t>(out.size());
    for (int i = 0; i < 4; ++i) out[static_cast<size_t>(i)] = static_cast<char>(length >> (8 * i));
    return out;
  }

 private:
  static int connectTo(uint16_t port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    return fd;
  }

  std::vector<RawToken> parse(const std::string& payload) {
    std::vector<RawToken> out;
    tds::ByteReader in(payload);
    std::vector<tds::WireType> wires;
    std::vector<tds::Collation> collations;
    tds::NarrowText narrow(936);
    while (!in.atEnd()) {
      RawToken t;
      t.type = in.u8();
      switch (t.type) {
        case tds::kTokenDone:
        case tds::kTokenDoneProc:
        case tds::kTokenDoneInProc:
          t.status = in.u16();
          in.u16();
          t.rows = version_ >= tds::kTds72 ? in.u64() : in.u32();
          break;
        case tds::kTokenEnvChange: {
          uint16_t length = in.u16();
          tds::ByteReader e(in.bytes(length));
          t.envType = e.u8();
          if (t.envType == tds::kEnvCollation || t.envType == tds::kEnvBeginTransaction ||
              t.envType == tds::kEnvCommitTransaction || t.envType == tds::kEnvRollbackTransaction)
            t.newValue = std::string(e.bytes(e.u8()));
          else
            t.newValue = e.bVarChar();
          break;
        }
        case tds::kTokenInfo:
        case tds::kTokenError: {
          uint16_t length = in.u16();
          tds::ByteReader e(in.bytes(length));
          t.number = static_cast<int>(e.u32());
          t.state = e.u8();
          t.severity = e.u8();
          t.message = e.usVarChar();
          e.bVarChar();
          t.procedure = e.bVarChar();
          t.line = static_cast<int>(e.u32());
          break;
        }
        case tds::kTokenLoginAck:
        case tds::kTokenFeatureExtAck:
          if (t.type == tds::kTokenLoginAck) in.skip(in.u16());
          else
            while (in.u8() != 0xFF) {
            }
          break;
        case tds::kTokenReturnStatus: t.returnStatus = static_cast<int32_t>(in.u32()); break;
        case tds::kTokenColMetadata: {
          t.columns = in.u16();
          wires.clear();
          collations.clear();
          for (size_t i = 0; i < t.columns; ++i) {
            in.u32();
            in.u16();
            tds::Collation c{};
            wires.push_back(tds::readTypeInfo(in, c));
            collations.push_back(c);
            in.bVarChar();
          }
          break;
        }
        case tds::kTokenRow:
        case tds::kTokenNbcRow: {
          std::string bitmap;
          if (t.type == tds::kTokenNbcRow) bitmap = std::string(in.bytes((wires.size() + 7) / 8));
          for (size_t i = 0; i < wires.size(); ++i) {
            if (!bitmap.empty() && (static_cast<uint8_t>(bitmap[i / 8]) >> (i % 8) & 1)) {
              t.values.emplace_back();
              continue;
            }
            tsql::TypeInfo type;
            tsql::Value v;
            tds::readValue(in, wires[i], collations[i], narrow, type, v);
            t.values.push_back(v);
          }
          break;
        }
        default:
          throw tds::ProtocolError("test client cannot read token " + std::to_string(t.type));
      }
      out.push_back(std::move(t));
    }
    return out;
  }

  tds::Channel channel_;
  uint32_t version_ = tds::kTds74;
  uint32_t packetSize_ = 4096;
  std::vector<uint16_t> lastPacketSizes_;
};

inline const RawToken* findToken(const std::vector<RawToken>& tokens, uint8_t type, uint8_t envType = 0) {
  for (const auto& t : tokens)
    if (t.type == type && (envType == 0 || t.envType == envType)) return &t;
  return nullptr;
}

}  // namespace quill::testing
