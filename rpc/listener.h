#pragma once
// The TCP listener of the server objects: one connection is one object on
// one thread of its own (the object's apartment), serving the connection's
// calls in order and destroyed when the connection closes (either side, or
// a dead link found by TCP keep-alive).
//
// A new connection first waits in the reception, which costs no thread: one
// thread accepts, checks the peer's address, detects a client of the other
// protocol (plain text on a TLS port, TLS on a plain port), steps TLS
// handshakes and collects each connection's first call. Only a connection
// whose first call has arrived whole gets its thread and its object (the
// factory runs on that thread), so sockets that send nothing, or half a
// call, hold no object and cannot lock clients out; when more than
// maxWaiting wait, the one waiting longest is closed.
//
// Closed at once without an answer (and logged):
//   a peer outside peerAllowed
//   a client of the other protocol; a failed TLS handshake
//   a TLS handshake not done within handshakeMilliseconds
//   a call begun but not whole within frameTimeoutMilliseconds
// Refusals, answering the connection's first call and closing it (a first
// call too large for the reception, over 64 KiB, is closed unanswered):
//   more than maxConnections objects          E_FAIL "Too many connections"
//   socketAccessAllowed() false               0x80040154 "Class not
//                                             registered for socket access"
//   the factory throws                        its status and message
// With a token set, the first call must be `$auth` with it ($ping and
// $typelib may come before): any other call, or a wrong token, is answered
// 0x80070005 "Access denied" and the connection closed.
// A call whose decoding would cost too much (rpc/message_buffer.h) fails
// with 0x8007000E; the connection goes on. A protocol fault (no request,
// bad MessagePack, a message over maxMessage, nesting too deep) closes only
// that connection.
//
// start() and stop() are called by the owning thread; the callbacks run on
// the reception or connection threads and must not call stop(). stop()
// (also run by the destructor) waits until every connection thread is gone,
// so a call that is running when it is called finishes first.

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/stack_thread.h"
#include "rpc/decode_budget.h"
#include "rpc/server_object.h"

namespace quill::rpc {

struct ListenerOptions {
  std::string bindAddress = "0.0.0.0";  // an IPv4 or IPv6 literal
  uint16_t port = 8211;                 // 0: any free port (see port())
  int maxConnections = 1000;
  // Connections still waiting for their first call.
  int maxWaiting = 1024;
  size_t maxMessage = size_t{64} << 20;
  DecodeBudget* budget = &DecodeBudget::processWide();
  // TLS (1.2 or later, nothing else) when both are set: PEM files.
  std::string tlsCertFile;
  std::string tlsKeyFile;
  // With TLS: only clients with a certificate signed by this CA (PEM).
  std::string tlsClientCaFile;
  // Set: the first call of a connection must be `$auth` with it.
  std::string token;
  // Source of the failures the listener itself answers (the ProgID).
  std::string errorSource;
  // Asked for each accepted peer; unset means every peer.
  std::function<bool(const sockaddr* peer)> peerAllowed;
  // Read once for each new connection; unset means allowed.
  std::function<bool()> socketAccessAllowed;
  ObjectFactory factory;
  // Runs on the connection thread whose object was the last one alive.
  std::function<void()> onLastObjectReleased;
  // Why a connection was refused or closed, with the peer's address.
  std::function<void(const std::string& peer, const std::string& text)> log;
  // The room the engine's deepest legal work takes (core/stack_thread.h).
  size_t threadStackSize = kWorkThreadStack;
  int keepAliveIdleSeconds = 60;
  int keepAliveIntervalSeconds = 10;
  int keepAliveProbes = 6;
  // A call once begun must arrive whole within this time (0: no limit);
  // an answer the client takes nothing of for this long is given up.
  int frameTimeoutMilliseconds = 30000;
  // A TLS client gets this long from its connect to complete its handshake.
  int handshakeMilliseconds = 10000;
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
  // Connections with a thread, and those waiting for their first call.
  int openConnections() const;
  int waitingConnections() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quill::rpc
