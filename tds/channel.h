#pragma once
// The byte stream of one TDS connection: a TCP socket that becomes TLS when
// a handshake has run. The handshake itself travels inside PRELOGIN packets,
// as the protocol has it; afterwards TLS records carry the packets (all of
// them, or only the login record when the client asked for no more).
//
// TLS runs over memory buffers so that the socket stays ours: one thread
// reads packets while another writes the response, and a mutex keeps the
// TLS state of the two apart. shutdown() may be called from any thread and
// wakes a blocked reader. The Channel owns its descriptor.

#include <openssl/types.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

#include "tds/packet.h"

namespace quill::tds {

using Deadline = std::chrono::steady_clock::time_point;
inline Deadline noDeadline() { return Deadline::max(); }

class Channel {
 public:
  explicit Channel(int fd);
  ~Channel();
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  int fd() const { return fd_; }

  // Reads one packet. False at the end of the stream, on a socket or TLS
  // error and when the deadline passes first; ProtocolError for a header
  // no client sends.
  bool readPacket(PacketHeader& header, std::string& payload, Deadline deadline);
  // Writes all bytes (through TLS when it is on); false when the peer is
  // gone or the socket's send time-out passed.
  bool write(const char* data, size_t size);

  // Runs the server side of a TLS handshake carried in PRELOGIN packets;
  // false when it fails or the deadline passes.
  bool acceptTlsInPrelogin(SSL_CTX* context, Deadline deadline);
  bool tlsActive() const { return ssl_ != nullptr; }
  // Back to plain TCP after a login-only encryption.
  void endTls();

  void setSendTimeout(int milliseconds);
  void shutdown();

 private:
  bool readExact(uint8_t* out, size_t size, Deadline deadline);
  bool readPlain(uint8_t* out, size_t size, Deadline deadline);
  // Reads what the socket has into raw_; false at end, error or deadline.
  bool fillRaw(Deadline deadline);
  bool sendRaw(const char* data, size_t size);
  // Sends what TLS wrote into its output buffer. Caller holds tlsMutex_.
  bool flushTlsOutput();

  int fd_;
  SSL* ssl_ = nullptr;
  BIO* tlsIn_ = nullptr;   // owned by ssl_
  BIO* tlsOut_ = nullptr;  // owned by ssl_
  std::mutex tlsMutex_;
  // Bytes read from the socket and not consumed yet (raw_ from rawPos_).
  std::string raw_;
  size_t rawPos_ = 0;
  // Decrypted bytes not consumed yet.
  std::string plain_;
  size_t plainPos_ = 0;
};

}  // namespace quill::tds
