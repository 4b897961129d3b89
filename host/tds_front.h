#pragma once
// The embedded engine's front for SQL Server's clients as the server runs
// it: the TDS listener on TDSPort (default 1433, 0 off) and, when SSRPPort
// is set, the SQL Server Resolution Protocol responder, both on the
// server's bind address. Only for DBEngine=embedded: with a real SQL Server
// the clients talk to that one.
//
// Used by the main thread: start() at start-up, stop() before the log and
// the instance go.

#include <sys/socket.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace quill {
namespace tds {
class Listener;
class SsrpResponder;
}  // namespace tds

class TdsFront {
 public:
  TdsFront();
  ~TdsFront();

  // Peers the listeners accept (unset: the networks of RPCAllow).
  void setAllowPeer(std::function<bool(const sockaddr& peer)> allowPeer) { allowPeer_ = std::move(allowPeer); }

  // Starts what CONFIG.INI asks for; portOverride replaces TDSPort (0 there
  // means any free port). False when nothing is to run (TDSPort 0 or
  // another engine). Throws QuillError when a port cannot be bound or the
  // instance cannot be opened.
  bool start(const std::string& bindAddress, std::optional<int> portOverride);
  void stop();

  uint16_t port() const;      // 0 when not running
  uint16_t ssrpPort() const;  // 0 when not running

 private:
  std::function<bool(const sockaddr&)> allowPeer_;
  std::unique_ptr<tds::Listener> listener_;
  std::unique_ptr<tds::SsrpResponder> ssrp_;
};

}  // namespace quill
