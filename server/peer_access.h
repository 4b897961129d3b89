#pragma once
// The peers that RPCAllow admits, shared by every listener of the process
// (RPC, TDS, metrics) and replaced as a whole when the settings are read
// again (SIGHUP), so that a changed list holds for the next connection
// without a restart. Any thread.

#include <sys/socket.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace quill {

class PeerAccess {
 public:
  static PeerAccess& processWide();

  // Takes the networks of an RPCAllow value (blank: the default networks).
  // Throws SettingError naming CONFIG.INI, RPCAllow and the value when an
  // entry is no network; the list in force stays then.
  void load(std::string_view networks);
  // Reads RPCAllow from CONFIG.INI and loads it.
  void loadFromConfig();

  // True for a peer the list admits (before any load: the default networks).
  bool allowed(const sockaddr* peer) const;
  bool allowedAddress(const std::string& address) const;

 private:
  using Filter = std::function<bool(const sockaddr*)>;
  std::shared_ptr<const Filter> filter() const;

  mutable std::mutex mutex_;
  std::shared_ptr<const Filter> filter_;
};

}  // namespace quill
