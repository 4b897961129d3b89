/*
 * Reads the three kinds of client request out of a message payload with a ByteReader: a batch's
 * UTF-16 text, the calls of an RPC request with their typed parameters, and a transaction-manager
 * request. From TDS 7.2 each parser first passes the payload through skipAllHeaders and then reads
 * only what follows it. Parameter values are decoded through readTypeInfo and readValue, with the
 * caller's NarrowText.
 */
#include "tds/requests.h"

#include "tds/bytes.h"

namespace quill::tds {
namespace {

constexpr size_t kMaxParams = 2100;  // SQL Server's limit per call
constexpr size_t kMaxCalls = 1000;

// The flag between calls of one RPC request (0xFE: what follows is not
// run). Parameter names are at most 128 characters, so from TDS 7.2 no name
// length is mistaken for it; TDS 7.1 used 0x80.
bool isBatchSeparator(uint8_t b, uint32_t tdsVersion) {
  // The byte is only peeked here. parseRpc consumes it afterwards and decides on 0xFE versus 0xFF.
  return tdsVersion >= kTds72 ? b == 0xFF || b == 0xFE : b == 0x80;
}

}  // namespace

std::string_view skipAllHeaders(std::string_view payload) {
  ByteReader in(payload);
  uint32_t total = in.u32();
  // The total counts its own 4 bytes. For example, total = 22 leaves 18 bytes of headers at
  // offsets 4 to 21, and the request proper starts at offset 22.
  if (total < 4 || total > payload.size()) throw ProtocolError("ALL_HEADERS length does not fit the message");
  ByteReader headers(payload.substr(4, total - 4));
  while (!headers.atEnd()) {
    uint32_t length = headers.u32();
    // Each header's length covers its own 4-byte length and at least a 2-byte type, hence the
    // minimum of 6. The remaining length - 4 bytes must lie within the span that total gives, so
    // skip never passes it.
    if (length < 6 || length - 4 > headers.remaining()) throw ProtocolError("bad header length in ALL_HEADERS");
    headers.skip(length - 4);
  }
  return payload.substr(total);
}

std::string parseSqlBatch(std::string_view payload, uint32_t tdsVersion) {
  if (tdsVersion >= kTds72) payload = skipAllHeaders(payload);
  // UTF-16 units are 2 bytes each, so an odd count means a cut unit.
  if (payload.size() % 2 != 0) throw ProtocolError("SQL batch text of an odd length");
  return utf16ToUtf8(payload);
}

std::vector<RpcCall> parseRpc(std::string_view payload, uint32_t tdsVersion, NarrowText& narrow) {
  if (tdsVersion >= kTds72) payload = skipAllHeaders(payload);
  ByteReader in(payload);
  std::vector<RpcCall> calls;
  while (!in.atEnd()) {
    // The limit is checked before emplace_back, so at most kMaxCalls entries are ever built.
    if (calls.size() >= kMaxCalls) throw ProtocolError("too many calls in one RPC request");
    RpcCall& call = calls.emplace_back();
    uint16_t nameLength = in.u16();
    // A length of 0xFFFF means the procedure is given by number in the next u16. procedure then
    // stays empty.
    if (nameLength == 0xFFFF) {
      call.procedureId = in.u16();
    } else {
      call.procedure = in.ucs2(nameLength);
    }
    call.options = in.u16();
    while (!in.atEnd() && !isBatchSeparator(*in.position(), tdsVersion)) {
      if (call.params.size() >= kMaxParams) throw ProtocolError("too many parameters");
      RpcParam& p = call.params.emplace_back();
      p.name = in.bVarChar();
      uint8_t status = in.u8();
      p.byRef = (status & kParamByRef) != 0;
      p.useDefault = (status & kParamDefault) != 0;
      // Starts zeroed and is passed to readTypeInfo, then to readValue. This way the value is
      // decoded with whatever the type info left in it.
      Collation collation{};
      p.wire = readTypeInfo(in, collation);
      readValue(in, p.wire, collation, narrow, p.type, p.value);
    }
    if (!in.atEnd()) {
      uint8_t flag = in.u8();
      // Any other separator byte (0xFF from TDS 7.2, 0x80 before it) goes on to the next call.
      if (flag == 0xFE) break;  // NoExec: what follows is not run
    }
  }
  // A payload that holds only ALL_HEADERS yields no call and is refused.
  if (calls.empty()) throw ProtocolError("RPC request without a call");
  return calls;
}

TransactionManagerRequest parseTransactionRequest(std::string_view payload, uint32_t tdsVersion) {
  if (tdsVersion >= kTds72) payload = skipAllHeaders(payload);
  ByteReader in(payload);
  TransactionManagerRequest r;
  r.type = in.u16();
  // Other request types, such as kTmGetDtcAddress, kTmPropagate and kTmPromote, return with only
  // type set.
  switch (r.type) {
    case kTmBegin:
      // Read only to step past it. The isolation level is not kept.
      in.u8();  // isolation level
      r.name = in.bVarChar();
      break;
    case kTmCommit:
    case kTmRollback:
      r.name = in.bVarChar();
      // The flag byte is optional. A message that ends after the name leaves beginNew false and
      // newName empty.
      if (!in.atEnd()) {
        r.beginNew = (in.u8() & 0x01) != 0;
        if (r.beginNew) {
          in.u8();  // isolation level
          r.newName = in.bVarChar();
        }
      }
      break;
    case kTmSave: r.name = in.bVarChar(); break;
    default: break;
  }
  return r;
}

}  // namespace quill::tds
