// Who may call: the peer's network (RPCAllow), client certificates
// (TLSClientCA), the token ($auth); and what a client of the other protocol
// or a failed TLS handshake is told.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "core/error.h"
#include "core/net_address.h"
#include "rpc/client.h"
#include "rpc/listener.h"
#include "rpc/stream.h"
#include "tests/rpc/listener_fixture.h"
#include "tests/tls_files.h"

namespace quill::rpc {
namespace {

using testing::ListenerTest;
using quill::testing::TlsFiles;
using testing::waitFor;

// Every refused token case expects this status in the response.
constexpr uint32_t kEAccessDenied = 0x80070005u;

// A plain TCP connection from a chosen loopback address; -1 when it cannot
// be made.
int connectFrom(const char* source, uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  inet_pton(AF_INET, source, &from.sin_addr);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  if (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
      connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Sends a $ping and reads what comes back: the bytes, or "" when the
// connection closed first.
std::string pingOver(int fd) {
  std::string call;
  encodeRequest(call, 1, "$ping", 0, {});
  // A short send and a closed connection both give "". Five seconds of silence gives "(no
  // answer)". Any received bytes, up to 256, are returned as they are, so a refusal can be told
  // apart from silence.
  if (send(fd, call.data(), call.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(call.size())) return {};
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, 5000) != 1) return "(no answer)";
  char buf[256];
  ssize_t n = recv(fd, buf, sizeof buf, 0);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

// Connecting or handshaking may throw QuillError from the constructor, and a failed call returns a
// description. Either text is returned, or "connected" on success.
std::string failureOf(const ClientOptions& options) {
  try {
    Client c(options);
    CallResult r = c.call("$ping");
    return r.ok ? "connected" : r.description;
  } catch (const QuillError& e) {
    return e.what();
  }
}

TEST_F(ListenerTest, PeersOutsideTheAllowedNetworksAreClosedAtAccept) {
  ListenerOptions o = testOptions();
  o.peerAllowed = peerFilter("127.0.0.1/32");
  startWith(std::move(o));
  int outside = connectFrom("127.0.0.2", listener_->port());
  if (outside < 0) GTEST_SKIP() << "cannot bind 127.0.0.2 here";
  EXPECT_EQ(pingOver(outside), "");
  ::close(outside);
  // The log line starts with the peer address and a #.
  EXPECT_TRUE(loggedLine("127.0.0.2#Connection refused: the address is not in RPCAllow"));
  int inside = connectFrom("127.0.0.1", listener_->port());
  EXPECT_NE(pingOver(inside), "");
  ::close(inside);
}

TEST_F(ListenerTest, TheTokenMustComeFirst) {
  ListenerOptions o = testOptions();
  o.token = "s3cret-Token";
  startWith(std::move(o));

  // $ping and $typelib need no token; $auth with it opens the rest.
  auto c = connect();
  EXPECT_TRUE(c->call("$ping").ok);
  EXPECT_TRUE(c->call("$typelib").ok);
  // The method name is matched in any case here too. A correct token returns a single Null and
  // opens the other methods on this connection.
  CallResult r = c->call("$AUTH", {Variant("s3cret-Token")});
  ASSERT_TRUE(r.ok) << r.description;
  EXPECT_EQ(r.values, std::vector<Variant>{Variant::null()});
  EXPECT_EQ(c->call("Add", {Variant(int32_t{1}), Variant(int32_t{2})}).values[0], Variant(int32_t{3}));

  struct Case {
    const char* what;
    std::string method;
    std::vector<Variant> params;
  } refused[] = {
      {"no $auth", "Add", {Variant(int32_t{1}), Variant(int32_t{2})}},
      {"a wrong token", "$auth", {Variant("s3cret-Tokem")}},
      {"a longer token", "$auth", {Variant("s3cret-Token!")}},
      {"no token at all", "$auth", {}},
      {"a token that is no string", "$auth", {Variant(int32_t{0})}},
  };
  for (const Case& k : refused) {
    SCOPED_TRACE(k.what);
    auto bad = connect();
    r = bad->call(k.method, k.params);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(static_cast<uint32_t>(r.hresult), kEAccessDenied);
    EXPECT_EQ(r.description, "Access denied");
    EXPECT_TRUE(bad->closedByPeer(5000));
  }
  // A wrong token and a missing token are logged differently. The loop then checks that no logged
  // line contains any part of the token.
  EXPECT_TRUE(loggedLine("127.0.0.1#Connection closed: access denied (wrong token)"));
  EXPECT_TRUE(loggedLine("127.0.0.1#Connection closed: access denied (no token given)"));
  for (const std::string& line : logged()) EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;

  // The client library makes the call when given the token.
  ClientOptions withToken;
  // Given a token, Client sends $auth itself before the first call. A wrong token makes its
  // constructor throw.
  withToken.port = listener_->port();
  withToken.token = "s3cret-Token";
  Client good(withToken);
  EXPECT_TRUE(good.call("Add", {Variant(int32_t{1}), Variant(int32_t{2})}).ok);
  withToken.token = "guess";
  EXPECT_THROW(Client{withToken}, QuillError);
}

TEST_F(ListenerTest, WithoutATokenAuthIsHarmless) {
  startWith(testOptions());
  auto c = connect();
  // With no token configured, $auth with any value succeeds and the other methods are open without
  // it.
  EXPECT_TRUE(c->call("$auth", {Variant("anything")}).ok);
  EXPECT_TRUE(c->call("Add", {Variant(int32_t{1}), Variant(int32_t{2})}).ok);
}

TEST_F(ListenerTest, WithAClientCaOnlyClientsWithItsCertificatesConnect) {
  TlsFiles files;
  // Three separate authorities: one for the server certificate, one trusted for clients, and one
  // the listener does not know.
  auto [serverCa, serverCaFile] = files.authority("server CA");
  auto [clientCa, clientCaFile] = files.authority("client CA");
  auto [strangerCa, strangerCaFile] = files.authority("stranger CA");
  TlsFiles::Pair server = files.issue(serverCa, "server", "IP:127.0.0.1");
  TlsFiles::Pair member = files.issue(clientCa, "shop 1", "");
  TlsFiles::Pair stranger = files.issue(strangerCa, "shop 2", "");
  ListenerOptions o = testOptions();
  o.tlsCertFile = server.cert;
  o.tlsKeyFile = server.key;
  o.tlsClientCaFile = clientCaFile;
  startWith(std::move(o));

  ClientOptions c;
  c.port = listener_->port();
  c.tls = true;
  c.caFile = serverCaFile;
  c.certFile = member.cert;
  c.keyFile = member.key;
  // A client certificate from the configured client CA connects.
  EXPECT_EQ(failureOf(c), "connected");

  c.certFile = stranger.cert;
  c.keyFile = stranger.key;
  std::string why = failureOf(c);
  EXPECT_NE(why, "connected");
  EXPECT_NE(why.find("certificate"), std::string::npos) << "[" << why << "]";

  // With no client certificate the handshake fails too, and the error again mentions the
  // certificate.
  c.certFile.clear();
  c.keyFile.clear();
  why = failureOf(c);
  EXPECT_NE(why, "connected");
  EXPECT_NE(why.find("certificate"), std::string::npos) << "[" << why << "]";
  EXPECT_TRUE(loggedLine("Connection closed: TLS handshake failed"));
  // No object is left alive for the refused connections.
  EXPECT_EQ(listener_->liveObjects(), 0);
}

TEST_F(ListenerTest, AClientOfTheOtherProtocolIsClosedAtOnceAndToldWhy) {
  TlsFiles files;
  // Two listeners run side by side: one with TLS and the fixture's plain one. The 60-second
  // handshake limit, against the 30-second check at the end, shows that both mismatches are
  // detected at once rather than waited out.
  ListenerOptions tlsOptions = testOptions();
  tlsOptions.tlsCertFile = files.cert;
  tlsOptions.tlsKeyFile = files.key;
  tlsOptions.handshakeMilliseconds = 60000;  // what happens is not a time-out
  Listener tlsListener(std::move(tlsOptions));
  tlsListener.start();
  startWith(testOptions());

  auto begin = std::chrono::steady_clock::now();
  ClientOptions plain;
  plain.port = tlsListener.port();
  // A plain client on the TLS port is told why, and the server logs the plain text.
  std::string why = failureOf(plain);
  EXPECT_NE(why.find("The server speaks TLS on this port"), std::string::npos) << why;
  EXPECT_TRUE(loggedLine("127.0.0.1#Connection closed: plain text on the TLS port"));

  ClientOptions secure;
  secure.port = listener_->port();
  secure.tls = true;
  secure.caFile = files.cert;
  // A TLS client on the plain port gets a handshake failure that mentions the protocol.
  why = failureOf(secure);
  EXPECT_NE(why.find("TLS handshake with 127.0.0.1"), std::string::npos) << why;
  EXPECT_NE(why.find("protocol"), std::string::npos) << why;
  EXPECT_TRUE(loggedLine("127.0.0.1#Connection closed: a TLS handshake on a plain-text port"));
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(30));
  tlsListener.stop();
}

TEST_F(ListenerTest, AFailedHandshakeSaysWhy) {
  TlsFiles files;
  ListenerOptions o = testOptions();
  o.tlsCertFile = files.cert;  // for IP 127.0.0.1 only
  o.tlsKeyFile = files.key;
  startWith(std::move(o));
  ClientOptions c;
  c.port = listener_->port();
  c.tls = true;
  // The server's own certificate serves as the client's CA file, so verification succeeds.
  c.caFile = files.cert;
  EXPECT_EQ(failureOf(c), "connected");

  auto [otherCa, otherCaFile] = files.authority("some CA");
  c.caFile = otherCaFile;
  // A CA that did not issue the server certificate gives "certificate not trusted".
  std::string why = failureOf(c);
  EXPECT_NE(why.find("certificate not trusted"), std::string::npos) << why;

  c.caFile = files.cert;
  c.host = "localhost";  // the certificate names 127.0.0.1, not this name
  why = failureOf(c);
  EXPECT_NE(why.find("name mismatch"), std::string::npos) << why;
}

// TLS 1.2 with a suite the server must not offer, and with one it must.
bool handshakeWithSuite(uint16_t port, const char* suite) {
  // The client is limited to TLS 1.2 with a single suite and does not verify the certificate, so
  // only suite negotiation decides whether the handshake completes.
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_cipher_list(ctx, suite);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
  int fd = connectFrom("127.0.0.1", port);
  SSL* ssl = SSL_new(ctx);
  SSL_set_fd(ssl, fd);
  bool ok = SSL_connect(ssl) == 1;
  // OpenSSL keeps an error queue per thread. Clearing it keeps a failed handshake from being
  // reported by later OpenSSL calls.
  ERR_clear_error();
  SSL_free(ssl);
  SSL_CTX_free(ctx);
  ::close(fd);
  return ok;
}

TEST_F(ListenerTest, Tls12OffersOnlyForwardSecretAeadSuites) {
  TlsFiles files;
  ListenerOptions o = testOptions();
  o.tlsCertFile = files.cert;
  o.tlsKeyFile = files.key;
  startWith(std::move(o));
  // The GCM and ChaCha20-Poly1305 suites are accepted. The SHA256 and SHA suites are refused.
  EXPECT_TRUE(handshakeWithSuite(listener_->port(), "ECDHE-ECDSA-AES128-GCM-SHA256"));
  EXPECT_TRUE(handshakeWithSuite(listener_->port(), "ECDHE-ECDSA-CHACHA20-POLY1305"));
  EXPECT_FALSE(handshakeWithSuite(listener_->port(), "ECDHE-ECDSA-AES128-SHA256"));  // CBC
  EXPECT_FALSE(handshakeWithSuite(listener_->port(), "ECDHE-ECDSA-AES256-SHA"));

  // Every TLS 1.2 suite of the server's context: forward secret and AEAD.
  auto context = TlsContext::forServer(files.cert, files.key);
  // A connection object exposes the full suite list of the server's context.
  SSL* ssl = SSL_new(context->get());
  STACK_OF(SSL_CIPHER)* suites = SSL_get_ciphers(ssl);
  int tls12 = 0;
  for (int i = 0; i < sk_SSL_CIPHER_num(suites); ++i) {
    const SSL_CIPHER* suite = sk_SSL_CIPHER_value(suites, i);
    // TLS 1.3 suites are skipped, and every remaining suite must use ECDHE or DHE key exchange and
    // be AEAD.
    if (std::string(SSL_CIPHER_get_version(suite)) == "TLSv1.3") continue;
    ++tls12;
    int kx = SSL_CIPHER_get_kx_nid(suite);
    EXPECT_TRUE(kx == NID_kx_ecdhe || kx == NID_kx_dhe) << SSL_CIPHER_get_name(suite);
    EXPECT_EQ(SSL_CIPHER_is_aead(suite), 1) << SSL_CIPHER_get_name(suite);
  }
  // At least one TLS 1.2 suite must have been checked, so the loop is not empty.
  EXPECT_GT(tls12, 0);
  SSL_free(ssl);
}

}  // namespace
}  // namespace quill::rpc
