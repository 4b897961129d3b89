/*
 * Builds and reads length-prefixed zlib blocks and decides when a data packet is compressed.
 * zlibBlock writes the length and then deflates in a single Z_FINISH call into a buffer sized by
 * deflateBound. readZlibBlock checks the announced length, inflates into exactly that many bytes
 * and rejects streams that end early or late. compressPacket and packetOverThreshold apply this to
 * byte-array variants.
 */
#include "exec/zlib_block.h"

#include <zlib.h>

#include <cstring>
#include <limits>
#include <string>

#include "core/error.h"

namespace quill::exec {
namespace {

constexpr int kLevel = 1;
constexpr int kWindowBits = 15;
constexpr int kMemLevel = 8;
constexpr size_t kLengthSize = 4;

[[noreturn]] void zlibFailure(const char* what, const z_stream& stream, int code) {
  std::string message = what;
  message.append(": ").append(stream.msg ? stream.msg : zError(code));
  throw QuillError(message);
}

}  // namespace

std::vector<uint8_t> zlibBlock(const uint8_t* data, size_t size) {
  if (size == 0) return {};
  // The prefix has 32 bits, so it cannot describe larger inputs.
  if (size > std::numeric_limits<uint32_t>::max()) throw QuillError("Data too large to compress");
  z_stream stream{};
  int rc = deflateInit2(&stream, kLevel, Z_DEFLATED, kWindowBits, kMemLevel, Z_DEFAULT_STRATEGY);
  if (rc != Z_OK) zlibFailure("Compression failed", stream, rc);
  // deflateBound gives the worst-case output, so one Z_FINISH call fits and any result other than
  // Z_STREAM_END is an error.
  uLong bound = deflateBound(&stream, static_cast<uLong>(size));
  std::vector<uint8_t> block(kLengthSize + bound);
  uint32_t length = static_cast<uint32_t>(size);
  // Little-endian: a length of 0x00012345 gives the bytes 45 23 01 00.
  for (size_t i = 0; i < kLengthSize; ++i) block[i] = static_cast<uint8_t>(length >> (8 * i));
  stream.next_in = const_cast<Bytef*>(data);
  stream.avail_in = static_cast<uInt>(size);
  stream.next_out = block.data() + kLengthSize;
  stream.avail_out = static_cast<uInt>(bound);
  rc = deflate(&stream, Z_FINISH);
  if (rc != Z_STREAM_END) {
    deflateEnd(&stream);
    zlibFailure("Compression failed", stream, rc);
  }
  // Shrinks the buffer to the prefix plus what deflate actually wrote.
  block.resize(kLengthSize + stream.total_out);
  deflateEnd(&stream);
  return block;
}

std::vector<uint8_t> readZlibBlock(const uint8_t* block, size_t size) {
  if (size == 0) return {};
  // Under 6 bytes there is no room for the prefix plus a 2-byte zlib header.
  if (size < kLengthSize + 2) throw QuillError("Compressed block is truncated");
  if (size > std::numeric_limits<uint32_t>::max()) throw QuillError("Compressed block too large");
  uint32_t length = 0;
  for (size_t i = 0; i < kLengthSize; ++i) length |= uint32_t{block[i]} << (8 * i);
  // Deflate expands at most about 1032:1; a larger claim is no block of ours.
  if (length / 1032 > size) throw QuillError("Compressed block is damaged");
  std::vector<uint8_t> data(length);
  z_stream stream{};
  int rc = inflateInit2(&stream, kWindowBits);
  if (rc != Z_OK) zlibFailure("Decompression failed", stream, rc);
  stream.next_in = const_cast<Bytef*>(block + kLengthSize);
  stream.avail_in = static_cast<uInt>(size - kLengthSize);
  // One byte of spare room shows a stream longer than announced.
  uint8_t spare = 0;
  stream.next_out = length ? data.data() : &spare;
  stream.avail_out = length ? length : 1;
  rc = inflate(&stream, Z_FINISH);
  // Both tests are needed: Z_STREAM_END with fewer bytes than announced means a short stream, and
  // anything else means a longer or damaged one.
  bool exact = rc == Z_STREAM_END && stream.total_out == length;
  inflateEnd(&stream);
  if (!exact) throw QuillError("Compressed block is damaged");
  return data;
}

Variant compressPacket(const Variant& packet) {
  if (packet.type() != VarType::ByteArray) throw QuillError("The data packet is not a byte array");
  const Variant::Bytes& bytes = packet.rawBytes();
  return Variant(zlibBlock(bytes.data(), bytes.size()));
}

bool packetOverThreshold(const Variant* threshold, const Variant& packet) {
  // A missing, Null or non-integer, non-boolean threshold never compresses.
  if (!threshold || !(threshold->isIntegral() || threshold->type() == VarType::Bool)) return false;
  if (packet.type() != VarType::ByteArray) return false;
  int64_t limit = INT32_MAX;
  try {
    limit = threshold->toInt32();
  } catch (const QuillError&) {
    // Too large for 32 bits: the largest threshold.
  }
  // For a 102-byte packet the bound is 101, so a threshold of 100 compresses and 101 does not. An
  // empty packet gives -1.
  int64_t upperBound = static_cast<int64_t>(packet.rawBytes().size()) - 1;
  return limit < upperBound;
}

}  // namespace quill::exec
