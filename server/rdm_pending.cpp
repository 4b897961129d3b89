// Methods whose behaviour comes with the database layer and the services
// built on it. Until then each fails with E_NOTIMPL "Not implemented"; the
// change that builds one moves it to the file of its area.

#include "server/rdm.h"

namespace quill {

// Account sets and maintenance
void TQuillFzServer::BackUpDataBase(const std::string&, const std::string&, int32_t&, std::string&) {
  notImplemented();
}
void TQuillFzServer::DeleteBackup(const Variant&) { notImplemented(); }
void TQuillFzServer::RestoreDataBase(const Variant&, int32_t&, std::string&) { notImplemented(); }
void TQuillFzServer::UpdateData(const Variant&, int32_t&, std::string&) { notImplemented(); }
void TQuillFzServer::CreateZT(const Variant&, const Variant&, const Variant&, const Variant&, const Variant&,
                              const std::string&, int32_t&, std::string&) {
  notImplemented();
}
void TQuillFzServer::DeleteZT(const std::string&, const std::string&, int32_t, int32_t&, const std::string&) {
  notImplemented();
}
void TQuillFzServer::GetZT(int32_t&) { notImplemented(); }
bool TQuillFzServer::CheckBackUp(int32_t) { notImplemented(); }
bool TQuillFzServer::GetBackupInfo(Variant&) { notImplemented(); }

}  // namespace quill
