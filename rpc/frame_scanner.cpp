/*
 * Finds where a MessagePack message ends without decoding it. header() reads one value's header,
 * open() pushes a counter of pending children for each container, payload() records string, binary
 * and ext bytes to skip, and valueDone() pops counters as containers complete. scan() alternates
 * between skipping payload and reading headers until the outermost value is done, and keeps its
 * offset between calls so bytes fed again are not rescanned.
 */
#include "rpc/frame_scanner.h"

#include <algorithm>

namespace quill::rpc {

void FrameScanner::reset() {
  base_ = 0;
  offset_ = 0;
  skip_ = 0;
  values_ = 0;
  payload_ = 0;
  depth_ = 0;
  done_ = false;
}

void FrameScanner::valueDone() {
  while (depth_ > 0) {
    // pending_ is indexed by depth starting at 1. Each finished value decrements its parent's
    // count, and a container whose count reaches zero is itself a finished value of the level
    // above, so in [[1]] the 1 closes both levels.
    if (--pending_[static_cast<size_t>(depth_)] > 0) return;
    --depth_;  // that container is complete: a value of its parent
  }
  done_ = true;
}

void FrameScanner::open(uint64_t children) {
  // An empty container is finished at once and pushes no level.
  if (children == 0) return valueDone();
  if (depth_ >= kMaxDepth) throw ProtocolError("Nesting too deep");
  pending_[static_cast<size_t>(++depth_)] = children;
}

void FrameScanner::rebase(size_t bytes) {
  // The count is clamped to what has been scanned, and base_ keeps the forgotten bytes so size
  // checks still count the whole message.
  size_t n = std::min(bytes, offset_);
  base_ += n;
  offset_ -= n;
}

void FrameScanner::payload(uint64_t bytes) {
  // The declared length is checked before any payload arrives, so an oversized string is refused
  // at its header; bytes is tested alone first so the sum cannot overflow.
  if (bytes > maxMessage_ || base_ + offset_ + bytes > maxMessage_) throw ProtocolError("Message too large");
  payload_ += bytes;
  skip_ = bytes;
  // A zero-length payload leaves nothing to skip, so the value finishes here.
  if (bytes == 0) valueDone();
}

bool FrameScanner::header(const uint8_t* data, size_t size) {
  uint8_t tag = data[offset_];
  auto need = [&](size_t n) { return offset_ + n <= size; };
  auto be = [&](size_t from, size_t n) {
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) v = (v << 8) | data[offset_ + from + i];
    return v;
  };
  // Single-byte values: positive and negative fixints, nil, false and true.
  if (tag <= 0x7f || tag >= 0xe0 || tag == 0xc0 || tag == 0xc2 || tag == 0xc3) {
    offset_ += 1;
    valueDone();
    return true;
  }
  if (tag >= 0x80 && tag <= 0x8f) {
    offset_ += 1;
    // A fixmap counts two children per entry, one for the key and one for the value.
    open(uint64_t{tag & 0x0fu} * 2);
    return true;
  }
  if (tag >= 0x90 && tag <= 0x9f) {
    offset_ += 1;
    open(tag & 0x0fu);
    return true;
  }
  if (tag >= 0xa0 && tag <= 0xbf) {
    offset_ += 1;
    payload(tag & 0x1fu);
    return true;
  }
  size_t lenBytes;
  switch (tag) {
    case 0xcc: case 0xd0: if (!need(2)) return false; offset_ += 2; valueDone(); return true;
    case 0xcd: case 0xd1: if (!need(3)) return false; offset_ += 3; valueDone(); return true;
    case 0xca: case 0xce: case 0xd2: if (!need(5)) return false; offset_ += 5; valueDone(); return true;
    case 0xcb: case 0xcf: case 0xd3: if (!need(9)) return false; offset_ += 9; valueDone(); return true;
    case 0xd4: case 0xd5: case 0xd6: case 0xd7: case 0xd8: {
      if (!need(2)) return false;
      offset_ += 2;
      // Fixext has a type byte after the tag and a payload of 1, 2, 4, 8 or 16 bytes.
      payload(uint64_t{1} << (tag - 0xd4));
      return true;
    }
    // The str and bin forms with 1-, 2- or 4-byte big-endian lengths read their length after the
    // switch.
    case 0xc4: case 0xd9: lenBytes = 1; break;
    case 0xc5: case 0xda: lenBytes = 2; break;
    case 0xc6: case 0xdb: lenBytes = 4; break;
    // Ext with a 1-, 2- or 4-byte length: the tag, the length bytes and a type byte make a header
    // of 2 + n bytes.
    case 0xc7: case 0xc8: case 0xc9: {
      size_t n = size_t{1} << (tag - 0xc7);
      if (!need(2 + n)) return false;
      uint64_t len = be(1, n);
      offset_ += 2 + n;
      payload(len);
      return true;
    }
    case 0xdc: case 0xdd: case 0xde: case 0xdf: {
      size_t n = tag == 0xdc || tag == 0xde ? 2 : 4;
      if (!need(1 + n)) return false;
      uint64_t count = be(1, n);
      offset_ += 1 + n;
      open(tag >= 0xde ? count * 2 : count);
      return true;
    }
    default:
      throw ProtocolError("Bad MessagePack byte");
  }
  if (!need(1 + lenBytes)) return false;
  uint64_t len = be(1, lenBytes);
  offset_ += 1 + lenBytes;
  payload(len);
  return true;
}

size_t FrameScanner::scan(const uint8_t* data, size_t size) {
  while (!done_) {
    if (skip_ > 0) {
      size_t avail = size - offset_;
      size_t step = static_cast<size_t>(std::min<uint64_t>(skip_, avail));
      offset_ += step;
      skip_ -= step;
      // The payload is not all here yet: return 0 and go on skipping on the next call.
      if (skip_ > 0) return 0;
      valueDone();
      continue;
    }
    if (offset_ >= size) return 0;
    if (!header(data, size)) return 0;
    ++values_;
    // Also checked after each header, since header bytes count toward the cap as well.
    if (base_ + offset_ > maxMessage_) throw ProtocolError("Message too large");
  }
  return offset_;
}

}  // namespace quill::rpc
