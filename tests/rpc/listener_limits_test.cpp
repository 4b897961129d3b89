// What one client can make the listener hold, and for how long: half-sent
// calls, silent TLS sockets, refusals at the connection cap, and the memory
// of calls being decoded.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <fstream>
#include <string>
#include <vector>

#include "core/error.h"
#include "rpc/client.h"
#include "rpc/listener.h"
#include "tests/rpc/listener_fixture.h"
#include "tests/tls_files.h"

namespace quill::rpc {
namespace {

using testing::ListenerTest;
using testing::TestObject;
using quill::testing::TlsFiles;
using testing::waitFor;

// The status both memory refusals below must carry, compared as an unsigned 32-bit value after
// casting the result's hresult, so its sign bit causes no mismatch.
constexpr uint32_t kEOutOfMemory = 0x8007000Eu;

// Encodes one request into a fresh string, always with 0 as encodeRequest's fourth argument, so
// tests can send the bytes whole or cut them in half; msgid defaults to 1.
std::string request(const std::string& method, const std::vector<Variant>& params, uint32_t msgid = 1) {
  std::string bytes;
  encodeRequest(bytes, msgid, method, 0, params);
  return bytes;
}

// Scans /proc/self/status for the line that starts with "Threads:" and parses what follows its 8
// characters; returns -1 when no such line is read, for example where /proc is absent.
int threadsOfThisProcess() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  return -1;
}

// The soft limit on descriptors raised as far as allowed; false when it
// stays below `needed`.
bool haveDescriptors(rlim_t needed) {
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  // Raises the soft limit only when it is too low and the hard limit can reach `needed`. It asks
  // for 256 extra, capped at the hard limit, and reads the limit again so the result shows what
  // was granted; e.g. needed 2200, hard 4096 gives a soft limit of 2456.
  if (limit.rlim_cur < needed && limit.rlim_max >= needed) {
    limit.rlim_cur = std::min(limit.rlim_max, needed + 256);
    setrlimit(RLIMIT_NOFILE, &limit);
    getrlimit(RLIMIT_NOFILE, &limit);
  }
  return limit.rlim_cur >= needed;
}

// A 300 ms frame timeout with half of a Concat call of about 500 bytes sent twice: once on a
// connection with no call yet, once after a served $ping. The two logged lines differ, so the
// listener tells a first call from a later one.
TEST_F(ListenerTest, AHalfSentCallIsDroppedAfterTheFrameTimeout) {
  ListenerOptions o = testOptions();
  o.frameTimeoutMilliseconds = 300;
  startWith(std::move(o));
  std::string call = request("Concat", {Variant(std::string(500, 'a')), Variant("b")});

  // As the connection's first call, and as a later one.
  auto first = connect();
  first->sendRaw(std::string_view(call).substr(0, call.size() / 2));
  auto later = connect();
  ASSERT_TRUE(later->call("$ping").ok);
  later->sendRaw(std::string_view(call).substr(0, call.size() / 2));
  EXPECT_TRUE(first->closedByPeer(5000));
  EXPECT_TRUE(later->closedByPeer(5000));
  EXPECT_TRUE(loggedLine("127.0.0.1#Connection closed: its first call did not arrive whole within 300 ms"));
  EXPECT_TRUE(loggedLine("127.0.0.1#Connection closed: a call did not arrive whole within 300 ms"));

  // A connection that only stays silent between calls is left alone.
  auto idle = connect();
  ASSERT_TRUE(idle->call("$ping").ok);
  // Watched for 600 ms, twice the frame timeout, to show the timer runs only while a call is
  // partly received.
  EXPECT_FALSE(idle->closedByPeer(600));
  EXPECT_TRUE(idle->call("$ping").ok);
}

TEST_F(ListenerTest, AThousandHalfSentCallsDoNotLockNewClientsOut) {
  constexpr int kStalled = 1000;
  // Client and listener share this process, so each stalled connection holds a descriptor at both
  // ends; hence twice the count, plus 200 spare.
  if (!haveDescriptors(2 * kStalled + 200)) GTEST_SKIP() << "too few descriptors allowed";
  startWith(testOptions());  // RPCMaxConnections 1000, the default
  std::string call = request("Concat", {Variant(std::string(500, 'a')), Variant("b")});
  std::vector<std::unique_ptr<Client>> stalled;
  for (int i = 0; i < kStalled; ++i) {
    stalled.push_back(connect());
    stalled.back()->sendRaw(std::string_view(call).substr(0, call.size() / 2));
  }
  // All thousand count as waiting while liveObjects stays 0, so no object exists before a call
  // arrives whole; 20 s allows for a thousand connects.
  ASSERT_TRUE(waitFor([&] { return listener_->waitingConnections() == kStalled; }, 20000));
  EXPECT_EQ(listener_->liveObjects(), 0);
  // Three fresh clients are still served while the thousand stall.
  for (int i = 0; i < 3; ++i) {
    auto fresh = connect();
    CallResult r = fresh->call("Add", {Variant(int32_t{40}), Variant(int32_t{2})});
    ASSERT_TRUE(r.ok) << r.description;
    EXPECT_EQ(r.values[0], Variant(int32_t{42}));
  }
}

// With maxWaiting 3, each silent client is awaited until the count rises, which fixes their order;
// the fourth connection then pushes out the oldest, silent[0], while silent[1] stays open.
TEST_F(ListenerTest, PastMaxWaitingTheLongestWaitingIsClosed) {
  ListenerOptions o = testOptions();
  o.maxWaiting = 3;
  startWith(std::move(o));
  std::vector<std::unique_ptr<Client>> silent;
  for (int i = 0; i < 3; ++i) {
    silent.push_back(connect());
    ASSERT_TRUE(waitFor([&] { return listener_->waitingConnections() == i + 1; }));
  }
  auto fresh = connect();
  EXPECT_TRUE(fresh->call("$ping").ok);
  EXPECT_TRUE(silent[0]->closedByPeer(5000));
  EXPECT_FALSE(silent[1]->closedByPeer(100));
  EXPECT_TRUE(loggedLine("too many connections waiting for their first call"));
}

TEST_F(ListenerTest, RefusalsAtTheCapCostNoThreadAndEachGetsItsAnswer) {
  ListenerOptions o = testOptions();
  o.maxConnections = 1;
  startWith(std::move(o));
  auto holder = connect();
  ASSERT_TRUE(holder->call("$ping").ok);
  // Taken after `holder` fills the single slot, so any thread started for the 40 queued
  // connections would push the count above it.
  int threads = threadsOfThisProcess();
  std::vector<std::unique_ptr<Client>> refused;
  for (int i = 0; i < 40; ++i) refused.push_back(connect());
  ASSERT_TRUE(waitFor([&] { return listener_->waitingConnections() == 40; }));
  EXPECT_LE(threadsOfThisProcess(), threads) << "no thread for a connection still waiting";
  // Every refused connection still gets "Too many connections" as the answer to its first call
  // before it is closed.
  for (auto& c : refused) {
    CallResult r = c->call("$ping");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.description, "Too many connections");
    EXPECT_TRUE(c->closedByPeer(5000));
  }
  EXPECT_LE(threadsOfThisProcess(), threads);
}

