#pragma once
// The TDS listener of the embedded engine: SQL Server's clients (FreeTDS,
// tedious, ODBC drivers) connect here as to a SQL Server. Each accepted
// connection gets a thread of its own and, once logged in, one session of
// the instance (see connection.h).
//
// Refused at once, by closing the socket: peers allowPeer() rejects, and
// connections past maxConnections.
//
// start() and stop() are called by the owning thread; stop() (also run by
// the destructor) closes every connection, cancelling what runs, and waits
// until their threads are gone.

#include <sys/socket.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "tds/connection.h"

namespace quill::tds {

struct ListenerOptions {
  std::string bindAddress = "0.0.0.0";  // an IPv4 or IPv6 literal
  uint16_t port = 1433;                 // 0: any free port (see port())
  int maxConnections = 500;
  // TLS inside the TDS handshake when both are set: PEM files.
  std::string tlsCertFile;
  std::string tlsKeyFile;
  // Asked for every accepted peer; unset allows all.
  std::function<bool(const sockaddr& peer)> allowPeer;
  ServerSettings settings;  // settings.tls is set by start()
  size_t threadStackSize = 1024 * 1024;
  int keepAliveIdleSeconds = 60;
  int keepAliveIntervalSeconds = 10;
  int keepAliveProbes = 6;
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
  void stop();

  uint16_t port() const;
  int openConnections() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quill::tds
