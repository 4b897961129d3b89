#pragma once
// The SQL Servers active on the network, as SQL Server's own tools find
// them: the SQL Server Resolution Protocol (MC-SQLR) on UDP port 1434. A
// CLNT_BCAST_EX request (one byte 0x02) goes to the broadcast address of
// each local network that is up, a CLNT_UCAST_EX (0x03) to each unicast
// target; every SQL Server Browser that hears it answers with an SVR_RESP
// listing its instances. Replies are gathered until the time limit.
//
// The server list (uServerList) adds this machine's embedded instance.
// Blocks its caller for up to the time limit; any thread.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quill {

inline constexpr uint16_t kSsrpPort = 1434;

struct DiscoveryOptions {
  uint16_t port = kSsrpPort;
  std::chrono::milliseconds timeLimit{2000};
  // Broadcast on the local networks (production). Tests leave it off and
  // name loopback targets instead.
  bool broadcast = true;
  std::vector<std::string> unicastTargets = {"127.0.0.1"};
};

// The server names of one SVR_RESP datagram, in its order: the server name,
// followed by "\" and the instance name unless that is MSSQLSERVER (the
// default instance). A datagram that is no SVR_RESP gives nothing.
std::vector<std::string> parseSsrpResponse(std::string_view datagram);

// Every server name that the answers list, in the order they arrived.
std::vector<std::string> discoverSqlServers(const DiscoveryOptions& options);

// The broadcast addresses of the IPv4 networks of the interfaces that are
// up (loopback excluded).
std::vector<std::string> localBroadcastAddresses();

}  // namespace quill
