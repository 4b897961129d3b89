#pragma once
// The web console as a service of the running server (host/server_host.h):
// started after the ports when WebPort is set, stopped before they close.

#include "host/server_host.h"

namespace quill::web {

// Reads the settings at start: WebPort 0 starts nothing. Announces the
// console's address on standard error. When MetricsPort is the same port,
// the console answers GET /metrics (without a login, peers of RPCAllow, as
// the metrics port does) and the host starts no metrics port.
SideServiceStarter webConsoleStarter();

}  // namespace quill::web
