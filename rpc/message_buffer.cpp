#include "rpc/message_buffer.h"

#include <algorithm>
#include <cstring>

#include "core/variant.h"
#include "rpc/wire.h"

namespace quill::rpc {
namespace {

constexpr size_t kInitialBuffer = 4096;
constexpr size_t kKeepBuffer = 64 * 1024;
constexpr int32_t kEOutOfMemory = static_cast<int32_t>(0x8007000Eu);

const char* const kTooManyValues = "The call holds too many values for its size";
const char* const kBudgetSpent = "The server is busy with other large calls; try again later";

}  // namespace

MessageBuffer::MessageBuffer(FrameLimits limits) : limits_(limits), scanner_(limits.maxMessage) {}

void MessageBuffer::refuse(int32_t hresult, std::string reason) {
  // The msgid comes before anything that could make a message costly.
  Reader r(buffer_.get() + begin_, end_ - begin_);
  if (r.readArrayHeader() != 4 || !r.isInteger() || r.readInt() != 0 || !r.isInteger())
    throw ProtocolError("Not a request");
  uint64_t msgid = r.readUInt();
  if (msgid > UINT32_MAX) throw ProtocolError("Bad msgid");
  refusal_ = Frame();
  refusal_.accepted = false;
  refusal_.msgid = static_cast<uint32_t>(msgid);
  refusal_.hresult = hresult;
  refusal_.reason = std::move(reason);
  grant_.release();
  refusing_ = true;
}

void MessageBuffer::account() {
  if (!limits_.budget) return;
  uint64_t committed = scanner_.committedBytes();
  uint64_t valuesCost = scanner_.values() * sizeof(Variant);
  uint64_t cost = committed + scanner_.payloadBytes() + valuesCost;
  if (cost <= limits_.freeAllowance) return;
  if (valuesCost > kMaxValueExpansion * committed) return refuse(kEOutOfMemory, kTooManyValues);
  if (cost <= grant_.bytes()) return;
  if (!grant_.grow(*limits_.budget, static_cast<size_t>(cost - grant_.bytes()))) refuse(kEOutOfMemory, kBudgetSpent);
}

bool MessageBuffer::scanBuffered() {
  if (wholeLength_) return true;
  if (end_ == begin_) return false;
  if (frameDeadline_ == kNoDeadline) frameDeadline_ = deadlineIn(limits_.frameTimeoutMilliseconds);
  size_t n = scanner_.scan(buffer_.get() + begin_, end_ - begin_);
  if (!refusing_) account();
  if (n) {
    wholeLength_ = n;
    return true;
  }
  if (refusing_) {
    // A refused message is read to its end without being kept.
    size_t drop = scanner_.scanned();
    scanner_.rebase(drop);
    begin_ += drop;
  }
  return false;
}

void MessageBuffer::take(Frame& frame) {
  if (refusing_) {
    frame = std::move(refusal_);
  } else {
    frame = Frame();
    frame.data = buffer_.get() + begin_;
    frame.size = wholeLength_;
    frame.grant = std::move(grant_);
  }
  handedOutLength_ = wholeLength_;
  wholeLength_ = 0;
  refusing_ = false;
  scanner_.reset();
  frameDeadline_ = kNoDeadline;
}

void MessageBuffer::makeRoom() {
  if (begin_ == end_) {
    begin_ = end_ = 0;
    // An idle connection keeps only a small buffer.
    if (!buffer_ || capacity_ > kKeepBuffer) {
      buffer_ = std::make_unique_for_overwrite<uint8_t[]>(kInitialBuffer);
      capacity_ = kInitialBuffer;
    }
  }
  size_t have = end_ - begin_;
  // Room for what the message is known to need and one more read (the
  // small values after a payload, the header of the next).
  uint64_t pending = refusing_ ? 0 : std::min<uint64_t>(scanner_.pendingPayload(), limits_.maxMessage);
  size_t need = have + static_cast<size_t>(pending) + kInitialBuffer;
  if (end_ < capacity_ && need <= capacity_ - begin_) return;
  if (need <= capacity_) {
    std::memmove(buffer_.get(), buffer_.get() + begin_, have);
    begin_ = 0;
    end_ = have;
    return;
  }
  // A declared payload is received into a block of its size; otherwise the
  // block grows by a quarter, which copies the whole of a message of small
  // values about four times and keeps the last block close to its size.
  size_t grown = pending >= kInitialBuffer ? need : std::max(need, have + have / 4);
  auto bigger = std::make_unique_for_overwrite<uint8_t[]>(grown);
  std::memcpy(bigger.get(), buffer_.get() + begin_, have);
  buffer_ = std::move(bigger);
  capacity_ = grown;
  begin_ = 0;
  end_ = have;
}

IoStatus MessageBuffer::readMore(Stream& stream, Deadline deadline) {
  makeRoom();
  size_t got = 0;
  IoStatus status = stream.read(buffer_.get() + end_, capacity_ - end_, got, deadline);
  end_ += got;
  return status;
}

MessageBuffer::Status MessageBuffer::next(Stream& stream, Frame& frame) {
  begin_ += handedOutLength_;
  handedOutLength_ = 0;
  for (;;) {
    if (scanBuffered()) {
      take(frame);
      return Status::Frame;
    }
    IoStatus status = readMore(stream, begun() ? frameDeadline_ : kNoDeadline);
    if (status == IoStatus::Closed) return Status::End;
    if (status == IoStatus::TimedOut) return Status::TimedOut;
  }
}

MessageBuffer::Fill MessageBuffer::fillNow(Stream& stream, size_t upTo) {
  begin_ += handedOutLength_;
  handedOutLength_ = 0;
  for (;;) {
    if (scanBuffered()) return Fill::Whole;
    if (buffered() >= upTo) return Fill::More;
    IoStatus status = readMore(stream, Deadline::min());
    if (status == IoStatus::Closed) return Fill::Closed;
    if (status == IoStatus::TimedOut) return Fill::More;
  }
}

}  // namespace quill::rpc
