/*
 * Starts and stops the embedded engine's TDS listener and, when SSRPPort is above zero, the SSRP
 * responder that advertises it. start() checks DBEngine and the port, builds the listener options
 * from CONFIG.INI, starts the listener, then starts the responder with the listener's bound port.
 * stop() and the destructor tear both down, responder first.
 */
#include "host/tds_front.h"

#include <strings.h>

#include "core/encoding.h"
#include "core/metrics.h"
#include "core/net_address.h"
#include "core/version.h"
#include "db/embedded_instance.h"
#include "host/config.h"
#include "log/operator_events.h"
#include "server/peer_access.h"
#include "tds/listener.h"
#include "tds/ssrp.h"

namespace quill {

TdsFront::TdsFront() = default;
TdsFront::~TdsFront() { stop(); }

bool TdsFront::start(const std::string& bindAddress, std::optional<int> portOverride) {
  std::string engine = readConfigKey(kKeyDBEngine);
  // An unset DBEngine counts as embedded, and the comparison ignores letter case, so "Embedded"
  // also qualifies.
  if (!engine.empty() && strcasecmp(engine.c_str(), "embedded") != 0) return false;
  int port = portOverride.value_or(portSetting(kKeyTDSPort, 1433, true));
  // A TDSPort of 0 means the listener is off, while an explicit override of 0 asks for any free
  // port: --tds-port 0 passes this check.
  if (port == 0 && !portOverride) return false;

  tds::ListenerOptions o;
  o.bindAddress = bindAddress;
  o.port = static_cast<uint16_t>(port);
  o.maxConnections = intSetting(kKeyTDSMaxConnections, 500, 1, 100000);
  o.tlsCertFile = readableFileSetting(kKeyTLSCert);
  o.tlsKeyFile = readableFileSetting(kKeyTLSKey);
  // RPCAllow guards every listener of the server, this one too (and a
  // list read again on SIGHUP holds here as well).
  if (!allowPeer_) {
    // The allow list is loaded only when setAllowPeer gave no filter. The default filter asks
    // PeerAccess on each connection, so a reloaded list applies at once; each refusal is counted
    // and reported as an operator event.
    PeerAccess::processWide().loadFromConfig();
    allowPeer_ = [](const sockaddr& peer) {
      if (PeerAccess::processWide().allowed(&peer)) return true;
      metrics::Registry::processWide().connectionsRefused.add();
      operatorEvent("TDS from " + peerAddressText(&peer) + ": refused, not in RPCAllow");
      return false;
    };
  }
  o.allowPeer = allowPeer_;
  o.settings.instance = db::embeddedInstance(programFolder());
  o.settings.codePage = narrowCodePage();
  o.settings.serverName = o.settings.instance->serverName();
  o.settings.instanceName = "MSSQLSERVER";
  auto listener = std::make_unique<tds::Listener>(std::move(o));
  listener->start();

  int ssrpPort = portSetting(kKeySSRPPort, 0, true);
  if (ssrpPort > 0) {
    tds::SsrpOptions s;
    s.bindAddress = bindAddress;
    s.port = static_cast<uint16_t>(ssrpPort);
    s.serverName = db::embeddedInstance(programFolder())->serverName();
    s.version = std::to_string(kVersionMajor) + "." + std::to_string(kVersionMinor) + "." +
                std::to_string(kVersionPatch) + "." + std::to_string(kVersionBuild);
    // The bound port, not the setting: with port 0 only the listener knows which port it got.
    s.tdsPort = listener->port();
    s.allowPeer = allowPeer_;
    auto responder = std::make_unique<tds::SsrpResponder>(std::move(s));
    responder->start();
    ssrp_ = std::move(responder);
  }
  // Set last, so port() keeps returning 0 if anything above throws.
  listener_ = std::move(listener);
  return true;
}

void TdsFront::stop() {
  // The responder stops before the listener it points clients to. After the resets, a second call
  // does nothing, so the destructor can call it after an explicit stop().
  if (ssrp_) ssrp_->stop();
  if (listener_) listener_->stop();
  ssrp_.reset();
  listener_.reset();
}

uint16_t TdsFront::port() const { return listener_ ? listener_->port() : 0; }
uint16_t TdsFront::ssrpPort() const { return ssrp_ ? ssrp_->port() : 0; }

}  // namespace quill
