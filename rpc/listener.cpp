#include "rpc/listener.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <openssl/crypto.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <list>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "core/error.h"
#include "core/ini_file.h"
#include "core/net_address.h"
#include "rpc/message_buffer.h"
#include "rpc/stream.h"

namespace quill::rpc {
namespace {

constexpr size_t kKeepOutput = 1 << 20;
// Payloads of at least this size are written from the response itself.
constexpr size_t kWriteInPlace = 64 << 10;

// An answer as encodeResponse left it: out's bytes with the parts in place.
bool writeAnswer(Stream& stream, const std::string& out, const std::vector<OutsidePart>& outside,
                 int stallMilliseconds) {
  size_t from = 0;
  for (const OutsidePart& part : outside) {
    if (!stream.writeAll(out.data() + from, part.at - from, stallMilliseconds)) return false;
    if (!stream.writeAll(part.data, part.size, stallMilliseconds)) return false;
    from = part.at;
  }
  return stream.writeAll(out.data() + from, out.size() - from, stallMilliseconds);
}
// A first call larger than this is read by the connection's own thread.
constexpr size_t kReceptionBytes = 64 * 1024;
// A refused or failed connection is half-closed first and given this long
// to take what it was sent (an answer, a TLS alert) before the close: data
// it sends meanwhile would otherwise make the close a reset that loses it.
constexpr int kLingerMilliseconds = 1000;
// Accepts per turn of the reception, so waiting connections are served too.
constexpr int kAcceptsPerTurn = 64;
// A TLS record of the handshake begins with this byte.
constexpr uint8_t kTlsHandshakeRecord = 0x16;
// A fatal TLS alert "protocol_version": what a plain-text client of the TLS
// port gets before the close, so it can tell what it met.
constexpr char kTlsProtocolAlert[] = {0x15, 0x03, 0x03, 0x00, 0x02, 0x02, 0x46};

constexpr int32_t kEAccessDenied = static_cast<int32_t>(0x80070005u);

const char* const kTooMany = "Too many connections";
const char* const kNotRegistered = "Class not registered for socket access";
const char* const kAccessDenied = "Access denied";

std::string seconds(int milliseconds) {
  return milliseconds % 1000 == 0 ? std::to_string(milliseconds / 1000) + " s"
                                  : std::to_string(milliseconds) + " ms";
}

bool isCall(const Request& request, const char* name) {
  return request.byName && equalsNoCase(request.methodName, name);
}

void blockSigpipe() {
  // A peer that vanished must not kill the process through SIGPIPE (TLS
  // writes go through write(), not send() with MSG_NOSIGNAL).
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
}

}  // namespace

struct Listener::Impl {
  // A connection in the reception: no thread, no object yet.
  struct Waiting {
    enum class Phase { Sniff, Handshake, FirstCall, Closing };
    Waiting(int fd, std::string p, FrameLimits limits) : stream(std::make_unique<Stream>(fd)), in(limits), peer(std::move(p)) {}
    std::unique_ptr<Stream> stream;
    MessageBuffer in;
    std::string peer;
    Phase phase = Phase::FirstCall;
    short events = POLLIN;
    Deadline deadline = kNoDeadline;  // of the handshake, or of the closing
  };

  // A connection with its thread.
  struct Connection {
    Connection(Impl* o, Waiting&& w) : owner(o), stream(std::move(w.stream)), in(std::move(w.in)), peer(std::move(w.peer)) {}
    Impl* owner;
    std::unique_ptr<Stream> stream;
    MessageBuffer in;
    std::string peer;
  };

  explicit Impl(ListenerOptions o) : options(std::move(o)) {}

  ListenerOptions options;
  std::shared_ptr<TlsContext> tls;
  int listenFd = -1;
  int wakeFd = -1;
  uint16_t boundPort = 0;
  std::thread acceptThread;
  std::list<Waiting> waiting;  // the reception's own; oldest first
  std::atomic<int> waitingCount{0};

  mutable std::mutex mutex;
  std::condition_variable allGone;
  std::set<Connection*> connections;
  int objectConnections = 0;
  int liveObjects = 0;

