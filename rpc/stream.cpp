/*
 * Byte transport over one socket descriptor, optionally wrapped in OpenSSL TLS. It also builds the
 * TLS contexts for server and client: TLS 1.2 or later, a fixed TLS 1.2 cipher list, no
 * renegotiation or compression. The descriptor is switched to non-blocking in the constructor.
 * Every read, write and handshake therefore loops: it tries the operation, then waits in poll()
 * until the event the socket or TLS layer asked for, or until a deadline. TLS failures are turned
 * into readable text in failure_ by sslWant and describeTlsFailure.
 */
#include "rpc/stream.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "core/error.h"

namespace quill::rpc {
namespace {

// TLS 1.2: key exchange with forward secrecy, authenticated encryption only.
constexpr const char* kTls12Ciphers =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305:"
    "DHE-RSA-AES128-GCM-SHA256:DHE-RSA-AES256-GCM-SHA384:DHE-RSA-CHACHA20-POLY1305";

std::string sslErrorText() {
  // Takes the oldest queued code and then empties the queue, so stale errors do not attach to a
  // later failure.
  unsigned long code = ERR_get_error();
  if (!code) return "unknown TLS error";
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  ERR_clear_error();
  return buf;
}

void applyProtocolSettings(SSL_CTX* ctx) {
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  // The cipher list governs TLS 1.2 only; TLS 1.3 suites are left at the library defaults.
  // Auto-retry keeps reads from returning merely because TLS handled a non-application record.
  SSL_CTX_set_mode(ctx, SSL_MODE_AUTO_RETRY);
  SSL_CTX_set_options(ctx, SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE | SSL_OP_NO_COMPRESSION);
  if (SSL_CTX_set_cipher_list(ctx, kTls12Ciphers) != 1)
    throw QuillError("TLS cipher suites: " + sslErrorText(), kEFail);
  // Lets the DHE suites in the list use built-in Diffie-Hellman parameters matched to the key
  // size.
  SSL_CTX_set_dh_auto(ctx, 1);
}

SSL_CTX* newContext(const SSL_METHOD* method) {
  SSL_CTX* ctx = SSL_CTX_new(method);
  if (!ctx) throw QuillError("TLS: " + sslErrorText(), kEFail);
  // Nothing owns the context yet, so it is freed here before the error passes on.
  try {
    applyProtocolSettings(ctx);
  } catch (...) {
    SSL_CTX_free(ctx);
    throw;
  }
  return ctx;
}

void useServerCertificate(SSL_CTX* ctx, const std::string& certFile, const std::string& keyFile) {
  if (SSL_CTX_use_certificate_chain_file(ctx, certFile.c_str()) != 1)
    throw QuillError("TLS certificate " + certFile + ": " + sslErrorText(), kEFail);
  if (SSL_CTX_use_PrivateKey_file(ctx, keyFile.c_str(), SSL_FILETYPE_PEM) != 1)
    throw QuillError("TLS key " + keyFile + ": " + sslErrorText(), kEFail);
  // Loading succeeds even for a key of another certificate, so the match is checked separately.
  if (SSL_CTX_check_private_key(ctx) != 1)
    throw QuillError("TLS key does not match the certificate", kEFail);
}

bool isIpLiteral(const std::string& host) {
  // Sized for an IPv6 address, which also holds an IPv4 one.
  unsigned char buf[sizeof(in6_addr)];
  return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

// What went wrong in words, from the verification result and the error
// queue (which it empties).
std::string describeTlsFailure(SSL* ssl, int sslError, bool handshake) {
  // Reads the verification result and the last queued error before clearing the queue, because
  // clearing discards them.
  long verify = SSL_get_verify_result(ssl);
  unsigned long code = ERR_peek_last_error();
  int reason = ERR_GET_REASON(code);
  const char* text = code ? ERR_reason_error_string(code) : nullptr;
  std::string detail = text ? text : "";
  ERR_clear_error();
  // Only a handshake that failed on certificate verification is explained by the X509 code, e.g.
  // an expired certificate gives "certificate not valid now (...)".
  if (handshake && verify != X509_V_OK && reason == SSL_R_CERTIFICATE_VERIFY_FAILED) {
    std::string why = X509_verify_cert_error_string(verify);
    switch (verify) {
      case X509_V_ERR_HOSTNAME_MISMATCH:
      case X509_V_ERR_IP_ADDRESS_MISMATCH:
      case X509_V_ERR_EMAIL_MISMATCH:
        return "name mismatch: the certificate is not for this server name (" + why + ")";
      case X509_V_ERR_CERT_HAS_EXPIRED:
      case X509_V_ERR_CERT_NOT_YET_VALID:
        return "certificate not valid now (" + why + ")";
      default:
        return "certificate not trusted (" + why + ")";
    }
  }
  switch (reason) {
    case SSL_R_PEER_DID_NOT_RETURN_A_CERTIFICATE:
      return "client certificate missing: the peer sent none";
    case SSL_R_TLSV13_ALERT_CERTIFICATE_REQUIRED:
    case SSL_R_SSLV3_ALERT_BAD_CERTIFICATE:
    case SSL_R_TLSV1_ALERT_UNKNOWN_CA:
    case SSL_R_SSLV3_ALERT_CERTIFICATE_UNKNOWN:
    case SSL_R_TLSV1_ALERT_ACCESS_DENIED:
      return "the peer refused this side's certificate or its lack of one (" + detail + ")";
    case SSL_R_CERTIFICATE_VERIFY_FAILED:
      return "certificate not trusted (" + detail + ")";
    case SSL_R_WRONG_VERSION_NUMBER:
    case SSL_R_HTTP_REQUEST:
    case SSL_R_PACKET_LENGTH_TOO_LONG:
    case SSL_R_RECORD_LENGTH_MISMATCH:
      return "protocol: the peer does not speak TLS on this port (" + detail + ")";
    case SSL_R_NO_SHARED_CIPHER:
    case SSL_R_UNSUPPORTED_PROTOCOL:
    case SSL_R_TLSV1_ALERT_PROTOCOL_VERSION:
    case SSL_R_SSLV3_ALERT_HANDSHAKE_FAILURE:
      return "protocol: no TLS version or cipher suite in common (" + detail + ")";
    default:
      break;
  }
  // An empty result means nothing useful is known. Outside the handshake, a peer that closed or a
  // failed socket call also yields an empty string.
  if (!detail.empty()) return "protocol: " + detail;
  if (sslError == SSL_ERROR_SYSCALL || sslError == SSL_ERROR_ZERO_RETURN)
    return handshake ? "the peer closed the connection during the TLS handshake" : "";
  return "";
}

// TLS writes go through write(), which raises SIGPIPE when the peer has
// gone; that must not end the process. The signal is held back for the
// write and a pending one taken away, unless the thread held it already.
class SigpipeGuard {
 public:
  SigpipeGuard() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigset_t pending;
    // Records whether SIGPIPE was already pending before blocking it, so the destructor discards
    // only a signal raised by this write.
    sigpending(&pending);
    wasPending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_, &saved_);
    wasBlocked_ = sigismember(&saved_, SIGPIPE) == 1;
  }
  ~SigpipeGuard() {
    // SIGPIPE was blocked before the guard, so the mask is unchanged and a pending signal stays
    // for the thread's own handling.
    if (wasBlocked_) return;
    sigset_t pending;
    sigpending(&pending);
    if (!wasPending_ && sigismember(&pending, SIGPIPE) == 1) {
      timespec zero{0, 0};
      // A zero timeout takes the pending signal without waiting, so it is not delivered when the
      // mask is restored.
      sigtimedwait(&pipe_, nullptr, &zero);
    }
    pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
  }
  SigpipeGuard(const SigpipeGuard&) = delete;
  SigpipeGuard& operator=(const SigpipeGuard&) = delete;

