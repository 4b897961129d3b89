// Feeds arbitrary bytes, as a peer would send them, through the reader of
// a connection's calls with a tiny decoding budget, so that calls are
// accepted, refused and read through without being kept: every message
// handed out must decode or fail as a protocol fault, and every share of
// the budget must come back.

#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

#include "rpc/message_buffer.h"
#include "rpc/stream.h"
#include "rpc/wire.h"

using namespace quill::rpc;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return 0;
  // Inputs are small (max_len), so the socket takes them whole.
  if (size > 0 && ::send(fds[1], data, size, MSG_NOSIGNAL) != static_cast<ssize_t>(size)) std::abort();
  ::shutdown(fds[1], SHUT_WR);
  DecodeBudget budget(256);
  {
    Stream stream(fds[0]);
    MessageBuffer in(FrameLimits{2048, 0, &budget, 32});
    size_t handedOut = 0;
    for (int i = 0; i < 10000; ++i) {
      Frame frame;
      MessageBuffer::Status status;
      try {
        status = in.next(stream, frame);
      } catch (const ProtocolError&) {
        break;
      }
      if (status != MessageBuffer::Status::Frame) break;
      if (frame.accepted) {
        handedOut += frame.size;
        if (frame.size == 0 || handedOut > size) std::abort();
        Request request;
        try {
          decodeRequest(frame.data, frame.size, request);
        } catch (const ProtocolError&) {
        }
      }
    }
  }
  if (budget.inUse() != 0) std::abort();
  ::close(fds[1]);
  return 0;
}
