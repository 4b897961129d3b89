#include "server/rdm.h"

#include "log/log_manager.h"

namespace quill {

TQuillFzServer::TQuillFzServer(ServerContext& context)
    : context_(context), providers_(makeProviders(components_)) {
  context_.objectCreated();
  components_.cnnAdo.setOnExecuteComplete([this](const db::DatabaseError* error) { repairConnection(error); });
  // The creation handler.
  components_.removeCommandTimeouts();
  context_.ensureProgressList();
}

TQuillFzServer::~TQuillFzServer() { context_.objectDestroyed(); }

void TQuillFzServer::invoke(rpc::Request& request, rpc::Response& response) {
  methodTable().dispatch(*this, request, response);
}

std::string TQuillFzServer::logTag() const {
  if (peerAddress_.empty()) return clientTag_;
  return clientTag_.empty() ? "(" + peerAddress_ + ")" : clientTag_ + " (" + peerAddress_ + ")";
}

void TQuillFzServer::logCall(const std::string& text) const { writeServerLog(logTag(), text); }

}  // namespace quill
