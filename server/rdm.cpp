#include "server/rdm.h"

#include "core/error.h"

namespace quill {

TQuillFzServer::TQuillFzServer(ServerContext& context) : context_(context) {
  context_.objectCreated();
  context_.ensureProgressList();
}

TQuillFzServer::~TQuillFzServer() { context_.objectDestroyed(); }

void TQuillFzServer::invoke(rpc::Request& request, rpc::Response& response) {
  methodTable().dispatch(*this, request, response);
}

void notImplemented() { throw QuillError("Not implemented", kENotImpl); }

}  // namespace quill
