#pragma once
// The single-instance guard of quillfzs: the machine-wide named mutex
// "Quill_Mutex_Summit_Fz" (its lock file in the lock folder, see
// core/named_mutex.h) and, whatever QUILL_LOCK_DIR says, a lock file in the
// home itself ("quillfzs.lock"), so that two servers never share one home.
// The holder writes into both where it runs (process id, home, ports), and a
// refused start tells the operator that.

#include <optional>
#include <string>

#include "core/named_mutex.h"

namespace quill {

inline constexpr const char* kHomeLockFile = "quillfzs.lock";

class InstanceGuard {
 public:
  // Takes both locks for the home (an absolute path). When another process
  // holds either, returns nothing and sets `refusal` to the lines to print
  // (the two-line message of a second instance, then where the running one
  // is).
  static std::optional<InstanceGuard> acquire(const std::string& home, std::string& refusal);

  // Writes "pid N, home H, <what>" into both lock files, for example
  // "RPC port 8211, TDS port 1433" once the listeners are up.
  void announce(const std::string& what);

  void release();

 private:
  InstanceGuard(std::optional<NamedMutex> machine, NamedMutex home, std::string homePath)
      : machine_(std::move(machine)), home_(std::move(home)), homePath_(std::move(homePath)) {}

  std::optional<NamedMutex> machine_;  // none when the lock folder could not take it
  NamedMutex home_;
  std::string homePath_;
};

}  // namespace quill
