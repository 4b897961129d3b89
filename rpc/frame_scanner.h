#pragma once
// Finds where one MessagePack value ends in a byte stream that arrives in
// pieces, without decoding it: the stream has no framing of its own.
//
// Feed the bytes received so far for the current message (always from its
// first byte, or from where rebase() left it; the scanner remembers how far
// it got). scan() returns the message's length (counted from the first byte
// fed) once it is complete, 0 while more bytes are needed, and
// throws ProtocolError for bad MessagePack, nesting deeper than kMaxDepth or
// a message longer than the cap. Memory use is fixed: the scanner keeps one
// counter per open container, never the containers' declared sizes' worth.
//
// One scanner per connection; not thread-safe.

#include <array>
#include <cstddef>
#include <cstdint>

#include "rpc/wire.h"

namespace quill::rpc {

class FrameScanner {
 public:
  explicit FrameScanner(size_t maxMessage) : maxMessage_(maxMessage) {}

  size_t scan(const uint8_t* data, size_t size);
  // Starts over for the next message.
  void reset();

  // What the current message is known to hold so far: its bytes up to the
  // end of the value being read (a string's declared length included), the
  // values begun and the bytes of string, binary and ext payloads declared.
  uint64_t committedBytes() const { return base_ + offset_ + skip_; }
  uint64_t values() const { return values_; }
  uint64_t payloadBytes() const { return payload_; }
  // Payload bytes the current value still needs (0 between values).
  uint64_t pendingPayload() const { return skip_; }
  // Bytes of the message scanned so far, from the first byte fed since the
  // last rebase.
  size_t scanned() const { return offset_; }
  // Forgets the first `bytes` (at most scanned()) of what was fed: further
  // calls of scan() feed the bytes from there on. For skipping a message
  // without keeping it.
  void rebase(size_t bytes);

 private:
  // Consumes one header at offset_; false when its bytes are not all there.
  bool header(const uint8_t* data, size_t size);
  void valueDone();
  void open(uint64_t children);
  void payload(uint64_t bytes);

  size_t maxMessage_;
  uint64_t base_ = 0;
  size_t offset_ = 0;
  uint64_t skip_ = 0;
  uint64_t values_ = 0;
  uint64_t payload_ = 0;
  int depth_ = 0;
  bool done_ = false;
  std::array<uint64_t, kMaxDepth + 1> pending_{};
};

}  // namespace quill::rpc
