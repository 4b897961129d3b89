#pragma once
// A connected TCP socket, optionally speaking TLS (1.2 or later only), and
// the TLS contexts of both sides.
//
// The socket is non-blocking underneath: every wait is a poll with a
// deadline, so a peer that stops in the middle of something can hold a
// reader only as long as its caller allows. The server's reception steps
// TLS handshakes without waiting at all (stepAccept).
//
// A Stream is used by one thread at a time (it may move between threads);
// shutdownBoth() may be called from another thread to wake a waiting
// reader. It owns its descriptor.

#include <openssl/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace quill::rpc {

using Clock = std::chrono::steady_clock;
using Deadline = Clock::time_point;
inline constexpr Deadline kNoDeadline = Deadline::max();

// A deadline `milliseconds` from now; none for 0 or less.
Deadline deadlineIn(int milliseconds);

// An SSL_CTX for one side. TLS 1.2 offers only forward-secret AEAD cipher
// suites (ECDHE or DHE with AES-GCM or ChaCha20-Poly1305); TLS 1.3's are all
// of that kind. Construction throws QuillError with the reason (unreadable
// certificate, key or CA file, a key that does not match).
class TlsContext {
 public:
  // clientCaFile set: mutual TLS, only clients with a certificate signed by
  // one of its certificates complete the handshake.
  static std::shared_ptr<TlsContext> forServer(const std::string& certFile, const std::string& keyFile,
                                               const std::string& clientCaFile = {});
  // caFile empty: the system's trust store. verifyPeer false accepts any
  // certificate (for tests and private set-ups only). certFile/keyFile: the
  // client's own certificate for a server that asks for one.
  static std::shared_ptr<TlsContext> forClient(const std::string& caFile, bool verifyPeer,
                                               const std::string& certFile = {}, const std::string& keyFile = {});
  ~TlsContext();
  SSL_CTX* get() const { return ctx_; }

 private:
  explicit TlsContext(SSL_CTX* ctx) : ctx_(ctx) {}
  SSL_CTX* ctx_;
};

// Gives a server context made elsewhere (another library's listener) the
// same protocol versions, cipher suites, certificate and key as
// TlsContext::forServer. Throws QuillError with the reason.
void configureServerTls(SSL_CTX* ctx, const std::string& certFile, const std::string& keyFile);

enum class IoStatus { Ok, Closed, TimedOut };

class Stream {
 public:
  explicit Stream(int fd);
  ~Stream();
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  int fd() const { return fd_; }
  bool isTls() const { return ssl_ != nullptr; }

  // The server's handshake, one step at a time without waiting: call again
  // when the socket is readable (WantRead) or writable (WantWrite).
  enum class Step { Done, WantRead, WantWrite, Failed };
  Step stepAccept(const TlsContext& context);
  // The client's handshake, waiting until the deadline.
  bool connectTls(const TlsContext& context, const std::string& host, Deadline deadline);

  // The first byte the peer sent, without taking it: -1 none yet, -2 the
  // peer closed or failed. Plain sockets only.
  int peekByte();

  // Reads what is there (at least one byte), waiting for it until the
  // deadline; a deadline already past reads only what has arrived.
  IoStatus read(uint8_t* buffer, size_t capacity, size_t& got, Deadline deadline);
  // Writes all of it; false when the peer is gone or takes nothing for
  // stallMilliseconds (negative: no limit; 0: only what fits at once).
  bool writeAll(const void* data, size_t size, int stallMilliseconds = -1);
  void shutdownBoth();

  // Why the last handshake, read or write failed, in words for a person;
  // empty when nothing failed or no reason is known.
  const std::string& failure() const { return failure_; }

 private:
  // Waits until the socket is ready for `events` or the deadline passes.
  bool wait(short events, Deadline deadline);
  // After an SSL call returned `rc`: the event to wait for, or 0 when it
  // failed (failure_ then says why).
  short sslWant(int rc, bool handshake);

  int fd_;
  SSL* ssl_ = nullptr;
  std::string failure_;
};

// TCP_NODELAY and keep-alive (idle seconds before the first probe, then
// probes every intervalSeconds, count probes before the link is dead).
void tuneSocket(int fd, int keepAliveIdle, int keepAliveInterval, int keepAliveCount);

}  // namespace quill::rpc
