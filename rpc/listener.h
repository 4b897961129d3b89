#pragma once
// The TCP listener of the server objects: one accepted connection is one
// object on one thread of its own (the object's apartment), created by the
// factory when the connection is accepted, serving the connection's calls in
// order and destroyed when the connection closes (either side, or a dead
// link found by TCP keep-alive).
//
// Refusals, each answering the connection's first call and closing it:
//   more than maxConnections open objects     E_FAIL "Too many connections"
//   socketAccessAllowed() false               0x80040154 "Class not
//                                             registered for socket access"
//   the factory throws                        its status and message
// A protocol fault (no request, bad MessagePack, a message over maxMessage,
// nesting too deep) closes only that connection.
//
// start() and stop() are called by the owning thread; the callbacks run on
// connection threads and must not call stop(). stop() (also run by the
// destructor) waits until every connection thread is gone, so a call that is
// running when it is called finishes first.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/stack_thread.h"
#include "rpc/server_object.h"

namespace quill::rpc {

struct ListenerOptions {
  std::string bindAddress = "0.0.0.0";  // an IPv4 or IPv6 literal
  uint16_t port = 8211;                 // 0: any free port (see port())
  int maxConnections = 1000;
  size_t maxMessage = size_t{256} << 20;
  // TLS (1.2 or later, nothing else) when both are set: PEM files.
  std::string tlsCertFile;
  std::string tlsKeyFile;
  // Source of the failures the listener itself answers (the ProgID).
  std::string errorSource;
  // Read once for each new connection; unset means allowed.
  std::function<bool()> socketAccessAllowed;
  ObjectFactory factory;
  // Runs on the connection thread whose object was the last one alive.
  std::function<void()> onLastObjectReleased;
  // The room the engine's deepest legal work takes (core/stack_thread.h).
  size_t threadStackSize = kWorkThreadStack;
  int keepAliveIdleSeconds = 60;
  int keepAliveIntervalSeconds = 10;
  int keepAliveProbes = 6;
  // A refused connection gets this long to send its first call.
  int refusalWaitMilliseconds = 5000;
  // A TLS client gets this long to complete its handshake.
  int handshakeMilliseconds = 30000;
};

class Listener {
 public:
  explicit Listener(ListenerOptions options);
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // Binds, listens and starts accepting. Throws QuillError when the address
  // cannot be bound or the TLS files cannot be loaded.
  void start();
  // Stops accepting, closes every connection and waits for their threads.
  void stop();

  uint16_t port() const;
  int liveObjects() const;
  int openConnections() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quill::rpc
