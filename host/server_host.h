#pragma once
// The running server process: everything from the single-instance guard to
// the last line of the log. Runs on the main thread.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "host/operator_front.h"
#include "host/startup.h"
#include "server/server_context.h"

namespace quill {

// What a running server hands to a service that runs beside its ports (the
// web console): all of it outlives the service.
struct RunningServer {
  MainLoop& loop;
  TfrmMain& window;
  ServerContext& context;
  std::string bindAddress;
  uint16_t rpcPort = 0;
  uint16_t tdsPort = 0;
  std::chrono::system_clock::time_point started;
  uint16_t metricsPort = 0;  // MetricsPort (or --metrics-port); 0: none configured
};

// A service beside the server; destroying it stops it (before the ports close).
class SideService {
 public:
  virtual ~SideService() = default;
  // Whether it answers GET /metrics itself (it is on the metrics port): the
  // host then starts no metrics port of its own.
  virtual bool servesMetrics() const { return false; }
};
// Starts the service, or returns null when it is switched off. Throws
// QuillError when it cannot start: the server then starts without it and
// says so.
using SideServiceStarter = std::function<std::unique_ptr<SideService>(const RunningServer&)>;

// Returns the process exit status. With a front, the front's toolkit runs
// the main loop and shows the window; without one (headless) the loop runs
// on its own. The directory registration runs in both.
int runQuillfzs(const StartupOptions& options, const std::string& executablePath,
                OperatorFront* front = nullptr, const SideServiceStarter& sideService = {});

}  // namespace quill
