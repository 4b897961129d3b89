#pragma once
// The process-wide client table: 100 svrConnection records naming the
// running client programs by the GUID they send with NetConnect, refreshed by
// each NetConnect and dropped after 0.007 days (604.8 s) of silence. Its live
// count is the current user count.
//
// Every operation is one step under one lock; any thread may call. The table
// is a fixed array: no operation allocates.

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>

namespace quill {

class ClientTable {
 public:
  static constexpr int kCapacity = 100;
  static constexpr double kExpiryDays = 0.007;
  static constexpr double kExpirySeconds = kExpiryDays * 86400.0;
  static constexpr size_t kMaxGuidLength = 64;

  // Seconds on a clock that only moves forward. Expiry is measured on it
  // rather than on the wall clock, so that a clock change or a daylight
  // saving shift neither drops every client nor keeps the dead for an hour.
  using Clock = std::function<double()>;
  static double steadySeconds();

  explicit ClientTable(Clock clock = steadySeconds);

  // Frees expired records; returns the number of live ones.
  int sweep();
  // Index (0-based) of the first used record holding exactly this GUID.
  std::optional<int> find(std::string_view guid) const;
  // Sweep, then refresh the GUID's record or take the first free one (none
  // free: nothing recorded). Returns the live count. The GUID must be
  // non-empty and at most kMaxGuidLength bytes (the caller checks).
  int registerClient(std::string_view guid);
  // DisConnect's step, without a sweep: lowers the GUID's reference count
  // and frees the record at 0. True when a record was freed.
  bool release(std::string_view guid);

 private:
  struct svrConnection {
    std::array<char, kMaxGuidLength> guid{};
    uint8_t guidLength = 0;  // 0: free
    double lastSeen = 0;
    int32_t refCount = 0;
    bool used() const { return guidLength != 0; }
    bool holds(std::string_view g) const {
      return used() && g.size() == guidLength && std::string_view(guid.data(), guidLength) == g;
    }
  };

  int sweepLocked(double now);
  int findLocked(std::string_view guid) const;

  Clock clock_;
  mutable std::mutex mutex_;
  std::array<svrConnection, kCapacity> records_{};
};

}  // namespace quill
