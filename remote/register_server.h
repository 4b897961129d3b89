#pragma once
// r_RegisterServer: the exchange with which this server registers its alias
// at a directory server, so that remote clients can find it by that alias.
// One TCP connection (port 2828), one request, one reply, close:
//
//   request  "{#Connect}{#N}" alias "{##N}{#P}" password "{##P}"
//   reply    "{@OK}" | "{@ERROR}" | "{@REPEAT}" | anything else
//
// Texts are UTF-8 in the server and travel in the narrow code page
// (core/encoding); nothing is escaped, there is no terminator.
//
// RegisterAtDirectory blocks for up to its time limit. It must never run on
// the main loop, which server objects wait on with blocking sends: the main
// window runs it through DirectoryExchange (remote/directory_exchange.h).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace quill::remote {

inline constexpr uint16_t kDirectoryPort = 2828;
inline constexpr std::chrono::milliseconds kDirectoryTimeLimit{10000};

// Result texts of a registration; the empty text means no reply at all.
inline constexpr const char* kResultRegistered = "连接成功";
inline constexpr const char* kResultRefused = "连接错误";
inline constexpr const char* kResultAliasTaken = "服务器别名重复";
inline constexpr const char* kResultNotADirectory = "服务器地址不正确";

struct DirectoryOptions {
  uint16_t port = kDirectoryPort;
  // From the start of the connection attempt to the reply.
  std::chrono::milliseconds timeLimit = kDirectoryTimeLimit;
  // When set and true, the exchange ends early with the empty result.
  const std::atomic<bool>* cancel = nullptr;
};

// The request as it goes on the wire (narrow code page).
std::string directoryRequest(std::string_view alias, std::string_view password);

// The result text for a reply as received (narrow bytes), compared whole.
std::string directoryResultText(std::string_view reply);

// The first IPv4 address of the name as "a.b.c.d"; for the empty name, this
// machine's address (chooseMachineIPv4: the first non-loopback address of an
// interface that is up); the empty text when the name does not resolve.
std::string ResolveIPv4(const std::string& name);

// Registers alias with password at the directory server at address (a host
// name or IPv4 address) and returns one of the result texts. Every failure
// (no address, a name that does not resolve, a refused or broken connection,
// no reply within the time limit) gives the empty text; nothing is raised.
std::string RegisterAtDirectory(const std::string& address, const std::string& alias,
                                const std::string& password, const DirectoryOptions& options = {});

}  // namespace quill::remote