  FrameLimits limits() const {
    return FrameLimits{options.maxMessage, options.frameTimeoutMilliseconds, options.budget};
  }
  void log(const std::string& peer, const std::string& text) const {
    if (options.log) options.log(peer, text);
  }

  void bindAndListen();
  void receptionLoop();
  void admit(int fd, const sockaddr_storage& peer);
  // Moves a waiting connection on as far as it can go without waiting;
  // false when it is done with (closed or handed to a thread).
  bool advance(Waiting& w);
  bool collectFirstCall(Waiting& w);
  // Hands the connection to a thread of its own, or answers the refusal.
  bool handOver(Waiting& w);
  // Half-closes now, closes when the peer has closed or after a moment.
  bool closeGently(Waiting& w);
  void answerAndClose(Waiting& w, int32_t status, const std::string& message);
  static void* threadMain(void* arg);
  void serve(Connection& c);
  void refuse(Connection& c, int32_t status, const std::string& message);
  bool answer(Connection& c, uint32_t msgid, int32_t status, const std::string& message);
  void finish(Connection* c);
};

void Listener::Impl::bindAndListen() {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICHOST | AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  std::string port = std::to_string(options.port);
  int rc = getaddrinfo(options.bindAddress.c_str(), port.c_str(), &hints, &found);
  if (rc != 0) throw QuillError("Bad bind address " + options.bindAddress + ": " + gai_strerror(rc), kEFail);
  std::unique_ptr<addrinfo, void (*)(addrinfo*)> guard(found, freeaddrinfo);
  int fd = socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) throw QuillError(std::string("socket: ") + std::strerror(errno), kEFail);
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (bind(fd, found->ai_addr, found->ai_addrlen) != 0 || listen(fd, 512) != 0) {
    std::string why = std::strerror(errno);
    ::close(fd);
    throw QuillError("Cannot listen on " + options.bindAddress + ":" + port + ": " + why, kEFail);
  }
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  boundPort = ntohs(addr.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port
                                               : reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
  listenFd = fd;
}

void Listener::Impl::receptionLoop() {
  blockSigpipe();
  std::vector<pollfd> fds;
  for (;;) {
    fds.clear();
    fds.push_back({wakeFd, POLLIN, 0});
    fds.push_back({listenFd, POLLIN, 0});
    Deadline soonest = kNoDeadline;
    for (Waiting& w : waiting) {
      fds.push_back({w.stream->fd(), w.events, 0});
      soonest = std::min({soonest, w.deadline, w.in.frameDeadline()});
    }
    int timeout = -1;
    if (soonest != kNoDeadline) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(soonest - Clock::now()).count();
      timeout = static_cast<int>(std::clamp<long long>(left + 1, 0, 60000));
    }
    int n = poll(fds.data(), fds.size(), timeout);
    if (n < 0 && errno != EINTR) {
      poll(nullptr, 0, 10);
      continue;
    }
    if (fds[0].revents) {
      waiting.clear();
      waitingCount = 0;
      return;
    }
    // The waiting connections of this turn, in the order of fds.
    Deadline now = Clock::now();
    size_t i = 2;
    for (auto it = waiting.begin(); it != waiting.end(); ++i) {
      Waiting& w = *it;
      bool keep = true;
      if (i < fds.size() && fds[i].revents) {
        try {
          keep = advance(w);
        } catch (const std::exception& e) {
          // A protocol fault, or no memory for this one: it alone goes.
          log(w.peer, std::string("Connection closed: ") + e.what());
          keep = false;
        }
      }
      if (keep && w.deadline <= now) {
        if (w.phase != Waiting::Phase::Closing)
          log(w.peer, "Connection closed: no TLS handshake within " + seconds(options.handshakeMilliseconds));
        keep = false;
      } else if (keep && w.phase != Waiting::Phase::Closing && w.in.frameDeadline() <= now) {
        log(w.peer, "Connection closed: its first call did not arrive whole within " +
                        seconds(options.frameTimeoutMilliseconds));
        keep = false;
      }
      it = keep ? std::next(it) : waiting.erase(it);
    }
    if (fds[1].revents & POLLIN) {
      for (int k = 0; k < kAcceptsPerTurn; ++k) {
        sockaddr_storage peer{};
        socklen_t len = sizeof peer;
        int fd = accept4(listenFd, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
          // Out of descriptors or memory: give the others a moment to close.
          if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) poll(&fds[0], 1, 100);
          break;
        }
        admit(fd, peer);
      }
    }
    waitingCount = static_cast<int>(waiting.size());
  }
}

