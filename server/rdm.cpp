/*
 * Sets up a client's server object and routes its calls. The constructor registers the object with
 * the ServerContext, points cnnAdo's execute-complete handler at repairConnection, clears the
 * command time-outs and makes sure the ProgressList exists; the destructor announces a client
 * program's disconnect and unregisters. invoke names the method, answers `$stats` itself, hands
 * everything else to the method table, then records the call's time and failure and reports each
 * failed answer to the operator. logTag and logCall tag log entries with the ClientTag and peer
 * address.
 */
#include "server/rdm.h"

#include <chrono>

#include "core/error.h"
#include "core/ini_file.h"
#include "core/metrics.h"
#include "log/log_manager.h"
#include "log/operator_events.h"
#include "rpc/client.h"

namespace quill {

TQuillFzServer::TQuillFzServer(ServerContext& context)
    : context_(context), providers_(makeProviders(components_)) {
  context_.objectCreated();
  components_.cnnAdo.setOnExecuteComplete([this](const db::DatabaseError* error) { repairConnection(error); });
  // The creation handler.
  components_.removeCommandTimeouts();
  context_.ensureProgressList();
}

namespace {

// The figures of `$stats`: [name, value] pairs; whole numbers as long
// where they fit.
Variant statsAnswer() {
  Variant::Array rows;
  for (const metrics::Sample& s : metrics::Registry::processWide().samples()) {
    Variant value(s.value);
    // A value that survives a round trip through int32_t is sent as a whole number, so 42.0 goes
    // out as 42 while 2.5 stays a double.
    if (s.value == static_cast<double>(static_cast<int32_t>(s.value))) value = Variant(static_cast<int32_t>(s.value));
    rows.push_back(Variant(Variant::Array{Variant(s.name), value}));
  }
  return Variant(std::move(rows));
}

}  // namespace

TQuillFzServer::~TQuillFzServer() {
  // Objects of the listener that a client program opened (ConnectDB);
  // health checks and background workers come and go unannounced.
  if (!peerAddress_.empty() && !clientTag_.empty()) operatorEvent("disconnect " + eventParty(clientTag_, peerAddress_));
  context_.objectDestroyed();
}

std::string TQuillFzServer::methodName(const rpc::Request& request) {
  // Only by-name requests whose name starts with '$' count as built-ins; any other '$' name is
  // "(unknown)" without a look at the table.
  if (request.byName && !request.methodName.empty() && request.methodName[0] == '$') {
    for (const char* builtin : {"$ping", "$typelib", "$stats"})
      if (equalsNoCase(request.methodName, builtin)) return builtin;
    return "(unknown)";
  }
  // A negative index means no declared method matched the request.
  int index = methodTable().find(request);
  return index < 0 ? "(unknown)" : methodTable().library().methods[static_cast<size_t>(index)].name;
}

void TQuillFzServer::invoke(rpc::Request& request, rpc::Response& response) {
  auto started = std::chrono::steady_clock::now();
  std::string method = methodName(request);
  if (method == "$stats") {
    response.values.assign(1, statsAnswer());
  } else {
    methodTable().dispatch(*this, request, response);
  }
  // The time covers `$stats` too; the last argument marks the call as failed.
  metrics::Registry::processWide().callDone(method, std::chrono::steady_clock::now() - started, !response.ok);
  if (!response.ok) {
    operatorEvent("error " + method + " " + rpc::hresultHex(response.hresult) + " \"" + response.description +
                  "\" to " + eventParty(clientTag_, peerAddress_));
  }
}

std::string TQuillFzServer::logTag() const {
  if (peerAddress_.empty()) return clientTag_;
  return clientTag_.empty() ? "(" + peerAddress_ + ")" : clientTag_ + " (" + peerAddress_ + ")";
}

void TQuillFzServer::logCall(const std::string& text) const { writeServerLog(logTag(), text); }

}  // namespace quill
