// Feeds arbitrary bytes to everything that reads what a peer sends: the
// frame scanner (whole and in two pieces), the request and response
// decoders and the readable rendering; checks that the scanner and the
// decoder agree on where a request ends, and that decoded parameters encode
// back to bytes that decode to the same encoding.

#include <cstdint>
#include <cstdlib>
#include <string>

#include "rpc/cli_values.h"
#include "rpc/frame_scanner.h"
#include "rpc/wire.h"

using namespace quill::rpc;

namespace {

size_t scanWhole(const uint8_t* data, size_t size) {
  FrameScanner scanner(size_t{1} << 20);
  try {
    return scanner.scan(data, size);
  } catch (const ProtocolError&) {
    return SIZE_MAX;
  }
}

size_t scanInTwo(const uint8_t* data, size_t size) {
  FrameScanner scanner(size_t{1} << 20);
  try {
    size_t n = scanner.scan(data, size / 2);
    return n ? n : scanner.scan(data, size);
  } catch (const ProtocolError&) {
    return SIZE_MAX;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  size_t whole = scanWhole(data, size);
  if (whole != scanInTwo(data, size)) std::abort();

  Request request;
  bool decoded = false;
  try {
    decodeRequest(data, size, request);
    decoded = true;
  } catch (const ProtocolError&) {
  }
  // A request occupies the whole input, so the scanner must end it there.
  if (decoded && whole != size) std::abort();
  if (decoded) {
    std::string once, twice;
    encodeRequest(once, request.msgid, request.methodName, request.dispid, request.params);
    Request again;
    decodeRequest(reinterpret_cast<const uint8_t*>(once.data()), once.size(), again);
    encodeRequest(twice, again.msgid, again.methodName, again.dispid, again.params);
    if (once != twice) std::abort();
  }

  DecodedResponse response;
  try {
    decodeResponse(data, size, response);
  } catch (const ProtocolError&) {
  }
  try {
    renderMessagePack(data, size);
  } catch (const ProtocolError&) {
  }
  return 0;
}
