#pragma once
// What the status page shows: the main window's state (the build, the
// machine's address, the user count, the connection list with its columns
// 机器名, IP地址, 登录时间, the directory registration's state) and the
// server's addresses, ports and uptime.
//
// The window's state lives on the main loop (host/main_window.h): it is read
// there by one blocking send, as every other thread reaches it.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/main_loop.h"
#include "host/main_window.h"

namespace quill::web {

struct ConnectionRow {
  std::string machine;
  std::string address;
  std::string loginTime;
};

// What the host knows of its ports when the console starts.
struct ServerFacts {
  std::string bindAddress;
  uint16_t rpcPort = 0;
  uint16_t tdsPort = 0;  // 0: no TDS port
  std::chrono::system_clock::time_point started = std::chrono::system_clock::now();
};

struct StatusSnapshot {
  std::string build;
  std::string localAddress;
  int userCount = 0;
  int connectionCount = 0;
  bool remoteStateShown = false;
  std::string remoteState;
  std::vector<ConnectionRow> rows;
  ServerFacts facts;
};

// Reads the snapshot; nothing once the loop has ended or when it is too busy
// to answer in time (the pages then answer 503).
using StatusSource = std::function<std::optional<StatusSnapshot>()>;

// How long a page waits for the main loop to take the snapshot.
inline constexpr std::chrono::milliseconds kStatusWait{2000};

// The window's rows that hold a machine, in grid order (the header row left out).
StatusSnapshot snapshotOf(const TfrmMain& window, const ServerFacts& facts);
StatusSource windowStatusSource(MainLoop& loop, const TfrmMain& window, ServerFacts facts,
                                std::chrono::milliseconds wait = kStatusWait);

// The snapshot as JSON; webPort and tls describe the console itself, now
// the time of the uptime.
std::string statusJson(const StatusSnapshot& status, uint16_t webPort, bool tls,
                       std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

}  // namespace quill::web
