#pragma once
// The metrics port: an HTTP endpoint (MetricsPort, off by default, on
// MetricsBind, 127.0.0.1 by default) that answers GET /metrics with the
// process's figures in the Prometheus text format (core/metrics.h). Peers
// outside RPCAllow get 403 and are logged as refused, as on the other
// ports. Two threads serve it; a request must arrive within 5 s and carry
// no body.
//
// start() and stop() on the main thread.

#include <cstdint>
#include <memory>
#include <string>
#include <thread>

namespace httplib {
class Server;
}

namespace quill {

class MetricsEndpoint {
 public:
  MetricsEndpoint();
  ~MetricsEndpoint();
  MetricsEndpoint(const MetricsEndpoint&) = delete;
  MetricsEndpoint& operator=(const MetricsEndpoint&) = delete;

  // Binds (port 0: any free port) and starts serving. Throws QuillError
  // when the address cannot be bound.
  void start(const std::string& bindAddress, uint16_t port);
  void stop();
  uint16_t port() const { return port_; }
  bool running() const { return server_ != nullptr; }

 private:
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  uint16_t port_ = 0;
};

}  // namespace quill
