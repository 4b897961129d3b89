/*
 * Plugs the web console into the host as a side service. The starter reads the web settings and
 * builds the options: a status source tied to the main window and, when the metrics port equals
 * the web port, a metrics callback. It then starts a WebConsole and announces its address.
 */
#include "web/console_service.h"

#include <cstdio>

#include "core/metrics.h"
#include "web/web_console.h"

namespace quill::web {
namespace {

class ConsoleService : public SideService {
 public:
  ConsoleService(ServerContext& context, WebConsoleOptions options)
      : metrics_(static_cast<bool>(options.metrics)), console_(context, std::move(options)) {
    // Started in the constructor, so the console serves as soon as the service exists.
    console_.start();
  }
  bool servesMetrics() const override { return metrics_; }
  uint16_t port() const { return console_.port(); }
  bool tls() const { return console_.tls(); }

 private:
  bool metrics_;
  WebConsole console_;
};

}  // namespace

SideServiceStarter webConsoleStarter() {
  return [](const RunningServer& server) -> std::unique_ptr<SideService> {
    WebSettings settings = readWebSettings();
    // Port 0 means no console: the starter returns null.
    if (settings.port == 0) return nullptr;
    WebConsoleOptions options;
    options.settings = settings;
    options.status = windowStatusSource(server.loop, server.window,
                                        {server.bindAddress, server.rpcPort, server.tdsPort, server.started});
    // One port for both: the console answers /metrics as the metrics port would.
    if (server.metricsPort == settings.port)
      options.metrics = [] { return metrics::Registry::processWide().prometheusText(); };
    auto service = std::make_unique<ConsoleService>(server.context, std::move(options));
    std::fprintf(stderr, "Web console on %s://%s:%u/\n", service->tls() ? "https" : "http",
                 settings.bindAddress.c_str(), static_cast<unsigned>(service->port()));
    return service;
  };
}

}  // namespace quill::web
