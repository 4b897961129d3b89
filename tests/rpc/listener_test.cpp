/*
 * Drives the Listener end to end with real loopback clients from the ListenerTest fixture. Each
 * test builds options with testOptions, changes what it tests and starts the listener; the
 * fixture's TearDown stops it and waits until the TestObject count returns to its baseline.
 * Covered here: one TestObject per connection, made once a call has arrived whole and released on
 * close; concurrent and pipelined calls; faults that close only the offending connection; refusals
 * answered on the first call; the connection cap; the last-release callback; IPv6; and TLS.
 */
#include "rpc/listener.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "core/error.h"
#include "rpc/client.h"
#include "tests/rpc/listener_fixture.h"
#include "tests/rpc/test_objects.h"
#include "tests/tls_files.h"

namespace quill::rpc {
namespace {

using quill::testing::TlsFiles;
using testing::ListenerTest;
using testing::TestObject;
using testing::waitFor;

TEST_F(ListenerTest, EachConnectionIsOneObjectReleasedWhenItCloses) {
  startWith(testOptions());
  auto a = connect();
  auto b = connect();
  // Serial returns the object's creation number, so two connections differ and repeated calls on
  // one connection agree.
  CallResult ra = a->call("Serial");
  CallResult rb = b->call("Serial");
  ASSERT_TRUE(ra.ok && rb.ok);
  EXPECT_NE(ra.values[0], rb.values[0]);
  // "serial" in lower case reaches the same method and the same object.
  EXPECT_EQ(a->call("serial").values[0], ra.values[0]);  // same object for the same connection
  EXPECT_EQ(listener_->liveObjects(), 2);
  // Closing one client releases only its object; the other connection keeps being served.
  a->close();
  EXPECT_TRUE(waitFor([&] { return listener_->liveObjects() == 1; }));
  EXPECT_TRUE(b->call("$ping").ok);
}

// WaitGate blocks on the static gate. OpenGate from the second connection can succeed only if it
// is served while the first call still blocks, and WaitGate then returns true instead of timing
// out after 5 s.
TEST_F(ListenerTest, LongCallOfOneClientDoesNotHoldUpAnother) {
  startWith(testOptions());
  TestObject::gate.reset();
  auto waiter = connect();
  auto opener = connect();
  waiter->send("WaitGate");
  ASSERT_TRUE(waitFor([] { return TestObject::gate.waiting.load() == 1; }));
  EXPECT_TRUE(opener->call("OpenGate").ok);
  CallResult r = waiter->receive();
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.values[0], Variant(true));  // the gate opened while the call waited
}

TEST_F(ListenerTest, PipelinedCallsAreAnsweredInOrder) {
  startWith(testOptions());
  auto c = connect();
  std::vector<uint32_t> ids;
  // 200 requests go out before any answer is read; the i-th answer must carry the i-th msgid and i
  // + 1000, e.g. the fifth answer carries 1004.
  for (int i = 0; i < 200; ++i) ids.push_back(c->send("Add", {Variant(int32_t{i}), Variant(int32_t{1000})}));
  for (int i = 0; i < 200; ++i) {
    CallResult r = c->receive();
    EXPECT_EQ(r.msgid, ids[static_cast<size_t>(i)]);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.values[0], Variant(int32_t{i + 1000}));
  }
}

TEST_F(ListenerTest, ProtocolFaultClosesOnlyThatConnection) {
  ListenerOptions o = testOptions();
  // A 4096-byte message cap, so the last case's 10,000-byte string exceeds it.
  o.maxMessage = 4096;
  startWith(std::move(o));
  auto bystander = connect();
  ASSERT_TRUE(bystander->call("$ping").ok);
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"garbage", std::string("\xc1\xc1\xc1", 3)},
      {"huge length", std::string("\x94\x00\x01\xdb\x7f\xff\xff\xff", 8)},
      {"map as the request", std::string("\x81\x01\x02", 3)},
      {"a notification", std::string("\x93\x02\xa1m\x90", 5)},
      {"deep nesting", std::string(1000, '\x91')},
      {"message over the cap", std::string("\x94\x00\x01\xa1m\x91\xda\x27\x10", 9) + std::string(10000, 'x')},
  };
  // Each bad input gets a fresh connection that the listener must close, while the bystander keeps
  // answering; in the end only the bystander's object remains.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto bad = connect();
    bad->sendRaw(c.bytes);
    EXPECT_TRUE(bad->closedByPeer(5000));
    CallResult r = bystander->call("Add", {Variant(int32_t{1}), Variant(int32_t{2})});
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.values[0], Variant(int32_t{3}));
  }
  EXPECT_TRUE(waitFor([&] { return listener_->liveObjects() == 1; }));
}

TEST_F(ListenerTest, ClientThatStopsMidMessageHoldsNoObject) {
  startWith(testOptions());
  auto half = connect();
  std::string request;
  encodeRequest(request, 1, "Concat", 0, {Variant(std::string(500, 'a')), Variant("b")});
  // The half call leaves this connection counted as waiting, with no object.
  half->sendRaw(std::string_view(request).substr(0, request.size() / 2));
  auto other = connect();
  EXPECT_TRUE(other->call("$ping").ok);
  EXPECT_TRUE(waitFor([&] { return listener_->waitingConnections() == 1; }));
  EXPECT_EQ(listener_->liveObjects(), 1);  // only the one that called
  // Its call completed late is served all the same.
  half->sendRaw(std::string_view(request).substr(request.size() / 2));
  CallResult r = half->receive();
  ASSERT_TRUE(r.ok) << r.description;
  EXPECT_EQ(r.values[0], Variant(std::string(500, 'a') + "b"));
  EXPECT_EQ(listener_->liveObjects(), 2);
}