 private:
  sigset_t pipe_, saved_;
  bool wasPending_ = false;
  bool wasBlocked_ = false;
};

}  // namespace

Deadline deadlineIn(int milliseconds) {
  // Zero or negative means no limit; 250 gives now plus 250 ms.
  if (milliseconds <= 0) return kNoDeadline;
  return Clock::now() + std::chrono::milliseconds(milliseconds);
}

std::shared_ptr<TlsContext> TlsContext::forServer(const std::string& certFile, const std::string& keyFile,
                                                  const std::string& clientCaFile) {
  SSL_CTX* ctx = newContext(TLS_server_method());
  // The holder owns the context from here on, so a throw below frees it.
  std::shared_ptr<TlsContext> holder(new TlsContext(ctx));
  useServerCertificate(ctx, certFile, keyFile);
  if (!clientCaFile.empty()) {
    // The CA file serves twice: as the trust store for client certificates and as the list of
    // acceptable CAs sent to the client. A client without a certificate fails the handshake.
    if (SSL_CTX_load_verify_locations(ctx, clientCaFile.c_str(), nullptr) != 1)
      throw QuillError("TLS client CA " + clientCaFile + ": " + sslErrorText(), kEFail);
    STACK_OF(X509_NAME)* names = SSL_load_client_CA_file(clientCaFile.c_str());
    if (names) SSL_CTX_set_client_CA_list(ctx, names);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
    static const unsigned char kContext[] = "quillfzs";
    // OpenSSL refuses session resumption when peers are verified and no session ID context is set.
    SSL_CTX_set_session_id_context(ctx, kContext, sizeof kContext - 1);
  }
  return holder;
}

