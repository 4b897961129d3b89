/*
 * Holds the process's current peer filter behind a mutex and replaces it whole on each load. load
 * builds the new filter outside the lock, so a bad RPCAllow value throws before anything changes.
 * Readers copy the shared pointer under the lock and call the filter outside it, so a check in
 * progress keeps the filter it started with.
 */
#include "server/peer_access.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include "core/net_address.h"
#include "host/config.h"

namespace quill {

PeerAccess& PeerAccess::processWide() {
  static PeerAccess access;
  return access;
}

void PeerAccess::load(std::string_view networks) {
  std::shared_ptr<const Filter> next;
  try {
    next = std::make_shared<const Filter>(peerFilter(networks));
  } catch (const QuillError& e) {
    throw SettingError(settingProblem(configFilePath(), kKeyRPCAllow, std::string(networks), e.what()));
  }
  std::lock_guard lock(mutex_);
  filter_ = std::move(next);
}

void PeerAccess::loadFromConfig() { load(readConfigKey(kKeyRPCAllow)); }

std::shared_ptr<const PeerAccess::Filter> PeerAccess::filter() const {
  {
    std::lock_guard lock(mutex_);
    if (filter_) return filter_;
  }
  // Before any load, the defaults are built outside the lock on each call and never stored; if a
  // load lands in the meantime, its filter is returned instead.
  auto defaults = std::make_shared<const Filter>(peerFilter(""));
  std::lock_guard lock(mutex_);
  return filter_ ? filter_ : defaults;
}

bool PeerAccess::allowed(const sockaddr* peer) const { return (*filter())(peer); }

bool PeerAccess::allowedAddress(const std::string& address) const {
  sockaddr_in6 v6{};
  sockaddr_in v4{};
  if (inet_pton(AF_INET, address.c_str(), &v4.sin_addr) == 1) {
    v4.sin_family = AF_INET;
    return allowed(reinterpret_cast<const sockaddr*>(&v4));
  }
  if (inet_pton(AF_INET6, address.c_str(), &v6.sin6_addr) == 1) {
    v6.sin6_family = AF_INET6;
    return allowed(reinterpret_cast<const sockaddr*>(&v6));
  }
  return false;
}

}  // namespace quill
