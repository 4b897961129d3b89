#pragma once
// A connected TCP socket, optionally speaking TLS (1.2 or later only), with
// blocking reads and whole writes; and MessageBuffer, which cuts the byte
// stream into complete MessagePack messages.
//
// A Stream is used by one thread at a time; shutdownBoth() may be called
// from another thread to wake a blocked reader. It owns its descriptor.

#include <openssl/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "rpc/frame_scanner.h"

namespace quill::rpc {

// An SSL_CTX for one side. Construction throws QuillError with the reason
// (unreadable certificate or key, a key that does not match).
class TlsContext {
 public:
  static std::shared_ptr<TlsContext> forServer(const std::string& certFile, const std::string& keyFile);
  // caFile empty: the system's trust store. verifyPeer false accepts any
  // certificate (for tests and private set-ups only).
  static std::shared_ptr<TlsContext> forClient(const std::string& caFile, bool verifyPeer);
  ~TlsContext();
  SSL_CTX* get() const { return ctx_; }

 private:
  explicit TlsContext(SSL_CTX* ctx) : ctx_(ctx) {}
  SSL_CTX* ctx_;
};

class Stream {
 public:
  explicit Stream(int fd) : fd_(fd) {}
  ~Stream();
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  int fd() const { return fd_; }
  // TLS handshakes; false when the peer does not complete one.
  bool acceptTls(const TlsContext& context);
  bool connectTls(const TlsContext& context, const std::string& host);

  // Bytes read (> 0), or 0 at end of stream or on any error.
  size_t readSome(uint8_t* buffer, size_t capacity);
  bool writeAll(const void* data, size_t size);
  void shutdownBoth();
  // 0 clears it.
  void setReceiveTimeout(int milliseconds);

 private:
  int fd_;
  SSL* ssl_ = nullptr;
};

// TCP_NODELAY and keep-alive (idle seconds before the first probe, then
// probes every intervalSeconds, count probes before the link is dead).
void tuneSocket(int fd, int keepAliveIdle, int keepAliveInterval, int keepAliveCount);

class MessageBuffer {
 public:
  explicit MessageBuffer(size_t maxMessage) : maxMessage_(maxMessage), scanner_(maxMessage) {}

  // The next complete message, reading from `stream` as needed; valid until
  // the next call. False at end of stream; ProtocolError on a fault.
  bool next(Stream& stream, const uint8_t*& message, size_t& size);

 private:
  void makeRoom();

  size_t maxMessage_;
  FrameScanner scanner_;
  std::vector<uint8_t> buffer_;
  size_t begin_ = 0;
  size_t end_ = 0;
  size_t pendingLength_ = 0;  // the message handed out last
};

}  // namespace quill::rpc