void Listener::Impl::admit(int fd, const sockaddr_storage& address) {
  const auto* peer = reinterpret_cast<const sockaddr*>(&address);
  std::string peerText = peerAddressText(peer);
  if (options.peerAllowed && !options.peerAllowed(peer)) {
    ::close(fd);
    log(peerText, "Connection refused: the address is not in RPCAllow");
    return;
  }
  tuneSocket(fd, options.keepAliveIdleSeconds, options.keepAliveIntervalSeconds, options.keepAliveProbes);
  if (static_cast<int>(waiting.size()) >= std::max(1, options.maxWaiting)) {
    log(waiting.front().peer, "Connection closed: too many connections waiting for their first call");
    waiting.pop_front();
  }
  Waiting& w = waiting.emplace_back(fd, std::move(peerText), limits());
  if (tls) {
    w.phase = Waiting::Phase::Sniff;
    w.deadline = deadlineIn(options.handshakeMilliseconds);
  }
}

bool Listener::Impl::closeGently(Waiting& w) {
  ::shutdown(w.stream->fd(), SHUT_WR);
  w.phase = Waiting::Phase::Closing;
  w.events = POLLIN;
  w.deadline = deadlineIn(kLingerMilliseconds);
  return true;
}

bool Listener::Impl::advance(Waiting& w) {
  if (w.phase == Waiting::Phase::Closing) {
    // Whatever still comes is read and dropped until the peer closes.
    uint8_t sink[4096];
    for (;;) {
      ssize_t n = ::recv(w.stream->fd(), sink, sizeof sink, 0);
      if (n > 0) continue;
      return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
    }
  }
  if (w.phase == Waiting::Phase::Sniff) {
    int first = w.stream->peekByte();
    if (first == -1) return true;
    if (first == -2) return false;
    if (first != kTlsHandshakeRecord) {
      w.stream->writeAll(kTlsProtocolAlert, sizeof kTlsProtocolAlert, 0);
      log(w.peer, "Connection closed: plain text on the TLS port (the client must use TLS)");
      return closeGently(w);
    }
    w.phase = Waiting::Phase::Handshake;
  }
  if (w.phase == Waiting::Phase::Handshake) {
    switch (w.stream->stepAccept(*tls)) {
      case Stream::Step::WantRead: w.events = POLLIN; return true;
      case Stream::Step::WantWrite: w.events = POLLOUT; return true;
      case Stream::Step::Failed:
        log(w.peer, "Connection closed: TLS handshake failed: " +
                        (w.stream->failure().empty() ? std::string("no reason given") : w.stream->failure()));
        return closeGently(w);
      case Stream::Step::Done:
        w.phase = Waiting::Phase::FirstCall;
        w.events = POLLIN;
        w.deadline = kNoDeadline;
        break;  // data may have come with the handshake's last flight
    }
  }
  return collectFirstCall(w);
}

bool Listener::Impl::collectFirstCall(Waiting& w) {
  MessageBuffer::Fill fill = w.in.fillNow(*w.stream, kReceptionBytes);
  if (!tls && w.in.begun() && w.in.firstByte() == kTlsHandshakeRecord) {
    // No call begins so: a TLS client. It gets a plain answer, which its
    // TLS layer reports as the wrong protocol.
    log(w.peer, "Connection closed: a TLS handshake on a plain-text port (the server has no TLSCert/TLSKey)");
    Response response;
    response.fail(kEFail, "This port does not speak TLS", options.errorSource);
    std::string out;
    encodeResponse(out, response);
    w.stream->writeAll(out.data(), out.size(), 0);
    return closeGently(w);
  }
  if (fill == MessageBuffer::Fill::Closed) return false;
  if (fill == MessageBuffer::Fill::More && w.in.buffered() < kReceptionBytes) return true;
  if (options.socketAccessAllowed && !options.socketAccessAllowed()) {
    if (fill != MessageBuffer::Fill::Whole) return false;
    answerAndClose(w, kRegDbEClassNotReg, kNotRegistered);
    return closeGently(w);
  }
  return handOver(w);
}

