/*
 * Implements the client end of the wire protocol over a TCP socket, optionally under TLS. The
 * constructor resolves the host and tries each address with a bounded non-blocking connect. It
 * then wraps the socket in a Stream held in State, together with the input MessageBuffer, a
 * reusable output buffer and the next message id. send() encodes and writes one request and
 * returns its id, receive() decodes the next framed answer, and call() pairs the two. close()
 * drops State, and every later send or receive throws.
 */
#include "rpc/client.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/error.h"
#include "rpc/message_buffer.h"
#include "rpc/stream.h"

namespace quill::rpc {
namespace {

// Returns a connected descriptor, or -1 with errno set. The socket is non-blocking, so connect
// returns at once and poll waits up to timeoutMs for it to become writable.
int connectWithTimeout(const addrinfo* ai, int timeoutMs) {
  int fd = socket(ai->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  int rc = connect(fd, ai->ai_addr, ai->ai_addrlen);
  if (rc != 0 && errno == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    // ETIMEDOUT stands when poll times out or fails; otherwise SO_ERROR tells whether the connect
    // succeeded.
    int err = ETIMEDOUT;
    if (poll(&p, 1, timeoutMs) == 1) {
      socklen_t len = sizeof err;
      getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
    }
    rc = err == 0 ? 0 : -1;
    errno = err;
  }
  if (rc != 0) {
    // errno is saved around close so the caller sees the connect failure and not the result of
    // close.
    int saved = errno;
    ::close(fd);
    errno = saved;
    return -1;
  }
  return fd;
}

// A TLS alert record: what a TLS server sends a client that spoke plain text.
bool looksLikeTlsAlert(const uint8_t* data, size_t size) { return size >= 1 && data[0] == 0x15; }

}  // namespace

struct Client::State {
  State(int fd, size_t maxMessage) : stream(fd), in(FrameLimits{maxMessage, 0, nullptr}) {}
  Stream stream;
  MessageBuffer in;
  std::string out;
  uint32_t nextId = 1;
  std::shared_ptr<TlsContext> tls;

