#include "host/metrics_http.h"

#include <httplib.h>

#include "core/error.h"
#include "core/metrics.h"
#include "log/log_manager.h"
#include "log/operator_events.h"
#include "server/peer_access.h"

namespace quill {

MetricsEndpoint::MetricsEndpoint() = default;
MetricsEndpoint::~MetricsEndpoint() { stop(); }

void MetricsEndpoint::start(const std::string& bindAddress, uint16_t port) {
  auto server = std::make_unique<httplib::Server>();
  server->new_task_queue = [] { return new httplib::ThreadPool(2); };
  server->set_read_timeout(5, 0);
  server->set_write_timeout(5, 0);
  server->set_keep_alive_max_count(20);
  server->set_keep_alive_timeout(5);
  server->set_payload_max_length(4096);
  server->set_pre_routing_handler([](const httplib::Request& request, httplib::Response& response) {
    if (PeerAccess::processWide().allowedAddress(request.remote_addr)) return httplib::Server::HandlerResponse::Unhandled;
    metrics::Registry::processWide().connectionsRefused.add();
    writeServerLog(request.remote_addr, "Metrics request refused: the address is not in RPCAllow");
    operatorEvent("metrics from " + request.remote_addr + ": refused, not in RPCAllow");
    response.status = 403;
    response.set_header("Connection", "close");
    response.set_content("Forbidden\n", "text/plain");
    return httplib::Server::HandlerResponse::Handled;
  });
  server->Get("/metrics", [](const httplib::Request&, httplib::Response& response) {
    response.set_content(metrics::Registry::processWide().prometheusText(), "text/plain; version=0.0.4; charset=utf-8");
  });
  int bound = port == 0 ? server->bind_to_any_port(bindAddress) : (server->bind_to_port(bindAddress, port) ? port : -1);
  if (bound <= 0)
    throw QuillError("the metrics port " + bindAddress + ":" + std::to_string(port) + " cannot be bound", kEFail);
  port_ = static_cast<uint16_t>(bound);
  httplib::Server* raw = server.get();
  thread_ = std::thread([raw] { raw->listen_after_bind(); });
  server_ = std::move(server);
}

void MetricsEndpoint::stop() {
  if (!server_) return;
  server_->stop();
  if (thread_.joinable()) thread_.join();
  server_.reset();
  port_ = 0;
}

}  // namespace quill