void Listener::Impl::answerAndClose(Waiting& w, int32_t status, const std::string& message) {
  Frame frame;
  try {
    if (w.in.next(*w.stream, frame) != MessageBuffer::Status::Frame) return;
    uint32_t msgid = frame.msgid;
    if (frame.accepted) {
      Request request;
      decodeRequest(frame.data, frame.size, request);
      msgid = request.msgid;
    }
    Response response;
    response.msgid = msgid;
    response.fail(status, message, options.errorSource);
    std::string out;
    encodeResponse(out, response);
    // A fresh socket takes a short answer at once; no waiting here.
    w.stream->writeAll(out.data(), out.size(), 0);
  } catch (const ProtocolError&) {
  }
}

bool Listener::Impl::handOver(Waiting& w) {
  bool whole = w.in.fillNow(*w.stream, 0) == MessageBuffer::Fill::Whole;
  Connection* c;
  {
    std::lock_guard lock(mutex);
    if (objectConnections >= options.maxConnections) {
      c = nullptr;
    } else {
      c = new Connection(this, std::move(w));
      ++objectConnections;
      connections.insert(c);
    }
  }
  if (!c) {
    // Refusals cost no thread: answered from here when the call is whole.
    log(w.peer, std::string("Connection refused: ") + kTooMany);
    if (!whole) return false;
    answerAndClose(w, kEFail, kTooMany);
    return closeGently(w);
  }
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, options.threadStackSize);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, &Impl::threadMain, c);
  pthread_attr_destroy(&attr);
  if (rc != 0) finish(c);
  return false;
}

void* Listener::Impl::threadMain(void* arg) {
  blockSigpipe();
  auto* c = static_cast<Connection*>(arg);
  Impl* self = c->owner;
  try {
    self->serve(*c);
  } catch (...) {
    // Nothing may escape a connection thread; the connection just ends.
  }
  self->finish(c);
  return nullptr;
}

void Listener::Impl::finish(Connection* c) {
  std::lock_guard lock(mutex);
  connections.erase(c);
  --objectConnections;
  delete c;  // closes the socket
  if (connections.empty()) allGone.notify_all();
}

bool Listener::Impl::answer(Connection& c, uint32_t msgid, int32_t status, const std::string& message) {
  Response response;
  response.msgid = msgid;
  response.fail(status, message, options.errorSource);
  std::string out;
  encodeResponse(out, response);
  return c.stream->writeAll(out.data(), out.size(), options.frameTimeoutMilliseconds);
}

void Listener::Impl::refuse(Connection& c, int32_t status, const std::string& message) {
  Frame frame;
  try {
    if (c.in.next(*c.stream, frame) != MessageBuffer::Status::Frame) return;
    uint32_t msgid = frame.msgid;
    if (frame.accepted) {
      Request request;
      decodeRequest(frame.data, frame.size, request);
      msgid = request.msgid;
    }
    answer(c, msgid, status, message);
  } catch (const ProtocolError&) {
  }
}

