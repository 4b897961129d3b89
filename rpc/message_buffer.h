#pragma once
// Cuts the byte stream of one connection into whole MessagePack messages
// (the protocol has no framing of its own), and holds each message's cost
// in check while it arrives:
//
//   time    a message once begun must arrive whole within the frame time
//           (a peer that stops half-way loses its connection)
//   size    a message over maxMessage is a protocol fault
//   memory  a message costs its bytes plus what decoding it will make of
//           them: about its payload again (strings and binaries are copied
//           once) and one VARIANT per value. Up to kFreeAllowance that is
//           free; a larger message takes its cost from the process-wide
//           DecodeBudget as it becomes known, and it is refused (read to
//           its end without being kept, then answered with an error) when
//           the budget cannot spare it or when its values would cost more
//           than kMaxValueExpansion times its bytes.
//
// The buffer grows to what a message is known to need (a string's declared
// length), so a large string is received into one block, not copied from
// block to doubled block.
//
// One per connection; used by one thread at a time.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "rpc/decode_budget.h"
#include "rpc/frame_scanner.h"
#include "rpc/stream.h"

namespace quill::rpc {

inline constexpr size_t kFreeAllowance = size_t{1} << 20;
inline constexpr size_t kMaxValueExpansion = 16;

struct FrameLimits {
  size_t maxMessage = size_t{64} << 20;
  int frameTimeoutMilliseconds = 0;  // 0: no limit
  DecodeBudget* budget = nullptr;    // null: no limit on the cost (a client)
  size_t freeAllowance = kFreeAllowance;
};

// One message taken from the stream.
struct Frame {
  // false: the message was refused; answer msgid with hresult/reason.
  bool accepted = true;
  const uint8_t* data = nullptr;  // the whole message, valid until the next read
  size_t size = 0;
  uint32_t msgid = 0;
  int32_t hresult = 0;
  std::string reason;
  // The message's share of the budget; hold it until its answer is written.
  DecodeBudget::Grant grant;
};

class MessageBuffer {
 public:
  explicit MessageBuffer(FrameLimits limits);

  enum class Status { Frame, End, TimedOut };
  // The next message, reading as needed: End when the peer closed between
  // messages (or in one), TimedOut when a begun message did not arrive in
  // time. Throws ProtocolError on a protocol fault.
  Status next(Stream& stream, Frame& frame);

  // For a reader that must not wait: takes what the stream has now, until
  // a message is whole or `upTo` bytes are buffered. After Whole, next()
  // hands out that message without reading.
  enum class Fill { Whole, More, Closed };
  Fill fillNow(Stream& stream, size_t upTo);

  // Whether bytes of a message are waiting, how many, and when the message
  // must be whole (kNoDeadline when none is begun or there is no limit).
  bool begun() const { return end_ > begin_; }
  size_t buffered() const { return end_ - begin_; }
  Deadline frameDeadline() const { return frameDeadline_; }
  // The first buffered byte (begun() must be true).
  uint8_t firstByte() const { return buffer_[begin_]; }

 private:
  // Scans what is buffered: true when a whole message (or a refused one)
  // is there.
  bool scanBuffered();
  // Charges the cost known so far; switches to refusing when it cannot.
  void account();
  void refuse(int32_t hresult, std::string reason);
  void makeRoom();
  void take(Frame& frame);
  IoStatus readMore(Stream& stream, Deadline deadline);

  FrameLimits limits_;
  FrameScanner scanner_;
  std::unique_ptr<uint8_t[]> buffer_;
  size_t capacity_ = 0;
  size_t begin_ = 0;
  size_t end_ = 0;
  size_t wholeLength_ = 0;      // > 0: a whole message of that length at begin_
  size_t handedOutLength_ = 0;  // the message handed out last
  Deadline frameDeadline_ = kNoDeadline;
  DecodeBudget::Grant grant_;
  bool refusing_ = false;
  Frame refusal_;
};

}  // namespace quill::rpc
