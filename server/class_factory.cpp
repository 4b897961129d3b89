#include "server/class_factory.h"

#include "core/error.h"
#include "core/ini_file.h"
#include "core/net_address.h"
#include "host/config.h"
#include "host/registration.h"
#include "log/log_manager.h"
#include "server/rdm.h"

namespace quill {

StartMode parseStartMode(const std::vector<std::string>& args) {
  StartMode mode = StartMode::StandAlone;
  for (const std::string& arg : args) {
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
  o.bindAddress = readConfigKey(kKeyRPCBind, "0.0.0.0");
  int port = configIntSetting(kKeyRPCPort, 8211);
  o.port = static_cast<uint16_t>(port > 0 && port < 65536 ? port : 8211);
  int maxConnections = configIntSetting(kKeyRPCMaxConnections, 1000);
  o.maxConnections = maxConnections > 0 ? maxConnections : 1000;
  int maxMessage = configIntSetting(kKeyRPCMaxMessage, kDefaultRPCMaxMessage);
  o.maxMessage = static_cast<size_t>(maxMessage >= 1024 ? maxMessage : kDefaultRPCMaxMessage);
  int budget = configIntSetting(kKeyRPCDecodeBudget, kDefaultRPCDecodeBudget);
  rpc::DecodeBudget::processWide().setCapacity(
      static_cast<size_t>(budget >= 1 << 20 ? budget : kDefaultRPCDecodeBudget));
  o.budget = &rpc::DecodeBudget::processWide();
  int frameTimeout = configIntSetting(kKeyRPCFrameTimeout, kDefaultRPCFrameTimeout);
  o.frameTimeoutMilliseconds = (frameTimeout > 0 && frameTimeout <= 3600 ? frameTimeout : kDefaultRPCFrameTimeout) * 1000;
  o.tlsCertFile = readConfigKey(kKeyTLSCert);
  o.tlsKeyFile = readConfigKey(kKeyTLSKey);
  o.tlsClientCaFile = trimBlanks(readConfigKey(kKeyTLSClientCA));
  if (!o.tlsClientCaFile.empty() && (o.tlsCertFile.empty() || o.tlsKeyFile.empty()))
    throw QuillError(std::string(kKeyTLSClientCA) + " needs TLS: set TLSCert and TLSKey too", kEFail);
  o.token = readRPCToken();
  o.peerAllowed = peerFilter(readConfigKey(kKeyRPCAllow));
  o.log = [](const std::string& peer, const std::string& text) { writeServerLog(peer, text); };
  o.errorSource = kProgId;
  o.socketAccessAllowed = [] { return socketAccessAllowed(); };
  o.factory = makeServerFactory(context);
  return o;
}

}  // namespace quill
