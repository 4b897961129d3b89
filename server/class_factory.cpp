/*
 * Turns start arguments into a StartMode, decides from that mode what runs when the last object
 * goes, and fills rpc::ListenerOptions from configuration. listenerOptionsFromConfig checks each
 * setting as it reads it. Along the way it sets the process-wide decode budget's capacity and
 * loads PeerAccess, then installs callbacks that consult that process-wide state at each
 * connection. The factory lambda holds a reference to the context and the last-release lambda one
 * to the main loop, so both must outlive the listener.
 */
#include "server/class_factory.h"

#include <climits>

#include "core/error.h"
#include "core/ini_file.h"
#include "core/metrics.h"
#include "core/net_address.h"
#include "host/config.h"
#include "host/registration.h"
#include "log/log_manager.h"
#include "log/operator_events.h"
#include "server/peer_access.h"
#include "server/rdm.h"

namespace quill {

// Every argument is examined and the last recognised switch wins: "/automation -regserver" yields
// RegServer, and unknown switches leave the mode as it was.
StartMode parseStartMode(const std::vector<std::string>& args) {
  StartMode mode = StartMode::StandAlone;
  for (const std::string& arg : args) {
    // Skips a lone "/" or "-" and anything not starting with either; only one leading character is
    // stripped, so "--REGSERVER" is compared as "-REGSERVER" and matches nothing.
    if (arg.size() < 2 || (arg[0] != '/' && arg[0] != '-')) continue;
    std::string_view name(arg);
    name.remove_prefix(1);
    if (equalsNoCase(name, "AUTOMATION") || equalsNoCase(name, "EMBEDDING")) {
      mode = StartMode::Automation;
    } else if (equalsNoCase(name, "REGSERVER")) {
      mode = StartMode::RegServer;
    } else if (equalsNoCase(name, "UNREGSERVER")) {
      mode = StartMode::UnregServer;
    }
  }
  return mode;
}

bool endsWithLastObject(StartMode mode) { return mode == StartMode::Automation; }

std::function<void()> lastReleaseAction(StartMode mode, MainLoop& loop) {
  if (!endsWithLastObject(mode)) return {};
  return [&loop] { loop.quit(); };
}

rpc::ObjectFactory makeServerFactory(ServerContext& context) {
  return [&context]() -> std::unique_ptr<rpc::ServerObject> {
    return std::make_unique<TQuillFzServer>(context);
  };
}

rpc::ListenerOptions listenerOptionsFromConfig(ServerContext& context) {
  rpc::ListenerOptions o;
  // Each value is checked as it is read: a bad one stops the start with a
  // SettingError naming it, never a silent default.
  o.bindAddress = bindSetting(kKeyRPCBind, "0.0.0.0");
  o.port = portSetting(kKeyRPCPort, 8211, false);
  o.maxConnections = intSetting(kKeyRPCMaxConnections, 1000, 1, 1000000);
  o.maxMessage = static_cast<size_t>(intSetting(kKeyRPCMaxMessage, kDefaultRPCMaxMessage, 1024, INT_MAX));
  // The capacity is set here, before later settings are checked, so a throw further down still
  // leaves the new capacity in place.
  rpc::DecodeBudget::processWide().setCapacity(
      static_cast<size_t>(intSetting(kKeyRPCDecodeBudget, kDefaultRPCDecodeBudget, 1 << 20, INT_MAX)));
  o.budget = &rpc::DecodeBudget::processWide();
  // At most 3600 s, so the product of at most 3,600,000 ms fits in int; the default 30 gives
  // 30000.
  o.frameTimeoutMilliseconds = intSetting(kKeyRPCFrameTimeout, kDefaultRPCFrameTimeout, 1, 3600) * 1000;
  o.tlsCertFile = readableFileSetting(kKeyTLSCert);
  o.tlsKeyFile = readableFileSetting(kKeyTLSKey);
  o.tlsClientCaFile = readableFileSetting(kKeyTLSClientCA);
  // Cert and key come as a pair: with only the key set, the error names TLSKey with its value and
  // says it needs TLSCert too, and the other way round.
  if (o.tlsCertFile.empty() != o.tlsKeyFile.empty())
    throw SettingError(settingProblem(configFilePath(), o.tlsCertFile.empty() ? kKeyTLSKey : kKeyTLSCert,
                                      o.tlsCertFile.empty() ? o.tlsKeyFile : o.tlsCertFile,
                                      o.tlsCertFile.empty() ? "needs TLSCert too" : "needs TLSKey too"));
  if (!o.tlsClientCaFile.empty() && o.tlsCertFile.empty())
    throw SettingError(settingProblem(configFilePath(), kKeyTLSClientCA, o.tlsClientCaFile,
                                      "needs TLSCert and TLSKey too"));
  o.token = readRPCToken();
  // Loaded before peerAllowed is installed; that lambda asks the process-wide object again at
  // every connection.
  PeerAccess::processWide().loadFromConfig();
  o.peerAllowed = [](const sockaddr* peer) { return PeerAccess::processWide().allowed(peer); };
  o.log = [](const std::string& peer, const std::string& text) {
    writeServerLog(peer, text);
    metrics::Registry::processWide().connectionsRefused.add();
    operatorEvent("from " + peer + ": " + text);
  };
  o.errorSource = kProgId;
  o.socketAccessAllowed = [] { return socketAccessAllowed(); };
  o.factory = makeServerFactory(context);
  return o;
}

}  // namespace quill
