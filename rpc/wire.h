#pragma once
// The wire form of calls between clients and server objects: MessagePack-RPC
// requests [0, msgid, method, params] and responses [1, msgid, error, result],
// with VARIANT values in the MessagePack forms of the protocol (ext type 1
// Empty, 2 DATE, 3 CURRENCY, 4 the small and wide integer types).
//
// Encoders append to a std::string used as a byte buffer. Decoders read one
// complete value from memory; a malformed value throws ProtocolError, which
// costs the peer its connection. A well-formed value that is no VARIANT (a
// map, an unknown ext type) is not a protocol fault: it is reported per
// parameter so the call can fail with DISP_E_TYPEMISMATCH.
//
// Everything here is plain functions on values; any thread may call them.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/variant.h"

namespace quill::rpc {

// Nesting deeper than this is a protocol fault (bounds the decoder's stack).
inline constexpr int kMaxDepth = 64;

inline constexpr uint8_t kExtEmpty = 1;
inline constexpr uint8_t kExtDate = 2;
inline constexpr uint8_t kExtCurrency = 3;
inline constexpr uint8_t kExtTypedInteger = 4;

class ProtocolError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A call as the server receives it.
struct Request {
  uint32_t msgid = 0;
  bool byName = true;
  std::string methodName;  // when byName
  int32_t dispid = 0;      // otherwise
  std::vector<Variant> params;
  // First parameter that is no VARIANT (-1: none), and why.
  int badParam = -1;
  std::string badParamReason;
};

// The answer to one call. On success `values` is [retval, out1, ...]; a
// non-empty rawRetval (already encoded MessagePack) stands in for values[0].
struct Response {
  uint32_t msgid = 0;
  bool ok = true;
  int32_t hresult = 0;
  std::string description;
  std::string source;
  std::vector<Variant> values;
  std::string rawRetval;

  void fail(int32_t status, std::string message, std::string errorSource);
};

// --- encoding ---------------------------------------------------------------
void encodeNil(std::string& out);
void encodeBool(std::string& out, bool value);
void encodeInt(std::string& out, int64_t value);
void encodeUInt(std::string& out, uint64_t value);
void encodeString(std::string& out, std::string_view utf8);
void encodeArrayHeader(std::string& out, uint32_t size);
void encodeMapHeader(std::string& out, uint32_t size);
void encodeVariant(std::string& out, const Variant& value);

// method: a name, or a DISPID when methodName is empty.
void encodeRequest(std::string& out, uint32_t msgid, std::string_view methodName, int32_t dispid,
                   const std::vector<Variant>& params);
void encodeResponse(std::string& out, const Response& response);
// A payload left where it is: its bytes follow out[0, at).
struct OutsidePart {
  size_t at;
  const uint8_t* data;
  size_t size;
};
// As above, but the payloads of strings and byte arrays of at least
// `outsideFrom` bytes are not copied into `out`: the message is out's bytes
// with each part inserted at its place, in order. The parts point into
// `response`, which must outlive their writing.
void encodeResponse(std::string& out, const Response& response, std::vector<OutsidePart>& outside,
                    size_t outsideFrom);

// --- decoding ---------------------------------------------------------------
// Reads MessagePack from a memory range; every read is bounds-checked.
class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}
  size_t remaining() const { return static_cast<size_t>(end_ - p_); }
  const uint8_t* position() const { return p_; }

  // Reads one value as a VARIANT. Returns false (the value consumed, `why`
  // set) when it is well-formed MessagePack but no VARIANT.
  bool readVariant(Variant& out, std::string& why, int depth = 0);
  // Skips one value of any kind.
  void skip(int depth = 0);

  uint8_t peek() const;
  bool isNil() const { return remaining() && peek() == 0xc0; }
  bool isString() const;
  bool isInteger() const;
  // Throws ProtocolError unless the next value has the asked form.
  uint32_t readArrayHeader();
  uint32_t readMapHeader();
  std::string readString();
  int64_t readInt();      // any integer that fits int64
  uint64_t readUInt();    // any non-negative integer

 private:
  uint8_t byte();
  const uint8_t* take(size_t n);
  uint64_t bigEndian(size_t n);
  uint32_t containerSize(uint8_t tag, uint8_t fixBase, uint8_t fixMask, uint8_t t16, uint8_t t32,
                         const char* what);
  bool readExt(uint8_t type, const uint8_t* payload, size_t size, Variant& out, std::string& why);

  const uint8_t* p_;
  const uint8_t* end_;
};

// Decodes one complete request occupying exactly [data, data + size).
// Throws ProtocolError when it is no request.
void decodeRequest(const uint8_t* data, size_t size, Request& out);

// A response as the client receives it. rawResult holds the encoded result
// array; values is filled when every element is a VARIANT (valuesDecoded).
struct DecodedResponse {
  uint32_t msgid = 0;
  bool ok = false;
  int32_t hresult = 0;
  std::string description;
  std::string source;
  std::vector<Variant> values;
  bool valuesDecoded = false;
  std::string rawResult;
};
void decodeResponse(const uint8_t* data, size_t size, DecodedResponse& out);

}  // namespace quill::rpc
