#include "tds/channel.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>

namespace quill::tds {
namespace {

constexpr size_t kReadChunk = 16384;

// Milliseconds poll() may wait until the deadline; -1 for none.
int waitMilliseconds(Deadline deadline) {
  if (deadline == noDeadline()) return -1;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
  if (left <= 0) return 0;
  return left > 60000 ? 60000 : static_cast<int>(left);
}

}  // namespace

Channel::Channel(int fd) : fd_(fd) {}

Channel::~Channel() {
  endTls();
  if (fd_ >= 0) ::close(fd_);
}

void Channel::setSendTimeout(int milliseconds) {
  timeval tv{};
  tv.tv_sec = milliseconds / 1000;
  tv.tv_usec = (milliseconds % 1000) * 1000;
  setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

void Channel::shutdown() { ::shutdown(fd_, SHUT_RDWR); }

bool Channel::fillRaw(Deadline deadline) {
  if (rawPos_ == raw_.size()) {
    raw_.clear();
    rawPos_ = 0;
  }
  for (;;) {
    // Without a deadline a blocking read is all it takes (shutdown() wakes
    // it); with one, poll() first.
    if (deadline != noDeadline()) {
      int wait = waitMilliseconds(deadline);
      if (wait == 0) return false;
      pollfd p{fd_, POLLIN, 0};
      int rc = ::poll(&p, 1, wait);
      if (rc < 0 && errno == EINTR) continue;
      if (rc < 0) return false;
      if (rc == 0) continue;  // a long wait in steps; the deadline decides
    }
    size_t at = raw_.size();
    raw_.resize(at + kReadChunk);
    ssize_t n = ::recv(fd_, raw_.data() + at, kReadChunk, 0);
    if (n < 0 && errno == EINTR) {
      raw_.resize(at);
      continue;
    }
    raw_.resize(at + (n > 0 ? static_cast<size_t>(n) : 0));
    return n > 0;
  }
}

bool Channel::readPlain(uint8_t* out, size_t size, Deadline deadline) {
  while (plain_.size() - plainPos_ < size) {
    if (plainPos_ > 0) {
      plain_.erase(0, plainPos_);
      plainPos_ = 0;
    }
    {
      std::lock_guard<std::mutex> lock(tlsMutex_);
      if (!ssl_) return false;
      if (rawPos_ < raw_.size()) {
        int fed = BIO_write(tlsIn_, raw_.data() + rawPos_, static_cast<int>(raw_.size() - rawPos_));
        if (fed > 0) rawPos_ += static_cast<size_t>(fed);
      }
      char buffer[kReadChunk];
      int n = SSL_read(ssl_, buffer, sizeof buffer);
      bool flushed = flushTlsOutput();
      if (n > 0) {
        plain_.append(buffer, static_cast<size_t>(n));
        continue;
      }
      if (!flushed || SSL_get_error(ssl_, n) != SSL_ERROR_WANT_READ) return false;
    }
    if (!fillRaw(deadline)) return false;
  }
  std::copy(plain_.data() + plainPos_, plain_.data() + plainPos_ + size, out);
  plainPos_ += size;
  return true;
}

bool Channel::readExact(uint8_t* out, size_t size, Deadline deadline) {
  if (ssl_) return readPlain(out, size, deadline);
  size_t done = 0;
  while (done < size) {
    if (rawPos_ == raw_.size() && !fillRaw(deadline)) return false;
    size_t n = std::min(size - done, raw_.size() - rawPos_);
    std::copy(raw_.data() + rawPos_, raw_.data() + rawPos_ + n, out + done);
    rawPos_ += n;
    done += n;
  }
  return true;
}

bool Channel::readPacket(PacketHeader& header, std::string& payload, Deadline deadline) {
  uint8_t head[kHeaderSize];
  if (!readExact(head, sizeof head, deadline)) return false;
  header = parsePacketHeader(head);
  payload.resize(header.length - kHeaderSize);
  return readExact(reinterpret_cast<uint8_t*>(payload.data()), payload.size(), deadline);
}

bool Channel::sendRaw(const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::send(fd_, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool Channel::flushTlsOutput() {
  char buffer[kReadChunk];
  for (;;) {
    int n = BIO_read(tlsOut_, buffer, sizeof buffer);
    if (n <= 0) return true;
    if (!sendRaw(buffer, static_cast<size_t>(n))) return false;
  }
}

bool Channel::write(const char* data, size_t size) {
  std::lock_guard<std::mutex> lock(tlsMutex_);
  if (!ssl_) return sendRaw(data, size);
  while (size > 0) {
    int chunk = static_cast<int>(std::min<size_t>(size, 16384));
    int n = SSL_write(ssl_, data, chunk);
    if (n <= 0) return false;
    if (!flushTlsOutput()) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool Channel::acceptTlsInPrelogin(SSL_CTX* context, Deadline deadline) {
  SSL* ssl = SSL_new(context);
  if (!ssl) return false;
  BIO* in = BIO_new(BIO_s_mem());
  BIO* out = BIO_new(BIO_s_mem());
  SSL_set_bio(ssl, in, out);
  SSL_set_accept_state(ssl);
  // Each flight of the handshake goes back wrapped in PRELOGIN packets.
  PacketWriter wrapper([this](const char* d, size_t n) { return sendRaw(d, n); }, kPreLoginPacketSize);
  bool ok = false;
  for (;;) {
    ERR_clear_error();
    int rc = SSL_do_handshake(ssl);
    std::string flight;
    char buffer[kReadChunk];
    for (int n; (n = BIO_read(out, buffer, sizeof buffer)) > 0;) flight.append(buffer, static_cast<size_t>(n));
    if (!flight.empty()) {
      wrapper.begin(kPacketPrelogin);
      wrapper.buffer().append(flight);
      if (!wrapper.end()) break;
    }
    if (rc == 1) {
      ok = true;
      break;
    }
    if (SSL_get_error(ssl, rc) != SSL_ERROR_WANT_READ) break;
    PacketHeader header;
    std::string payload;
    if (!readPacket(header, payload, deadline) || header.type != kPacketPrelogin) break;
    BIO_write(in, payload.data(), static_cast<int>(payload.size()));
  }
  if (!ok) {
    SSL_free(ssl);
    return false;
  }
  std::lock_guard<std::mutex> lock(tlsMutex_);
  ssl_ = ssl;
  tlsIn_ = in;
  tlsOut_ = out;
  return true;
}

void Channel::endTls() {
  std::lock_guard<std::mutex> lock(tlsMutex_);
  if (!ssl_) return;
  SSL_free(ssl_);
  ssl_ = nullptr;
  tlsIn_ = tlsOut_ = nullptr;
  plain_.clear();
  plainPos_ = 0;
}

}  // namespace quill::tds
