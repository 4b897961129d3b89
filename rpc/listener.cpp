#include "rpc/listener.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

#include "core/error.h"
#include "rpc/stream.h"

namespace quill::rpc {
namespace {

// Refused connections get a thread only up to this many at once; past it
// they are closed without an answer.
constexpr int kMaxRefusing = 16;
constexpr size_t kKeepOutput = 1 << 20;

const char* const kTooMany = "Too many connections";
const char* const kNotRegistered = "Class not registered for socket access";

}  // namespace

struct Listener::Impl {
  struct Connection {
    Impl* owner;
    Stream stream;
    bool refusing;
    explicit Connection(Impl* o, int fd, bool r) : owner(o), stream(fd), refusing(r) {}
  };

  explicit Impl(ListenerOptions o) : options(std::move(o)) {}

  ListenerOptions options;
  std::shared_ptr<TlsContext> tls;
  int listenFd = -1;
  int wakeFd = -1;
  uint16_t boundPort = 0;
  std::thread acceptThread;

  mutable std::mutex mutex;
  std::condition_variable allGone;
  std::set<Connection*> connections;
  int objectConnections = 0;  // accepted, not refusing
  int refusing = 0;
  int liveObjects = 0;

  void bindAndListen();
  void acceptLoop();
  void launch(int fd);
  static void* threadMain(void* arg);
  void serve(Connection& c);
  void refuse(Connection& c, int32_t status, const std::string& message);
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
  int fd = socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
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

void Listener::Impl::acceptLoop() {
  pollfd fds[2] = {{listenFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
  for (;;) {
    int n = poll(fds, 2, -1);
    if (n < 0 && errno == EINTR) continue;
    if (fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) continue;
    int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      // Out of descriptors or memory: give the others a moment to close.
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
        poll(&fds[1], 1, 100);
      continue;
    }
    launch(fd);
  }
}

void Listener::Impl::launch(int fd) {
  tuneSocket(fd, options.keepAliveIdleSeconds, options.keepAliveIntervalSeconds, options.keepAliveProbes);
  Connection* c;
  {
    std::lock_guard lock(mutex);
    bool refuse = objectConnections >= options.maxConnections;
    if (refuse && refusing >= kMaxRefusing) {
      ::close(fd);
      return;
    }
    c = new Connection(this, fd, refuse);
    (refuse ? refusing : objectConnections)++;
    connections.insert(c);
  }
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, options.threadStackSize);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, &Impl::threadMain, c);
  pthread_attr_destroy(&attr);
  if (rc != 0) finish(c);
}

void* Listener::Impl::threadMain(void* arg) {
  // A peer that vanished must not kill the process through SIGPIPE (TLS
  // writes go through write(), not send() with MSG_NOSIGNAL).
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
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
  (c->refusing ? refusing : objectConnections)--;
  delete c;  // closes the socket
  if (connections.empty()) allGone.notify_all();
}

void Listener::Impl::refuse(Connection& c, int32_t status, const std::string& message) {
  c.stream.setReceiveTimeout(options.refusalWaitMilliseconds);
  MessageBuffer in(std::min<size_t>(options.maxMessage, 1 << 20));
  const uint8_t* data;
  size_t size;
  try {
    if (!in.next(c.stream, data, size)) return;
    Request request;
    decodeRequest(data, size, request);
    Response response;
    response.msgid = request.msgid;
    response.fail(status, message, options.errorSource);
    std::string out;
    encodeResponse(out, response);
    c.stream.writeAll(out.data(), out.size());
  } catch (const ProtocolError&) {
  }
}

void Listener::Impl::serve(Connection& c) {
  if (tls) {
    c.stream.setReceiveTimeout(options.handshakeMilliseconds);
    if (!c.stream.acceptTls(*tls)) return;
    c.stream.setReceiveTimeout(0);
  }
  if (c.refusing) return refuse(c, kEFail, kTooMany);
  if (options.socketAccessAllowed && !options.socketAccessAllowed())
    return refuse(c, kRegDbEClassNotReg, kNotRegistered);
  std::unique_ptr<ServerObject> object;
  try {
    object = options.factory();
  } catch (const QuillError& e) {
    return refuse(c, e.hresult(), e.what());
  } catch (const std::exception& e) {
    return refuse(c, kEUnexpected, e.what());
  }
  if (!object) return refuse(c, kEUnexpected, "The server object could not be created");
  {
    std::lock_guard lock(mutex);
    ++liveObjects;
  }
  MessageBuffer in(options.maxMessage);
  Request request;
  Response response;
  std::string out;
  const uint8_t* data;
  size_t size;
  try {
    while (in.next(c.stream, data, size)) {
      decodeRequest(data, size, request);
      response = Response();
      response.msgid = request.msgid;
      object->invoke(request, response);
      out.clear();
      encodeResponse(out, response);
      if (!c.stream.writeAll(out.data(), out.size())) break;
      if (out.capacity() > kKeepOutput) std::string().swap(out);
    }
  } catch (const ProtocolError&) {
    // The peer broke the protocol: its connection ends here.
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
    d.tls = TlsContext::forServer(d.options.tlsCertFile, d.options.tlsKeyFile);
  d.bindAndListen();
  d.wakeFd = eventfd(0, EFD_CLOEXEC);
  d.acceptThread = std::thread([&d] { d.acceptLoop(); });
}

void Listener::stop() {
  Impl& d = *impl_;
  if (d.listenFd < 0) return;
  uint64_t one = 1;
  if (write(d.wakeFd, &one, sizeof one) < 0) {
    // The accept thread still wakes on the closed listening socket below.
  }
  d.acceptThread.join();
  ::close(d.listenFd);
  ::close(d.wakeFd);
  d.listenFd = d.wakeFd = -1;
  std::unique_lock lock(d.mutex);
  for (Impl::Connection* c : d.connections) c->stream.shutdownBoth();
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

}  // namespace quill::rpc