void configureServerTls(SSL_CTX* ctx, const std::string& certFile, const std::string& keyFile) {
  // Applies the same settings to a context the caller owns; it is not freed here.
  applyProtocolSettings(ctx);
  useServerCertificate(ctx, certFile, keyFile);
}

std::shared_ptr<TlsContext> TlsContext::forClient(const std::string& caFile, bool verifyPeer,
                                                  const std::string& certFile, const std::string& keyFile) {
  SSL_CTX* ctx = newContext(TLS_client_method());
  std::shared_ptr<TlsContext> holder(new TlsContext(ctx));
  if (verifyPeer) {
    int ok = caFile.empty() ? SSL_CTX_set_default_verify_paths(ctx)
                            : SSL_CTX_load_verify_locations(ctx, caFile.c_str(), nullptr);
    if (ok != 1) throw QuillError("TLS trust store: " + sslErrorText(), kEFail);
    // Checks the chain only; the host name or IP is bound per connection in connectTls.
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  } else {
    SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
  }
  // Setting either name requires both; an empty path then fails to load and throws.
  if (!certFile.empty() || !keyFile.empty()) {
    if (SSL_CTX_use_certificate_chain_file(ctx, certFile.c_str()) != 1)
      throw QuillError("TLS client certificate " + certFile + ": " + sslErrorText(), kEFail);
    if (SSL_CTX_use_PrivateKey_file(ctx, keyFile.c_str(), SSL_FILETYPE_PEM) != 1)
      throw QuillError("TLS client key " + keyFile + ": " + sslErrorText(), kEFail);
    if (SSL_CTX_check_private_key(ctx) != 1)
      throw QuillError("TLS client key does not match its certificate", kEFail);
  }
  return holder;
}

TlsContext::~TlsContext() { SSL_CTX_free(ctx_); }

Stream::Stream(int fd) : fd_(fd) {
  int flags = fcntl(fd_, F_GETFL);
  // If the flags cannot be read, the descriptor is left as it is.
  if (flags >= 0) fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
}

Stream::~Stream() {
  // The TLS object refers to the descriptor, so it is freed before the descriptor is closed.
  if (ssl_) SSL_free(ssl_);
  if (fd_ >= 0) ::close(fd_);
}

bool Stream::wait(short events, Deadline deadline) {
  for (;;) {
    int timeout = -1;
    if (deadline != kNoDeadline) {
      Deadline now = Clock::now();
      if (deadline <= now) return false;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
      // Rounds the wait up by 1 ms, so poll does not wake just before the deadline. With 0.4 ms
      // left the cast gives 0 and poll waits 1 ms.
      timeout = static_cast<int>(std::min<long long>(left + 1, INT_MAX));
    }
    pollfd p{fd_, events, 0};
    int n = poll(&p, 1, timeout);
    if (n > 0) return true;
    // EINTR only loops with the remaining time recomputed; other poll errors return true so the
    // next read or write meets the error.
    if (n < 0 && errno != EINTR) return true;  // let the next call report it
    // poll may wake a little early, so the timeout is checked against the clock, not taken from
    // the return value.
    if (n == 0 && deadline != kNoDeadline && Clock::now() >= deadline) return false;
  }
}

// Returns the poll event TLS is waiting for, or 0 after recording a description of the failure in
// failure_.
short Stream::sslWant(int rc, bool handshake) {
  int err = SSL_get_error(ssl_, rc);
  if (err == SSL_ERROR_WANT_READ) return POLLIN;
  if (err == SSL_ERROR_WANT_WRITE) return POLLOUT;
  failure_ = describeTlsFailure(ssl_, err, handshake);
  return 0;
}

// One non-blocking handshake step. The caller polls for the event named by WantRead or WantWrite
// and calls again; the TLS object is created only on the first call.
Stream::Step Stream::stepAccept(const TlsContext& context) {
  if (!ssl_) {
    ssl_ = SSL_new(context.get());
    if (!ssl_ || SSL_set_fd(ssl_, fd_) != 1) {
      failure_ = "cannot start TLS";
      return Step::Failed;
    }
  }
  int rc = SSL_accept(ssl_);
  if (rc == 1) return Step::Done;
  short want = sslWant(rc, true);
  if (want == POLLIN) return Step::WantRead;
  if (want == POLLOUT) return Step::WantWrite;
  return Step::Failed;
}

