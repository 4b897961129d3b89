// What reading and decoding a call costs in memory, counted by the
// allocator of this test program.

#include "rpc/message_buffer.h"

#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <thread>
#include <vector>

#include "rpc/wire.h"

namespace {

// Bytes allocated by the thread that counts, and their peak.
std::atomic<long long> gLive{0};
std::atomic<long long> gPeak{0};
thread_local bool tCounting = false;

void* countedNew(size_t size) {
  void* p = std::malloc(size ? size : 1);
  if (!p) throw std::bad_alloc();
  if (tCounting) {
    long long now = gLive += static_cast<long long>(malloc_usable_size(p));
    long long peak = gPeak.load();
    while (now > peak && !gPeak.compare_exchange_weak(peak, now)) {
    }
  }
  return p;
}

void countedDelete(void* p) {
  if (!p) return;
  if (tCounting) gLive -= static_cast<long long>(malloc_usable_size(p));
  std::free(p);
}

}  // namespace

void* operator new(size_t size) { return countedNew(size); }
void* operator new[](size_t size) { return countedNew(size); }
void operator delete(void* p) noexcept { countedDelete(p); }
void operator delete[](void* p) noexcept { countedDelete(p); }
void operator delete(void* p, size_t) noexcept { countedDelete(p); }
void operator delete[](void* p, size_t) noexcept { countedDelete(p); }

namespace quill::rpc {
namespace {

// Reads one call through a socket pair and decodes it when it is accepted;
// returns the peak of the bytes allocated on the way.
long long peakOfReading(const std::string& call, size_t maxMessage, bool& accepted) {
  int fds[2];
  EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  std::thread writer([&] {
    const char* p = call.data();
    size_t left = call.size();
    while (left > 0) {
      ssize_t n = ::send(fds[1], p, std::min<size_t>(left, 64 * 1024), MSG_NOSIGNAL);
      if (n <= 0) break;
      p += n;
      left -= static_cast<size_t>(n);
    }
  });
  long long peak;
  {
    Stream stream(fds[0]);
    DecodeBudget budget(size_t{1} << 30);
    gLive = 0;
    gPeak = 0;
    tCounting = true;
    {
      MessageBuffer in(FrameLimits{maxMessage, 0, &budget});
      Frame frame;
      EXPECT_EQ(in.next(stream, frame), MessageBuffer::Status::Frame);
      accepted = frame.accepted;
      if (accepted) {
        Request request;
        decodeRequest(frame.data, frame.size, request);
      }
    }
    tCounting = false;
    peak = gPeak.load();
  }
  writer.join();
  ::close(fds[1]);
  return peak;
}

TEST(MessageBufferTest, ALargeStringCostsItsBytesAndOneCopy) {
  // The bytes as received plus the decoded string: twice the call. (A
  // buffer that doubled as it grew held 16 MiB for these 10, 2.6 times in
  // all.)
  struct Case {
    const char* what;
    std::vector<Variant> params;
  } cases[] = {
      {"a string", {Variant(std::string(10 << 20, 'x')), Variant(int32_t{1})}},
      {"a string and a binary", {Variant(std::string(10 << 20, 'x')), Variant(Variant::Bytes(5 << 20, 7))}},
  };
  for (const Case& c : cases) {
    std::string call;
    encodeRequest(call, 1, "ExecuteSQL", 0, c.params);
    bool accepted = false;
    long long peak = peakOfReading(call, size_t{64} << 20, accepted);
    EXPECT_TRUE(accepted) << c.what;
    EXPECT_LE(peak, static_cast<long long>(2.1 * static_cast<double>(call.size()))) << c.what << ": " << peak;
    EXPECT_GE(peak, static_cast<long long>(2 * call.size() - 4096)) << c.what << ": counted at all";
  }
}

TEST(MessageBufferTest, ManyTinyValuesAreReadWithoutBeingKept) {
  // 10 Mi one-byte integers: decoded, one VARIANT each, they took 65 times
  // the call's 10 MiB. The call is refused once that is clear, and the rest
  // of it passes through a small buffer.
  uint32_t count = 10u << 20;
  std::string call("\x94\x00\x07\xa4" "Echo" "\x91\xdd", 10);
  for (int shift : {24, 16, 8, 0}) call.push_back(static_cast<char>(count >> shift));
  call.append(count, '\x01');
  bool accepted = true;
  long long peak = peakOfReading(call, size_t{64} << 20, accepted);
  EXPECT_FALSE(accepted);
  EXPECT_LE(peak, 2 << 20) << peak;
}

}  // namespace
}  // namespace quill::rpc
