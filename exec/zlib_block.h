#pragma once
// The compressed block (ZlibBlock) that packets and file downloads travel
// in: the uncompressed length as 32-bit little-endian, then the data as one
// zlib stream (RFC 1950) at level 1, window 15 bits, memory level 8,
// default strategy. No shared state: any thread may call.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/variant.h"

namespace quill::exec {

// Empty input gives an empty block (no length, no stream). Throws
// QuillError when zlib fails or the input exceeds 4 GiB - 1.
std::vector<uint8_t> zlibBlock(const uint8_t* data, size_t size);
inline std::vector<uint8_t> zlibBlock(const std::vector<uint8_t>& data) {
  return zlibBlock(data.data(), data.size());
}

// The data of a block: exactly the length it announces. An empty block
// gives no bytes. Throws QuillError for a damaged or truncated block.
std::vector<uint8_t> readZlibBlock(const uint8_t* block, size_t size);
inline std::vector<uint8_t> readZlibBlock(const std::vector<uint8_t>& block) {
  return readZlibBlock(block.data(), block.size());
}

// The compressed form of a data packet (the result of OpenProcNew with
// RET_ZIPPED): a byte array holding the ZlibBlock of the packet's bytes.
// Throws QuillError when the packet is not a byte array.
Variant compressPacket(const Variant& packet);

// OpenProcNew's rule for its "PUB_ZIPDATA" threshold (nullptr: the client
// sent none): a threshold that is not Null and is an integer or boolean
// counts as its 32-bit value (2147483647 when it does not fit); the packet
// is compressed when it is a byte array and threshold < its size - 1.
bool packetOverThreshold(const Variant* threshold, const Variant& packet);

}  // namespace quill::exec
