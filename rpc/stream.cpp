#include "rpc/stream.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/error.h"

namespace quill::rpc {
namespace {

constexpr size_t kInitialBuffer = 4096;
constexpr size_t kKeepBuffer = 64 * 1024;

std::string sslErrorText() {
  unsigned long code = ERR_get_error();
  if (!code) return "unknown TLS error";
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  ERR_clear_error();
  return buf;
}

SSL_CTX* newContext(const SSL_METHOD* method) {
  SSL_CTX* ctx = SSL_CTX_new(method);
  if (!ctx) throw QuillError("TLS: " + sslErrorText(), kEFail);
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_mode(ctx, SSL_MODE_AUTO_RETRY);
  return ctx;
}

bool isIpLiteral(const std::string& host) {
  unsigned char buf[sizeof(in6_addr)];
  return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

}  // namespace

std::shared_ptr<TlsContext> TlsContext::forServer(const std::string& certFile, const std::string& keyFile) {
  SSL_CTX* ctx = newContext(TLS_server_method());
  std::shared_ptr<TlsContext> holder(new TlsContext(ctx));
  if (SSL_CTX_use_certificate_chain_file(ctx, certFile.c_str()) != 1)
    throw QuillError("TLS certificate " + certFile + ": " + sslErrorText(), kEFail);
  if (SSL_CTX_use_PrivateKey_file(ctx, keyFile.c_str(), SSL_FILETYPE_PEM) != 1)
    throw QuillError("TLS key " + keyFile + ": " + sslErrorText(), kEFail);
  if (SSL_CTX_check_private_key(ctx) != 1)
    throw QuillError("TLS key does not match the certificate", kEFail);
  return holder;
}

std::shared_ptr<TlsContext> TlsContext::forClient(const std::string& caFile, bool verifyPeer) {
  SSL_CTX* ctx = newContext(TLS_client_method());
  std::shared_ptr<TlsContext> holder(new TlsContext(ctx));
  if (verifyPeer) {
    int ok = caFile.empty() ? SSL_CTX_set_default_verify_paths(ctx)
                            : SSL_CTX_load_verify_locations(ctx, caFile.c_str(), nullptr);
    if (ok != 1) throw QuillError("TLS trust store: " + sslErrorText(), kEFail);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  } else {
    SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
  }
  return holder;
}

TlsContext::~TlsContext() { SSL_CTX_free(ctx_); }

Stream::~Stream() {
  if (ssl_) SSL_free(ssl_);
  if (fd_ >= 0) ::close(fd_);
}

bool Stream::acceptTls(const TlsContext& context) {
  ssl_ = SSL_new(context.get());
  if (!ssl_ || SSL_set_fd(ssl_, fd_) != 1) return false;
  if (SSL_accept(ssl_) == 1) return true;
  ERR_clear_error();
  return false;
}

bool Stream::connectTls(const TlsContext& context, const std::string& host) {
  ssl_ = SSL_new(context.get());
  if (!ssl_ || SSL_set_fd(ssl_, fd_) != 1) return false;
  if (isIpLiteral(host)) {
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_), host.c_str());
  } else {
    SSL_set_tlsext_host_name(ssl_, host.c_str());
    SSL_set1_host(ssl_, host.c_str());
  }
  if (SSL_connect(ssl_) == 1) return true;
  ERR_clear_error();
  return false;
}

size_t Stream::readSome(uint8_t* buffer, size_t capacity) {
  if (ssl_) {
    int want = static_cast<int>(std::min<size_t>(capacity, 1 << 30));
    int n = SSL_read(ssl_, buffer, want);
    if (n > 0) return static_cast<size_t>(n);
    ERR_clear_error();
    return 0;
  }
  for (;;) {
    ssize_t n = ::recv(fd_, buffer, capacity, 0);
    if (n > 0) return static_cast<size_t>(n);
    if (n < 0 && errno == EINTR) continue;
    return 0;
  }
}

bool Stream::writeAll(const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    if (ssl_) {
      int chunk = static_cast<int>(std::min<size_t>(size, 1 << 30));
      int n = SSL_write(ssl_, p, chunk);
      if (n <= 0) {
        ERR_clear_error();
        return false;
      }
      p += n;
      size -= static_cast<size_t>(n);
      continue;
    }
    ssize_t n = ::send(fd_, p, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

void Stream::shutdownBoth() { ::shutdown(fd_, SHUT_RDWR); }

void Stream::setReceiveTimeout(int milliseconds) {
  timeval tv{milliseconds / 1000, (milliseconds % 1000) * 1000};
  setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

void tuneSocket(int fd, int keepAliveIdle, int keepAliveInterval, int keepAliveCount) {
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &keepAliveIdle, sizeof keepAliveIdle);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &keepAliveInterval, sizeof keepAliveInterval);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &keepAliveCount, sizeof keepAliveCount);
}

// --- MessageBuffer -------------------------------------------------------------

void MessageBuffer::makeRoom() {
  if (end_ < buffer_.size()) return;
  if (begin_ > 0) {
    std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
    return;
  }
  size_t grown = std::max(kInitialBuffer, buffer_.size() * 2);
  buffer_.resize(std::min(grown, std::max(maxMessage_, kInitialBuffer)));
}

bool MessageBuffer::next(Stream& stream, const uint8_t*& message, size_t& size) {
  if (pendingLength_) {
    begin_ += pendingLength_;
    pendingLength_ = 0;
    scanner_.reset();
  }
  for (;;) {
    if (begin_ < end_) {
      size_t n = scanner_.scan(buffer_.data() + begin_, end_ - begin_);
      if (n) {
        message = buffer_.data() + begin_;
        size = n;
        pendingLength_ = n;
        return true;
      }
      if (end_ - begin_ >= maxMessage_) throw ProtocolError("Message too large");
    } else {
      begin_ = end_ = 0;
      // An idle connection keeps only a small buffer.
      if (buffer_.size() > kKeepBuffer) std::vector<uint8_t>(kInitialBuffer).swap(buffer_);
    }
    makeRoom();
    size_t n = stream.readSome(buffer_.data() + end_, buffer_.size() - end_);
    if (n == 0) return false;
    end_ += n;
  }
}

}  // namespace quill::rpc