TEST_F(ListenerTest, MapArgumentFailsTheCallNotTheConnection) {
  startWith(testOptions());
  auto c = connect();
  // A raw request whose single argument is a map: the answer fails but carries msgid 7, and the
  // connection stays usable.
  c->sendRaw(std::string("\x94\x00\x07\xa4" "Echo" "\x91\x80", 10));
  CallResult r = c->receive();
  EXPECT_EQ(r.msgid, 7u);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(static_cast<uint32_t>(r.hresult), 0x80020005u);
  EXPECT_TRUE(c->call("$ping").ok);
}

TEST_F(ListenerTest, RefusalsAnswerTheFirstCallAndClose) {
  struct Case {
    const char* what;
    std::function<void(ListenerOptions&)> setUp;
    uint32_t status;
    const char* text;
  } cases[] = {
      {"socket access not registered", [](ListenerOptions& o) { o.socketAccessAllowed = [] { return false; }; },
       0x80040154u, "Class not registered for socket access"},
      {"object creation fails",
       [](ListenerOptions& o) {
         o.factory = []() -> std::unique_ptr<ServerObject> { throw QuillError("No object today", kEFail); };
       },
       0x80004005u, "No object today"},
  };
  // Each case sets up a listener that refuses every connection: the first call is answered with
  // the case's status and text and the listener's error source, and then the connection is closed.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ListenerOptions o = testOptions();
    c.setUp(o);
    startWith(std::move(o));
    auto client = connect();
    CallResult r = client->call("$ping");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(static_cast<uint32_t>(r.hresult), c.status);
    EXPECT_EQ(r.description, c.text);
    EXPECT_EQ(r.source, TestObject::kSource);
    EXPECT_TRUE(client->closedByPeer(5000));
    // Stopped inside the loop because the next startWith replaces listener_; TearDown calls stop
    // on the last one again.
    listener_->stop();
  }
}

TEST_F(ListenerTest, ConnectionsPastTheCapAreRefused) {
  ListenerOptions o = testOptions();
  o.maxConnections = 2;
  startWith(std::move(o));
  auto a = connect();
  auto b = connect();
  ASSERT_TRUE(a->call("$ping").ok && b->call("$ping").ok);
  auto c = connect();
  CallResult r = c->call("$ping");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.description, "Too many connections");
  EXPECT_TRUE(c->closedByPeer(5000));
  // Once one of the two holders closes and its object is released, a new connection is served.
  a->close();
  ASSERT_TRUE(waitFor([&] { return listener_->liveObjects() == 1; }));
  auto d = connect();
  EXPECT_TRUE(d->call("$ping").ok);
}

TEST_F(ListenerTest, LastReleaseIsReportedOnce) {
  std::atomic<int> reported{0};
  ListenerOptions o = testOptions();
  // Must not fire when one of two objects is released; it fires when the last one is.
  o.onLastObjectReleased = [&] { ++reported; };
  startWith(std::move(o));
  auto a = connect();
  auto b = connect();
  ASSERT_TRUE(a->call("$ping").ok && b->call("$ping").ok);
  a->close();
  ASSERT_TRUE(waitFor([&] { return listener_->liveObjects() == 1; }));
  EXPECT_EQ(reported.load(), 0);
  b->close();
  EXPECT_TRUE(waitFor([&] { return reported.load() == 1; }));
}

TEST_F(ListenerTest, ListensOnIpv6Loopback) {
  ListenerOptions o = testOptions();
  o.bindAddress = "::1";
  // Built directly rather than through startWith so that a start failure on a host without ::1 can
  // be caught and turned into a skip.
  listener_ = std::make_unique<Listener>(std::move(o));
  try {
    listener_->start();
  } catch (const QuillError& e) {
    GTEST_SKIP() << "no IPv6 loopback here: " << e.what();
  }
  ClientOptions c;
  c.host = "::1";
  c.port = listener_->port();
  Client client(c);
  EXPECT_EQ(client.call("Add", {Variant(int32_t{20}), Variant(int32_t{22})}).values[0], Variant(int32_t{42}));
}

TEST_F(ListenerTest, StopClosesOpenConnections) {
  startWith(testOptions());
  auto c = connect();
  ASSERT_TRUE(c->call("$ping").ok);
  listener_->stop();
  // Checked right after stop returns, with no wait, so stop must have closed every connection
  // before returning.
  EXPECT_EQ(listener_->openConnections(), 0);
  EXPECT_TRUE(c->closedByPeer(2000));
}

// A client that trusts the test certificate is served over TLS. A plain client's $ping makes
// receive throw QuillError. A client whose CA file does not exist fails in its constructor.
TEST_F(ListenerTest, TlsPortSpeaksOnlyTls) {
  TlsFiles files;
  ListenerOptions o = testOptions();
  o.tlsCertFile = files.cert;
  o.tlsKeyFile = files.key;
  o.handshakeMilliseconds = 300;
  startWith(std::move(o));

  auto secure = connect(true, files.cert);
  CallResult r = secure->call("Concat", {Variant("over "), Variant("TLS")});
  ASSERT_TRUE(r.ok) << r.description;
  EXPECT_EQ(r.values[0], Variant("over TLS"));

  auto plain = connect();
  plain->send("$ping");
  EXPECT_THROW(plain->receive(), QuillError);

  // A certificate nobody vouches for is refused by a verifying client.
  ClientOptions untrusted;
  untrusted.port = listener_->port();
  untrusted.tls = true;
  untrusted.caFile = "/nonexistent-ca.pem";
  EXPECT_THROW(Client{untrusted}, QuillError);
}

}  // namespace
}  // namespace quill::rpc
