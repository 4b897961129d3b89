// Client sessions: the client table behind NetConnect / DisConnect /
// GetConnectUser, and the liveness calls.

#include "core/error.h"
#include "server/rdm.h"

namespace quill {
namespace {

constexpr int32_t kEInvalidArg = static_cast<int32_t>(0x80070057u);

}  // namespace

void TQuillFzServer::NetConnect(const std::string& szGUID, int32_t& lsReturn) {
  // An empty text marks a free record, so it can name no client.
  if (szGUID.empty()) throw QuillError("The client GUID is empty", kEInvalidArg);
  if (szGUID.size() > ClientTable::kMaxGuidLength) throw QuillError("The client GUID is too long", kEInvalidArg);
  int live = context_.clients().registerClient(szGUID);
  lsReturn = 0;
  NoticeSink& window = context_.notices();
  if (window.mainWindowExists()) window.setCurrentUserCount(live);
}

void TQuillFzServer::DisConnect(const std::string& szGUID, const std::string& szComputerName,
                                const std::string& szIPAddress) {
  NoticeSink& window = context_.notices();
  if (window.mainWindowExists()) window.machineDisconnected({szComputerName, szIPAddress, szGUID});
  if (szGUID.empty()) return;
  if (context_.clients().release(szGUID) && window.mainWindowExists()) window.lowerCurrentUserCount();
}

int32_t TQuillFzServer::GetConnectUser() { return context_.clients().sweep(); }

void TQuillFzServer::KeepConnection() {
  if (!connectionOpen()) throw QuillError("~");
}

void TQuillFzServer::ClientSendLive(const std::string&, bool) {}

void TQuillFzServer::Refresh() {}

}  // namespace quill