void Listener::Impl::serve(Connection& c) {
  std::unique_ptr<ServerObject> object;
  try {
    object = options.factory();
  } catch (const QuillError& e) {
    return refuse(c, e.hresult(), e.what());
  } catch (const std::exception& e) {
    return refuse(c, kEUnexpected, e.what());
  }
  if (!object) return refuse(c, kEUnexpected, "The server object could not be created");
  object->setPeerAddress(c.peer);
  {
    std::lock_guard lock(mutex);
    ++liveObjects;
  }
  bool admitted = options.token.empty();
  Frame frame;
  Request request;
  Response response;
  std::string out;
  std::vector<OutsidePart> outside;
  try {
    for (;;) {
      MessageBuffer::Status status = c.in.next(*c.stream, frame);
      if (status == MessageBuffer::Status::End) break;
      if (status == MessageBuffer::Status::TimedOut) {
        log(c.peer, "Connection closed: a call did not arrive whole within " +
                        seconds(options.frameTimeoutMilliseconds));
        break;
      }
      if (!frame.accepted) {
        if (!answer(c, frame.msgid, frame.hresult, frame.reason)) break;
        continue;
      }
      decodeRequest(frame.data, frame.size, request);
      response = Response();
      response.msgid = request.msgid;
      if (isCall(request, "$auth")) {
        const std::string given = !request.params.empty() && request.params[0].type() == VarType::BStr
                                      ? request.params[0].rawString()
                                      : std::string();
        const std::string& token = options.token;
        if (!token.empty() && (given.size() != token.size() || CRYPTO_memcmp(given.data(), token.data(), token.size()) != 0)) {
          answer(c, request.msgid, kEAccessDenied, kAccessDenied);
          log(c.peer, "Connection closed: access denied (wrong token)");
          break;
        }
        admitted = true;
        response.values.assign(1, Variant::null());
      } else if (!admitted && !isCall(request, "$ping") && !isCall(request, "$typelib")) {
        answer(c, request.msgid, kEAccessDenied, kAccessDenied);
        log(c.peer, "Connection closed: access denied (no token given)");
        break;
      } else {
        object->invoke(request, response);
      }
      request.params.clear();
      frame.grant.release();
      out.clear();
      outside.clear();
      // A large result goes to the socket from where it lies, not through
      // a second copy; once written it is released.
      encodeResponse(out, response, outside, kWriteInPlace);
      bool written = writeAnswer(*c.stream, out, outside, options.frameTimeoutMilliseconds);
      response = Response();
      if (!written) break;
      if (out.capacity() > kKeepOutput) std::string().swap(out);
    }
  } catch (const ProtocolError& e) {
    // The peer broke the protocol: its connection ends here.
    log(c.peer, std::string("Connection closed: protocol fault: ") + e.what());
  } catch (const std::exception&) {
    // Out of memory or the like while serving: this connection ends, the
    // object is still released and counted below.
  }
  object.reset();  // the final release, on the object's own thread
  bool last;
  {
    std::lock_guard lock(mutex);
    last = --liveObjects == 0;
  }
  if (last && options.onLastObjectReleased) options.onLastObjectReleased();
}

Listener::Listener(ListenerOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}

Listener::~Listener() { stop(); }

void Listener::start() {
  Impl& d = *impl_;
  if (d.listenFd >= 0) return;
  if (!d.options.factory) throw QuillError("Listener without an object factory", kEFail);
  if (!d.options.tlsCertFile.empty() && !d.options.tlsKeyFile.empty())
    d.tls = TlsContext::forServer(d.options.tlsCertFile, d.options.tlsKeyFile, d.options.tlsClientCaFile);
  d.bindAndListen();
  d.wakeFd = eventfd(0, EFD_CLOEXEC);
  d.acceptThread = std::thread([&d] { d.receptionLoop(); });
}

void Listener::stop() {
  Impl& d = *impl_;
  if (d.listenFd < 0) return;
  uint64_t one = 1;
  if (write(d.wakeFd, &one, sizeof one) < 0) {
    // The reception still wakes on the closed listening socket below.
  }
  d.acceptThread.join();
  ::close(d.listenFd);
  ::close(d.wakeFd);
  d.listenFd = d.wakeFd = -1;
  std::unique_lock lock(d.mutex);
  for (Impl::Connection* c : d.connections) c->stream->shutdownBoth();
  d.allGone.wait(lock, [&d] { return d.connections.empty(); });
}

uint16_t Listener::port() const { return impl_->boundPort; }

int Listener::liveObjects() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->liveObjects;
}

int Listener::openConnections() const {
  std::lock_guard lock(impl_->mutex);
  return static_cast<int>(impl_->connections.size());
}

int Listener::waitingConnections() const { return impl_->waitingCount.load(); }

}  // namespace quill::rpc
