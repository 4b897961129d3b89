#include "host/tds_front.h"

#include <strings.h>

#include "core/encoding.h"
#include "core/net_address.h"
#include "core/version.h"
#include "db/embedded_instance.h"
#include "host/config.h"
#include "tds/listener.h"
#include "tds/ssrp.h"

namespace quill {

TdsFront::TdsFront() = default;
TdsFront::~TdsFront() { stop(); }

bool TdsFront::start(const std::string& bindAddress, std::optional<int> portOverride) {
  std::string engine = readConfigKey(kKeyDBEngine);
  if (!engine.empty() && strcasecmp(engine.c_str(), "embedded") != 0) return false;
  int port = portOverride.value_or(configIntSetting(kKeyTDSPort, 1433));
  if (port < 0 || port > 65535) port = 1433;
  if (port == 0 && !portOverride) return false;

  tds::ListenerOptions o;
  o.bindAddress = bindAddress;
  o.port = static_cast<uint16_t>(port);
  int maxConnections = configIntSetting(kKeyTDSMaxConnections, 500);
  o.maxConnections = maxConnections > 0 ? maxConnections : 500;
  o.tlsCertFile = readConfigKey(kKeyTLSCert);
  o.tlsKeyFile = readConfigKey(kKeyTLSKey);
  // RPCAllow guards every listener of the server, this one too.
  if (!allowPeer_) {
    auto filter = peerFilter(readConfigKey(kKeyRPCAllow));
    allowPeer_ = [filter](const sockaddr& peer) { return filter(&peer); };
  }
  o.allowPeer = allowPeer_;
  o.settings.instance = db::embeddedInstance(programFolder());
  o.settings.codePage = narrowCodePage();
  o.settings.serverName = o.settings.instance->serverName();
  o.settings.instanceName = "MSSQLSERVER";
  auto listener = std::make_unique<tds::Listener>(std::move(o));
  listener->start();

  int ssrpPort = configIntSetting(kKeySSRPPort, 0);
  if (ssrpPort > 0 && ssrpPort < 65536) {
    tds::SsrpOptions s;
    s.bindAddress = bindAddress;
    s.port = static_cast<uint16_t>(ssrpPort);
    s.serverName = db::embeddedInstance(programFolder())->serverName();
    s.version = std::to_string(kVersionMajor) + "." + std::to_string(kVersionMinor) + "." +
                std::to_string(kVersionPatch) + "." + std::to_string(kVersionBuild);
    s.tdsPort = listener->port();
    s.allowPeer = allowPeer_;
    auto responder = std::make_unique<tds::SsrpResponder>(std::move(s));
    responder->start();
    ssrp_ = std::move(responder);
  }
  listener_ = std::move(listener);
  return true;
}

void TdsFront::stop() {
  if (ssrp_) ssrp_->stop();
  if (listener_) listener_->stop();
  ssrp_.reset();
  listener_.reset();
}

uint16_t TdsFront::port() const { return listener_ ? listener_->port() : 0; }
uint16_t TdsFront::ssrpPort() const { return ssrp_ ? ssrp_->port() : 0; }

}  // namespace quill
