#include "tds/login_messages.h"

#include <openssl/crypto.h>

#include "core/version.h"
#include "tds/bytes.h"

namespace quill::tds {
namespace {

// LOGIN7's fixed part up to the fields this server reads (as in TDS 7.1).
constexpr size_t kLogin7FixedV71 = 86;
constexpr uint8_t kIntegratedSecurity = 0x80;  // OptionFlags2
constexpr uint8_t kFeatureExtension = 0x10;    // OptionFlags3

// A string field of LOGIN7: offset and length (characters) from the start.
std::string field(std::string_view payload, ByteReader& table) {
  uint16_t offset = table.u16();
  uint16_t chars = table.u16();
  if (chars == 0) return {};
  if (offset > payload.size() || size_t{chars} * 2 > payload.size() - offset)
    throw ProtocolError("LOGIN7 field outside the record");
  return utf16ToUtf8(payload.substr(offset, size_t{chars} * 2));
}

// A password field: the bytes are obfuscated (nibbles swapped, XOR 0xA5).
std::string passwordField(std::string_view payload, ByteReader& table) {
  uint16_t offset = table.u16();
  uint16_t chars = table.u16();
  if (offset > payload.size() || size_t{chars} * 2 > payload.size() - offset)
    throw ProtocolError("LOGIN7 field outside the record");
  std::string bytes(payload.substr(offset, size_t{chars} * 2));
  for (char& c : bytes) {
    auto b = static_cast<uint8_t>(static_cast<uint8_t>(c) ^ 0xA5);
    c = static_cast<char>((b << 4 | b >> 4) & 0xFF);
  }
  std::string text = utf16ToUtf8(bytes);
  OPENSSL_cleanse(bytes.data(), bytes.size());
  return text;
}

}  // namespace

Prelogin parsePrelogin(std::string_view payload) {
  Prelogin p;
  ByteReader table(payload);
  for (int count = 0;; ++count) {
    if (count > 64) throw ProtocolError("PRELOGIN option table too long");
    uint8_t option = table.u8();
    if (option == kPreloginTerminator) break;
    uint16_t offset = table.u16be();
    uint16_t length = table.u16be();
    if (offset > payload.size() || length > payload.size() - offset) throw ProtocolError("PRELOGIN option outside the message");
    std::string_view data = payload.substr(offset, length);
    switch (option) {
      case kPreloginEncryption:
        if (length < 1) throw ProtocolError("empty PRELOGIN encryption option");
        p.encryption = static_cast<uint8_t>(data[0]);
        p.hasEncryption = true;
        break;
      case kPreloginInstance: {
        size_t end = data.find('\0');
        p.instance = std::string(data.substr(0, end));
        break;
      }
      case kPreloginMars: p.mars = length >= 1 && data[0] != 0; break;
      default: break;
    }
  }
  return p;
}

std::string buildPreloginResponse(uint8_t encryption, bool instanceMatches) {
  // Options: version (6 bytes), encryption (1), instance (1), thread id
  // (empty), MARS (1); then the terminator, then the data.
  constexpr uint16_t kTable = 5 * 5 + 1;
  std::string out;
  auto entry = [&out](uint8_t option, uint16_t offset, uint16_t length) {
    putU8(out, option);
    putU16be(out, offset);
    putU16be(out, length);
  };
  entry(kPreloginVersion, kTable, 6);
  entry(kPreloginEncryption, kTable + 6, 1);
  entry(kPreloginInstance, kTable + 7, 1);
  entry(kPreloginThreadId, kTable + 8, 0);
  entry(kPreloginMars, kTable + 8, 1);
  putU8(out, kPreloginTerminator);
  putU8(out, static_cast<uint8_t>(kVersionMajor));
  putU8(out, static_cast<uint8_t>(kVersionMinor));
  putU16be(out, static_cast<uint16_t>(kVersionPatch));
  putU16be(out, static_cast<uint16_t>(kVersionBuild));
  putU8(out, encryption);
  putU8(out, instanceMatches ? 0 : 1);
  putU8(out, 0);
  return out;
}

Login7::~Login7() {
  if (!password.empty()) OPENSSL_cleanse(password.data(), password.size());
  if (!newPassword.empty()) OPENSSL_cleanse(newPassword.data(), newPassword.size());
}

void parseLogin7(std::string_view payload, Login7& login) {
  ByteReader in(payload);
  uint32_t length = in.u32();
  if (length > payload.size() || length < kLogin7FixedV71) throw ProtocolError("LOGIN7 length does not fit the message");
  payload = payload.substr(0, length);
  login.tdsVersion = in.u32();
  login.packetSize = in.u32();
  in.u32();  // client program version
  login.clientPid = in.u32();
  in.u32();  // connection id
  login.optionFlags1 = in.u8();
  login.optionFlags2 = in.u8();
  login.typeFlags = in.u8();
  login.optionFlags3 = in.u8();
  in.u32();  // time zone
  in.u32();  // LCID
  login.hostName = field(payload, in);
  login.userName = field(payload, in);
  login.password = passwordField(payload, in);
  login.appName = field(payload, in);
  login.serverName = field(payload, in);
  in.skip(4);  // extension offset and length (checked by the server only when it uses them)
  login.libraryName = field(payload, in);
  login.language = field(payload, in);
  login.database = field(payload, in);
  if (login.tdsVersion >= kTds72 && length >= kLogin7FixedV71 + 4) {
    in.skip(6 + 4 + 4);  // client id, SSPI, attach file
    login.newPassword = passwordField(payload, in);
  }
  login.integratedSecurity = (login.optionFlags2 & kIntegratedSecurity) != 0;
  login.hasFeatureExtension = login.tdsVersion >= kTds74 && (login.optionFlags3 & kFeatureExtension) != 0;
}

std::string obfuscatePassword(std::string_view utf16) {
  std::string out(utf16);
  for (char& c : out) {
    auto b = static_cast<uint8_t>(c);
    c = static_cast<char>(((b << 4 | b >> 4) & 0xFF) ^ 0xA5);
  }
  return out;
}

}  // namespace quill::tds
