// Feeds arbitrary bytes to everything that reads what a TDS client sends:
// the packet layer joining packets into messages, and each message to the
// reader of its type (PRELOGIN, LOGIN7, SQL batch, RPC, transaction
// request); the same bytes also go straight to the message readers, the
// parameter declaration reader and the SSRP responder. Each parameter value
// read must keep its value through two more rounds of writing and reading.

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tds/login_messages.h"
#include "tds/packet.h"
#include "tds/param_declarations.h"
#include "tds/requests.h"
#include "tds/ssrp.h"
#include "tds/type_map.h"
#include "tsql/error.h"

using namespace quill;
using namespace quill::tds;

namespace {

tsql::Value roundTrip(const tsql::TypeInfo& type, const tsql::Value& value, NarrowText& narrow) {
  WireType w = wireTypeOf(type, kTds74);
  std::string bytes;
  putTypeInfo(bytes, w, collationFor(936));
  putValue(bytes, w, value, narrow);
  ByteReader in(bytes);
  Collation collation{};
  WireType back = readTypeInfo(in, collation);
  tsql::TypeInfo t;
  tsql::Value v;
  readValue(in, back, collation, narrow, t, v);
  if (!in.atEnd()) std::abort();
  return v;
}

void checkParams(const std::vector<RpcCall>& calls, NarrowText& narrow) {
  for (const RpcCall& call : calls) {
    for (const RpcParam& p : call.params) {
      if (p.value.kind() == tsql::Repr::Float && std::isnan(p.value.asDouble())) continue;
      tsql::Value once = roundTrip(p.type, p.value, narrow);
      tsql::Value twice = roundTrip(p.type, once, narrow);
      if (!(once == twice)) std::abort();
    }
  }
}

void readMessage(uint8_t type, std::string_view payload, NarrowText& narrow) {
  try {
    switch (type) {
      case kPacketPrelogin: parsePrelogin(payload); break;
      case kPacketLogin7: {
        Login7 login;
        parseLogin7(payload, login);
        break;
      }
      case kPacketSqlBatch:
        parseSqlBatch(payload, kTds74);
        parseSqlBatch(payload, kTds71);
        break;
      case kPacketRpc:
        checkParams(parseRpc(payload, kTds74, narrow), narrow);
        break;
      case kPacketTransaction: parseTransactionRequest(payload, kTds74); break;
      default: break;
    }
  } catch (const ProtocolError&) {
  } catch (const tsql::SqlException&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  NarrowText narrow(936);
  std::string_view bytes(reinterpret_cast<const char*>(data), size);

  // As a stream of packets.
  MessageAssembler assembler(size_t{1} << 20);
  size_t at = 0;
  try {
    while (size - at >= kHeaderSize) {
      PacketHeader h = parsePacketHeader(data + at);
      if (h.length > size - at) break;
      if (assembler.add(h, bytes.substr(at + kHeaderSize, h.length - kHeaderSize)))
        readMessage(assembler.type(), assembler.payload(), narrow);
      at += h.length;
    }
  } catch (const ProtocolError&) {
  }

  // As one message of each kind.
  for (uint8_t type : {kPacketPrelogin, kPacketLogin7, kPacketSqlBatch, kPacketRpc, kPacketTransaction})
    readMessage(type, bytes, narrow);
  try {
    checkParams(parseRpc(bytes, kTds71, narrow), narrow);
  } catch (const ProtocolError&) {
  } catch (const tsql::SqlException&) {
  }
  try {
    parseParamDeclarations(bytes);
  } catch (const tsql::SqlException&) {
  }
  SsrpOptions ssrp;
  ssrp.serverName = "fuzz";
  std::string answer = ssrpAnswer(ssrp, bytes);
  if (!answer.empty() && answer[0] != '\x05') std::abort();
  return 0;
}