// Two stalls of a TLS port: a socket that sends nothing and one that sends three bytes and stops.
// Both are closed after the 300 ms handshake time, and a verifying client that trusts the test
// certificate is served afterwards.
TEST_F(ListenerTest, ATlsSocketThatNeverHandshakesIsClosedAfterTheHandshakeTime) {
  TlsFiles files;
  ListenerOptions o = testOptions();
  o.tlsCertFile = files.cert;
  o.tlsKeyFile = files.key;
  o.handshakeMilliseconds = 300;
  startWith(std::move(o));
  auto silent = connect();  // plain client: sends nothing at all
  auto started = connect();
  started->sendRaw(std::string("\x16\x03\x01", 3));  // the first bytes of a ClientHello, then nothing
  EXPECT_TRUE(silent->closedByPeer(5000));
  EXPECT_TRUE(started->closedByPeer(5000));
  EXPECT_TRUE(loggedLine("no TLS handshake within 300 ms"));
  auto secure = connect(true, files.cert);
  EXPECT_TRUE(secure->call("$ping").ok);
}

TEST_F(ListenerTest, LargeCallsAreRefusedWhileTheDecodingBudgetIsSpent) {
  // The 2 MiB HoldText call costs about 4 MiB, its bytes plus the decoded copy, leaving about 2
  // MiB of 6; a second 2 MiB call needs more than that and is refused, while a small call still
  // fits.
  DecodeBudget budget(6 << 20);  // one call of 2 MiB costs about 4 MiB
  ListenerOptions o = testOptions();
  o.budget = &budget;
  startWith(std::move(o));
  // The gate is static and shared by all tests, so it is closed again before HoldText waits on it.
  TestObject::gate.reset();
  std::string text(2 << 20, 'x');
  auto holder = connect();
  holder->send("HoldText", {Variant(text)});
  ASSERT_TRUE(waitFor([] { return TestObject::gate.waiting.load() == 1; }));
  EXPECT_GE(budget.inUse(), size_t{4} << 20) << "bytes and decoded copy";
  // The budget is spent only for calls that need a share of it.
  auto other = connect();
  CallResult r = other->call("Concat", {Variant(text), Variant("")});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(static_cast<uint32_t>(r.hresult), kEOutOfMemory);
  EXPECT_EQ(r.description, "The server is busy with other large calls; try again later");
  EXPECT_TRUE(other->call("Concat", {Variant("small "), Variant("call")}).ok) << "the connection goes on";
  // Opening the gate lets HoldText return 2 MiB as its length. Once it has finished, the budget
  // must be back at 0 and the same large Concat is accepted.
  TestObject::gate.open();
  CallResult held = holder->receive();
  ASSERT_TRUE(held.ok) << held.description;
  EXPECT_EQ(held.values[0], Variant(int32_t{2 << 20}));
  EXPECT_EQ(budget.inUse(), 0u);
  r = other->call("Concat", {Variant(text), Variant("")});
  ASSERT_TRUE(r.ok) << r.description;
  EXPECT_EQ(r.values[0].rawString().size(), text.size());
}

TEST_F(ListenerTest, ACallOfManyTinyValuesIsRefusedNotDecoded) {
  startWith(testOptions());
  auto c = connect();
  // 300,000 one-byte integers: 300 KB on the wire, 48 bytes each decoded.
  CallResult r = c->call("Echo", {Variant(Variant::Array(300000, Variant(int32_t{1})))});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(static_cast<uint32_t>(r.hresult), kEOutOfMemory);
  EXPECT_EQ(r.description, "The call holds too many values for its size");
  // A parameter array of the usual shape is served, also when long.
  Variant::Array entries;
  // 20,000 entries, each a name string, "value" and two I1 integers, carry more bytes per value,
  // so the call is decoded and echoed back whole.
  for (int i = 0; i < 20000; ++i)
    entries.push_back(Variant(Variant::Array{Variant("@Param" + std::to_string(i)), Variant("value"),
                                             Variant::integer(VarType::I1, 1), Variant::integer(VarType::I1, 1)}));
  r = c->call("Echo", {Variant(entries)});
  ASSERT_TRUE(r.ok) << r.description;
  EXPECT_EQ(r.values[0].rawArray().size(), 20000u);
}

}  // namespace
}  // namespace quill::rpc
