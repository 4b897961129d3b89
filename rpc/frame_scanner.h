#pragma once
// Finds where one MessagePack value ends in a byte stream that arrives in
// pieces, without decoding it: the stream has no framing of its own.
//
// Feed the bytes received so far for the current message (always from its
// first byte; the scanner remembers how far it got). scan() returns the
// message's length once it is complete, 0 while more bytes are needed, and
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

 private:
  // Consumes one header at offset_; false when its bytes are not all there.
  bool header(const uint8_t* data, size_t size);
  void valueDone();
  void open(uint64_t children);
  void payload(uint64_t bytes);

  size_t maxMessage_;
  size_t offset_ = 0;
  uint64_t skip_ = 0;
  int depth_ = 0;
  bool done_ = false;
  std::array<uint64_t, kMaxDepth + 1> pending_{};
};

}  // namespace quill::rpc
