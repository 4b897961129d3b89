// The registration exchange against a loopback directory stub: each reply,
// the request on the wire, silence, a refused port, cancellation.

#include "remote/register_server.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "core/encoding.h"
#include "remote/directory_stub.h"

namespace quill::remote {
namespace {

using Clock = std::chrono::steady_clock;

// Builds options for one port with a time limit of 5000 ms unless given. The silent test passes
// 300 to keep its wait short, and the cancel test passes 30000 so that only cancellation can end
// its exchange early.
DirectoryOptions at(uint16_t port, int timeLimitMs = 5000) {
  DirectoryOptions o;
  o.port = port;
  o.timeLimit = std::chrono::milliseconds(timeLimitMs);
  return o;
}

// A loopback port on which nothing listens (bound, then closed).
uint16_t closedPort() {
  // The address is zero-initialised, so sin_port is 0 and bind lets the system pick a free
  // loopback port. getsockname reads that port back, and after close nothing listens there, so a
  // connect to it is refused.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

// The stub gives each reply in turn. The last three cases show that only the exact bytes of the
// three braced words are recognised: a bare word, a trailing CRLF and lower case all fall through
// to the same fallback result.
TEST(RegisterServerTest, EachReplyMapsToItsResult) {
  struct {
    const char* reply;
    const char* result;
  } cases[] = {
      {"{@OK}", "连接成功"},
      {"{@ERROR}", "连接错误"},
      {"{@REPEAT}", "服务器别名重复"},
      {"OK", "服务器地址不正确"},
      {"{@OK}\r\n", "服务器地址不正确"},  // compared whole
      {"{@ok}", "服务器地址不正确"},
  };
  DirectoryStub stub;
  for (const auto& c : cases) {
    stub.setReply(c.reply);
    // The reply is streamed as the failure context, so a failing case names the reply that caused
    // it.
    EXPECT_EQ(RegisterAtDirectory("127.0.0.1", "companyalias1", "pw", at(stub.port())), c.result) << c.reply;
  }
  // One request per case shows that each exchange sent its request, whether or not the reply was
  // recognised.
  EXPECT_EQ(stub.requests().size(), std::size(cases));
}

TEST(RegisterServerTest, RequestTextInTheNarrowCodePage) {
  // With an empty password the P tags are still written, with nothing between them.
  EXPECT_EQ(directoryRequest("abc", ""), "{#Connect}{#N}abc{##N}{#P}{##P}");
  DirectoryStub stub;
  // Only the non-ASCII characters change on the wire. The ASCII "abc" passes through as the same
  // bytes, as the expected request below shows.
  ASSERT_EQ(RegisterAtDirectory("127.0.0.1", "公司别名abc", "密码", at(stub.port())), "连接成功");
  ASSERT_EQ(stub.requests().size(), 1u);
  // GBK: 公司别名 = B9AB CBBE B1F0 C3FB, 密码 = C3DC C2EB.
  EXPECT_EQ(stub.requests()[0], "{#Connect}{#N}\xB9\xAB\xCB\xBE\xB1\xF0\xC3\xFB"
                                "abc{##N}{#P}\xC3\xDC\xC2\xEB{##P}");
}

TEST(RegisterServerTest, SilentDirectoryEndsAtTheTimeLimitWithTheEmptyResult) {
  DirectoryStub stub;
  stub.setSilent(true);
  auto start = Clock::now();
  // A stub that never answers yields the empty result rather than one of the reply texts.
  EXPECT_EQ(RegisterAtDirectory("127.0.0.1", "companyalias1", "pw", at(stub.port(), 300)), "");
  auto took = Clock::now() - start;
  // The lower bound shows the exchange waited out the whole 300 ms limit. The upper bound shows it
  // did not fall back to the 5000 ms default.
  EXPECT_GE(took, std::chrono::milliseconds(300));
  EXPECT_LT(took, std::chrono::seconds(5));
  EXPECT_EQ(stub.requests().size(), 1u);  // the request went out; no answer came
}

TEST(RegisterServerTest, NoDirectoryGivesTheEmptyResult) {
  // A refused connection gives the empty result, and an empty host gives it too.
  EXPECT_EQ(RegisterAtDirectory("127.0.0.1", "companyalias1", "pw", at(closedPort())), "");
  EXPECT_EQ(RegisterAtDirectory("", "companyalias1", "pw", at(closedPort())), "");
  // A directory that closes without a word.
  DirectoryStub stub("");
  EXPECT_EQ(RegisterAtDirectory("127.0.0.1", "companyalias1", "pw", at(stub.port())), "");
}

// The flag is shared through a pointer in the options. Ending under 10 s against a 30 s limit
// shows that the cancellation ended the wait, not the time limit.
TEST(RegisterServerTest, CancelEndsAWaitingExchange) {
  DirectoryStub stub;
  stub.setSilent(true);
  std::atomic<bool> cancel{false};
  DirectoryOptions o = at(stub.port(), 30000);
  o.cancel = &cancel;
  std::thread canceller([&] {
    // The canceller waits until the stub has seen the request, up to 5000 ms, so the flag is set
    // while the exchange is waiting for the reply.
    stub.waitForRequests(1, 5000);
    cancel = true;
  });
  auto start = Clock::now();
  EXPECT_EQ(RegisterAtDirectory("127.0.0.1", "companyalias1", "pw", o), "");
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
  // The thread must be joined before it is destroyed, or std::thread terminates the process.
  canceller.join();
}

TEST(RegisterServerTest, ResolveIPv4) {
  // Dotted addresses come back unchanged. An empty name resolves to an address of this host, which
  // is checked only for having four dotted parts.
  EXPECT_EQ(ResolveIPv4("127.0.0.1"), "127.0.0.1");
  EXPECT_EQ(ResolveIPv4("10.1.2.3"), "10.1.2.3");
  std::string own = ResolveIPv4("");
  EXPECT_FALSE(own.empty());
  EXPECT_EQ(std::count(own.begin(), own.end(), '.'), 3) << own;
}

}  // namespace
}  // namespace quill::remote