  // The Stream's failure text, when there is any, is appended to the message.
  [[noreturn]] void connectionLost() {
    std::string text = "The connection to the server was closed";
    if (!stream.failure().empty()) text.append(": ").append(stream.failure());
    throw QuillError(text, kEFail);
  }
};

namespace {
// Used when there is no State, as after close(), so there is no stream failure to report.
[[noreturn]] void connectionLost() { throw QuillError("The connection to the server was closed", kEFail); }
}  // namespace

std::string hresultHex(int32_t status) {
  char buf[16];
  // Prints the status bits as unsigned, so -2147352570 gives 0x80020006.
  std::snprintf(buf, sizeof buf, "0x%08X", static_cast<uint32_t>(status));
  return buf;
}

Client::Client(const ClientOptions& options) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  std::string port = std::to_string(options.port);
  int rc = getaddrinfo(options.host.c_str(), port.c_str(), &hints, &found);
  if (rc != 0) throw QuillError("Cannot resolve " + options.host + ": " + gai_strerror(rc), kEFail);
  int fd = -1;
  int lastError = 0;
  // Addresses are tried in getaddrinfo's order until one connects, and only the errno of the last
  // failure is reported.
  for (addrinfo* ai = found; ai && fd < 0; ai = ai->ai_next) {
    fd = connectWithTimeout(ai, options.connectTimeoutMilliseconds);
    if (fd < 0) lastError = errno;
  }
  freeaddrinfo(found);
  if (fd < 0)
    throw QuillError("Cannot connect to " + options.host + ":" + port + ": " + std::strerror(lastError), kEFail);
  tuneSocket(fd, 60, 10, 6);
  state_ = std::make_unique<State>(fd, options.maxMessage);
  if (options.tls) {
    state_->tls = TlsContext::forClient(options.caFile, options.verifyPeer, options.certFile, options.keyFile);
    // The handshake gets its own deadline of connectTimeoutMilliseconds, counted from this point.
    if (!state_->stream.connectTls(*state_->tls, options.host, deadlineIn(options.connectTimeoutMilliseconds))) {
      std::string why = state_->stream.failure();
      throw QuillError("TLS handshake with " + options.host + ":" + port + " failed" + (why.empty() ? "" : ": " + why),
                       kEFail);
    }
  }
  // `$auth` goes out only after TLS is up, so it is the first call on the connection; a refusal
  // throws with the server's status.
  if (!options.token.empty()) {
    CallResult r = call("$auth", {Variant(options.token)});
    if (!r.ok) throw QuillError("The server refused the token: " + r.description, r.hresult);
  }
}

Client::~Client() = default;

uint32_t Client::sendRequest(std::string_view method, int32_t dispid, const std::vector<Variant>& params) {
  if (!state_) connectionLost();
  // Ids start at 1 and rise by one per request. The output buffer is cleared and reused, so it
  // holds only one encoded request at a time.
  uint32_t id = state_->nextId++;
  state_->out.clear();
  encodeRequest(state_->out, id, method, dispid, params);
  if (!state_->stream.writeAll(state_->out.data(), state_->out.size())) state_->connectionLost();
  return id;
}

uint32_t Client::send(std::string_view method, const std::vector<Variant>& params) {
  if (method.empty()) throw QuillError("Empty method name", kEFail);
  return sendRequest(method, 0, params);
}

uint32_t Client::send(int32_t dispid, const std::vector<Variant>& params) {
  return sendRequest({}, dispid, params);
}

CallResult Client::receive() {
  if (!state_) connectionLost();
  Frame frame;
  CallResult result;
  try {
    // Anything other than a complete frame, such as end of stream or a read failure, counts as a
    // lost connection.
    if (state_->in.next(state_->stream, frame) != MessageBuffer::Status::Frame) state_->connectionLost();
    // On a plain connection, an answer that starts with the TLS alert byte means the server
    // expects TLS; this is checked before decoding.
    if (!state_->stream.isTls() && looksLikeTlsAlert(frame.data, frame.size))
      throw QuillError("The server speaks TLS on this port: connect with TLS (quill: --tls)", kEFail);
    decodeResponse(frame.data, frame.size, result);
  } catch (const ProtocolError& e) {
    throw QuillError(std::string("Bad answer from the server: ") + e.what(), kEFail);
  }
  return result;
}

CallResult Client::call(std::string_view method, const std::vector<Variant>& params) {
  send(method, params);
  return receive();
}

CallResult Client::call(int32_t dispid, const std::vector<Variant>& params) {
  send(dispid, params);
  return receive();
}

void Client::sendRaw(std::string_view bytes) {
  if (!state_) connectionLost();
  if (!state_->stream.writeAll(bytes.data(), bytes.size())) state_->connectionLost();
}

bool Client::closedByPeer(int milliseconds) {
  if (!state_) return true;
  // Waits for readability, then peeks one byte without consuming it. Zero bytes means an orderly
  // close, an error other than would-block means a broken connection, and pending data means the
  // connection is still open.
  pollfd p{state_->stream.fd(), POLLIN, 0};
  if (poll(&p, 1, milliseconds) != 1) return false;
  char c;
  ssize_t n = recv(state_->stream.fd(), &c, 1, MSG_PEEK | MSG_DONTWAIT);
  return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

void Client::close() { state_.reset(); }

namespace {

// Reads one method map and skips unknown keys and unknown parameter fields; a parameter without
// name or dir gets empty strings for them.
RemoteMethod readMethod(Reader& r) {
  RemoteMethod m;
  uint32_t fields = r.readMapHeader();
  for (uint32_t f = 0; f < fields; ++f) {
    std::string key = r.readString();
    if (key == "name") {
      m.name = r.readString();
    } else if (key == "dispid") {
      m.dispid = static_cast<int32_t>(r.readInt());
    } else if (key == "retval") {
      // hasRetval is true for any retval that is not nil, and the value itself is skipped.
      m.hasRetval = !r.isNil();
      r.skip();
    } else if (key == "params") {
      uint32_t n = r.readArrayHeader();
      for (uint32_t i = 0; i < n; ++i) {
        std::string name, dir;
        uint32_t pf = r.readMapHeader();
        for (uint32_t k = 0; k < pf; ++k) {
          std::string pkey = r.readString();
          if (pkey == "name") {
            name = r.readString();
          } else if (pkey == "dir") {
            dir = r.readString();
          } else {
            r.skip();
          }
        }
        m.params.emplace_back(std::move(name), std::move(dir));
      }
    } else {
      r.skip();
    }
  }
  return m;
}

}  // namespace

std::vector<RemoteMethod> methodsOfTypelib(const std::string& rawResult) {
  Reader r(reinterpret_cast<const uint8_t*>(rawResult.data()), rawResult.size());
  std::vector<RemoteMethod> methods;
  // The answer is an array whose first element is the type library map; later elements are not
  // read.
  if (r.readArrayHeader() < 1) throw ProtocolError("No type library in the answer");
  uint32_t keys = r.readMapHeader();
  for (uint32_t k = 0; k < keys; ++k) {
    // Only values under the methods key are read and the others are skipped; several methods keys
    // would add to one list.
    if (r.readString() != "methods") {
      r.skip();
      continue;
    }
    uint32_t n = r.readArrayHeader();
    for (uint32_t i = 0; i < n; ++i) methods.push_back(readMethod(r));
  }
  return methods;
}

}  // namespace quill::rpc
