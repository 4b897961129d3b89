#include "tds/listener.h"

#include <netdb.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

#include "core/error.h"
#include "rpc/stream.h"

namespace quill::tds {

struct Listener::Impl {
  struct Entry {
    Impl* owner;
    Connection connection;
    Entry(Impl* o, int fd) : owner(o), connection(fd, o->options.settings) {}
  };

  explicit Impl(ListenerOptions o) : options(std::move(o)) {}

  ListenerOptions options;
  std::shared_ptr<rpc::TlsContext> tls;
  std::unique_ptr<AttentionWatcher> attention;
  int listenFd = -1;
  int wakeFd = -1;
  uint16_t boundPort = 0;
  std::thread acceptThread;
  mutable std::mutex mutex;
  std::condition_variable allGone;
  std::set<Entry*> entries;

  void bindAndListen();
  void acceptLoop();
  void launch(int fd);
  static void* threadMain(void* arg);
  void finish(Entry* e);
};

void Listener::Impl::bindAndListen() {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICHOST | AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  std::string port = std::to_string(options.port);
  int rc = getaddrinfo(options.bindAddress.c_str(), port.c_str(), &hints, &found);
  if (rc != 0) throw QuillError("Bad TDS bind address " + options.bindAddress + ": " + gai_strerror(rc), kEFail);
  std::unique_ptr<addrinfo, void (*)(addrinfo*)> guard(found, freeaddrinfo);
  int fd = socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw QuillError(std::string("socket: ") + std::strerror(errno), kEFail);
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (bind(fd, found->ai_addr, found->ai_addrlen) != 0 || listen(fd, 128) != 0) {
    std::string why = std::strerror(errno);
    ::close(fd);
    throw QuillError("Cannot listen for TDS on " + options.bindAddress + ":" + port + ": " + why, kEFail);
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
    sockaddr_storage peer{};
    socklen_t peerLength = sizeof peer;
    int fd = accept4(listenFd, reinterpret_cast<sockaddr*>(&peer), &peerLength, SOCK_CLOEXEC);
    if (fd < 0) {
      // Out of descriptors or memory: give the others a moment to close.
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) poll(&fds[1], 1, 100);
      continue;
    }
    if (options.allowPeer && !options.allowPeer(*reinterpret_cast<const sockaddr*>(&peer))) {
      ::close(fd);
      continue;
    }
    launch(fd);
  }
}

void Listener::Impl::launch(int fd) {
  rpc::tuneSocket(fd, options.keepAliveIdleSeconds, options.keepAliveIntervalSeconds, options.keepAliveProbes);
  Entry* e;
  {
    std::lock_guard lock(mutex);
    if (static_cast<int>(entries.size()) >= options.maxConnections) {
      ::close(fd);
      return;
    }
    e = new Entry(this, fd);
    entries.insert(e);
  }
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, options.threadStackSize);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, &Impl::threadMain, e);
  pthread_attr_destroy(&attr);
  if (rc != 0) finish(e);
}

void* Listener::Impl::threadMain(void* arg) {
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
  auto* e = static_cast<Entry*>(arg);
  try {
    e->connection.serve();
  } catch (...) {
    // Nothing may escape a connection thread; the connection just ends.
  }
  e->owner->finish(e);
  return nullptr;
}

void Listener::Impl::finish(Entry* e) {
  std::lock_guard lock(mutex);
  entries.erase(e);
  delete e;  // closes the socket
  if (entries.empty()) allGone.notify_all();
}

Listener::Listener(ListenerOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}

Listener::~Listener() { stop(); }

void Listener::start() {
  Impl& d = *impl_;
  if (d.listenFd >= 0) return;
  if (!d.options.settings.instance) throw QuillError("TDS listener without an instance", kEFail);
  if (!d.options.tlsCertFile.empty() && !d.options.tlsKeyFile.empty()) {
    d.tls = rpc::TlsContext::forServer(d.options.tlsCertFile, d.options.tlsKeyFile);
    // Inside TDS 7 the handshake is TLS 1.2, as SQL Server has it; no
    // session tickets or renegotiation, which would travel outside the
    // PRELOGIN packets the client expects them in.
    SSL_CTX_set_max_proto_version(d.tls->get(), TLS1_2_VERSION);
    SSL_CTX_set_options(d.tls->get(), SSL_OP_NO_TICKET | SSL_OP_NO_RENEGOTIATION);
    d.options.settings.tls = d.tls->get();
  }
  d.bindAndListen();
  d.attention = std::make_unique<AttentionWatcher>();
  d.options.settings.attention = d.attention.get();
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
  for (Impl::Entry* e : d.entries) e->connection.stop();
  d.allGone.wait(lock, [&d] { return d.entries.empty(); });
  lock.unlock();
  d.attention.reset();
}

uint16_t Listener::port() const { return impl_->boundPort; }

int Listener::openConnections() const {
  std::lock_guard lock(impl_->mutex);
  return static_cast<int>(impl_->entries.size());
}

}  // namespace quill::tds
