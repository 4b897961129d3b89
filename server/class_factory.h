#pragma once
// The class factory of QuillFzServer and the wiring of the listener.
//
// One object per client connection, created on that connection's own thread
// and destroyed there on the final release (the listener provides the
// threads). How the process ends depends on how it was started:
//   AUTOMATION / EMBEDDING  ends when the last object has been released
//   REGSERVER / UNREGSERVER writes / removes the registration and ends
//   none of these           stand-alone: keeps running without clients
//
// A host wires it up like this (main thread):
//
//   ServerContext context(notices);
//   StartMode mode = parseStartMode(args);
//   rpc::ListenerOptions options = listenerOptionsFromConfig(context);
//   options.onLastObjectReleased = lastReleaseAction(mode, loop);
//   rpc::Listener listener(std::move(options));
//   listener.start();
//   loop.run();
//   listener.stop();   // before context goes away

#include <functional>
#include <string>
#include <vector>

#include "core/main_loop.h"
#include "rpc/listener.h"
#include "server/server_context.h"

namespace quill {

enum class StartMode { StandAlone, Automation, RegServer, UnregServer };

// The switches "AUTOMATION", "EMBEDDING", "REGSERVER", "UNREGSERVER", after
// "/" or "-", in any letter case; other arguments are not switches.
StartMode parseStartMode(const std::vector<std::string>& args);
// True for the mode in which the last release ends the process.
bool endsWithLastObject(StartMode mode);
// What the listener runs when the last object has gone: quit the main loop
// under AUTOMATION / EMBEDDING, nothing stand-alone.
std::function<void()> lastReleaseAction(StartMode mode, MainLoop& loop);

// Creates a TQuillFzServer on the calling thread. The context must outlive
// every object.
rpc::ObjectFactory makeServerFactory(ServerContext& context);

// RPCMaxMessage by default: what clients send stays far below it (a bill
// save is four data packets of at most a few MB, SQL texts and delta
// packets less), and a server that accepts gigabytes per call can be made
// to hold them.
inline constexpr int kDefaultRPCMaxMessage = 64 << 20;
// The process-wide budget of calls being decoded: two calls of the largest
// size at once, or any number of ordinary ones.
inline constexpr int kDefaultRPCDecodeBudget = 256 << 20;
inline constexpr int kDefaultRPCFrameTimeout = 30;  // seconds

// Listener options from CONFIG.INI: RPCBind, RPCPort, RPCMaxConnections,
// RPCMaxMessage, RPCDecodeBudget (the process-wide budget's capacity),
// RPCFrameTimeout, RPCAllow, TLSCert, TLSKey, TLSClientCA; RPCToken from
// secrets.ini; the ProgID as error source; the factory; the "Sockets"
// registration check at each new connection; refusals go to the server log
// with the peer's address as the tag. Throws QuillError for a setting that
// cannot be used (an RPCAllow entry that is no network, TLSClientCA without
// TLS, an unreadable secrets.ini).
rpc::ListenerOptions listenerOptionsFromConfig(ServerContext& context);

}  // namespace quill
