/*
 * Tracks clients in a fixed array of records, each free while its length is 0. registerClient
 * sweeps expired records, then refreshes or claims a slot, all under one lock. release counts down
 * without sweeping. Expiry is measured on the clock given at construction.
 */
#include "server/client_table.h"

#include <chrono>
#include <cstring>

namespace quill {

double ClientTable::steadySeconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

ClientTable::ClientTable(Clock clock) : clock_(std::move(clock)) {}

int ClientTable::sweepLocked(double now) {
  int live = 0;
  for (svrConnection& r : records_) {
    if (!r.used()) continue;
    // Strictly greater: a record silent for exactly 604.8 s survives this sweep.
    if (now - r.lastSeen > kExpirySeconds) {
      r.guidLength = 0;
    } else {
      ++live;
    }
  }
  return live;
}

int ClientTable::findLocked(std::string_view guid) const {
  for (int i = 0; i < kCapacity; ++i)
    if (records_[static_cast<size_t>(i)].holds(guid)) return i;
  return -1;
}

int ClientTable::sweep() {
  std::lock_guard lock(mutex_);
  return sweepLocked(clock_());
}

std::optional<int> ClientTable::find(std::string_view guid) const {
  std::lock_guard lock(mutex_);
  int i = findLocked(guid);
  return i < 0 ? std::nullopt : std::optional<int>(i);
}

int ClientTable::registerClient(std::string_view guid) {
  // An unusable GUID records nothing but still sweeps and returns the live count.
  if (guid.empty() || guid.size() > kMaxGuidLength) return sweep();
  std::lock_guard lock(mutex_);
  double now = clock_();
  int live = sweepLocked(now);
  int i = findLocked(guid);
  if (i >= 0) {
    // A refresh leaves refCount as it is, so one release frees a GUID however many times it
    // registered.
    records_[static_cast<size_t>(i)].lastSeen = now;
    return live;
  }
  for (svrConnection& r : records_) {
    if (r.used()) continue;
    std::memcpy(r.guid.data(), guid.data(), guid.size());
    r.guidLength = static_cast<uint8_t>(guid.size());
    r.lastSeen = now;
    r.refCount = 1;
    // The sweep did not count this new record, hence the +1.
    return live + 1;
  }
  return live;  // full: the client goes unrecorded
}

bool ClientTable::release(std::string_view guid) {
  if (guid.empty()) return false;
  std::lock_guard lock(mutex_);
  int i = findLocked(guid);
  if (i < 0) return false;
  svrConnection& r = records_[static_cast<size_t>(i)];
  if (--r.refCount > 0) return false;
  r.guidLength = 0;
  return true;
}

}  // namespace quill
