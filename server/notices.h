#pragma once
// How server objects reach the main window: a small sink the host implements
// by a blocking send onto the main thread's loop (the synchronous window
// messages). Every call returns only after the window has handled it.
// Server objects call it from their own threads; implementations must be
// safe for that. Tests use a fake.

#include <string>

namespace quill {

// One connection notice: computer name, IP address, client GUID.
struct TCONNECTINFO {
  std::string computerName;
  std::string ipAddress;
  std::string guid;
};

class NoticeSink {
 public:
  virtual ~NoticeSink() = default;
  virtual bool mainWindowExists() = 0;
  // "machine connected" (2029) and "machine disconnected" (2030).
  virtual void machineConnected(const TCONNECTINFO& info) = 0;
  virtual void machineDisconnected(const TCONNECTINFO& info) = 0;
  virtual void setCurrentUserCount(int count) = 0;
  virtual void lowerCurrentUserCount() = 0;
};

// The sink of a server with no main window: nothing exists, nothing happens.
class NoMainWindow : public NoticeSink {
 public:
  bool mainWindowExists() override { return false; }
  void machineConnected(const TCONNECTINFO&) override {}
  void machineDisconnected(const TCONNECTINFO&) override {}
  void setCurrentUserCount(int) override {}
  void lowerCurrentUserCount() override {}
};

}  // namespace quill