bool Stream::connectTls(const TlsContext& context, const std::string& host, Deadline deadline) {
  ssl_ = SSL_new(context.get());
  if (!ssl_ || SSL_set_fd(ssl_, fd_) != 1) {
    failure_ = "cannot start TLS";
    return false;
  }
  // An IP literal is checked against the certificate's addresses and sends no SNI, since SNI
  // carries only host names. A name is sent as SNI and checked with SSL_set1_host. Neither check
  // applies unless the context verifies the peer.
  if (isIpLiteral(host)) {
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_), host.c_str());
  } else {
    SSL_set_tlsext_host_name(ssl_, host.c_str());
    SSL_set1_host(ssl_, host.c_str());
  }
  for (;;) {
    int rc = SSL_connect(ssl_);
    if (rc == 1) return true;
    short want = sslWant(rc, true);
    if (!want) return false;
    if (!wait(want, deadline)) {
      failure_ = "no TLS handshake from the server in time";
      return false;
    }
  }
}

int Stream::peekByte() {
  uint8_t b;
  for (;;) {
    // Looks at the raw socket without consuming the byte, even when TLS is set up. Returns -1 when
    // nothing has arrived yet and -2 when the peer closed or the call failed.
    ssize_t n = ::recv(fd_, &b, 1, MSG_PEEK);
    if (n == 1) return b;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return -1;
    return -2;
  }
}

IoStatus Stream::read(uint8_t* buffer, size_t capacity, size_t& got, Deadline deadline) {
  got = 0;
  for (;;) {
    short want = POLLIN;
    if (ssl_) {
      // SSL_read takes an int length, so capacity is capped at INT_MAX. At most one chunk is
      // returned per call.
      int n = SSL_read(ssl_, buffer, static_cast<int>(std::min<size_t>(capacity, INT_MAX)));
      if (n > 0) {
        got = static_cast<size_t>(n);
        return IoStatus::Ok;
      }
      want = sslWant(n, false);
      // A TLS read may also want POLLOUT. Any other TLS failure, clean close included, reports
      // Closed with failure_ set.
      if (!want) return IoStatus::Closed;
    } else {
      ssize_t n = ::recv(fd_, buffer, capacity, 0);
      if (n > 0) {
        got = static_cast<size_t>(n);
        return IoStatus::Ok;
      }
      if (n == 0) return IoStatus::Closed;
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return IoStatus::Closed;
    }
    // TimedOut arises only here, when the wait ends before data comes.
    if (!wait(want, deadline)) return IoStatus::TimedOut;
  }
}

bool Stream::writeAll(const void* data, size_t size, int stallMilliseconds) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    short want = POLLOUT;
    if (ssl_) {
      // Chunks stay within int for SSL_write. A plain send needs no guard because MSG_NOSIGNAL
      // suppresses SIGPIPE.
      int chunk = static_cast<int>(std::min<size_t>(size, 1 << 30));
      int n;
      {
        SigpipeGuard guard;
        n = SSL_write(ssl_, p, chunk);
      }
      if (n > 0) {
        p += n;
        size -= static_cast<size_t>(n);
        continue;
      }
      want = sslWant(n, false);
      if (!want) return false;
    } else {
      ssize_t n = ::send(fd_, p, size, MSG_NOSIGNAL);
      if (n > 0) {
        p += n;
        size -= static_cast<size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return false;
    }
    // 0 gives up at the first full buffer and a negative value waits forever. A positive value
    // bounds each stall separately, not the whole write.
    if (stallMilliseconds == 0) return false;
    if (!wait(want, stallMilliseconds < 0 ? kNoDeadline : deadlineIn(stallMilliseconds))) return false;
  }
  return true;
}

// Reads then see end of stream and writes fail, while the descriptor stays open until the
// destructor.
void Stream::shutdownBoth() { ::shutdown(fd_, SHUT_RDWR); }

void tuneSocket(int fd, int keepAliveIdle, int keepAliveInterval, int keepAliveCount) {
  int one = 1;
  // Disables Nagle so small messages go out at once. The keep-alive values are the idle seconds,
  // probe interval and probe count. Failures of these calls are ignored.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &keepAliveIdle, sizeof keepAliveIdle);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &keepAliveInterval, sizeof keepAliveInterval);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &keepAliveCount, sizeof keepAliveCount);
}

}  // namespace quill::rpc
