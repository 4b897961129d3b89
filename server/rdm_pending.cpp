// Methods whose behaviour comes with the database layer and the services
// built on it. Until then each fails with E_NOTIMPL "Not implemented"; the
// change that builds one moves it to the file of its area.

#include "server/rdm.h"

namespace quill {

// IAppServer
Variant TQuillFzServer::AS_ApplyUpdates(const std::string&, const Variant&, int32_t, int32_t&, Variant&) {
  notImplemented();
}
Variant TQuillFzServer::AS_GetRecords(const std::string&, int32_t, int32_t&, int32_t, const std::string&,
                                      Variant&, Variant&) {
  notImplemented();
}
Variant TQuillFzServer::AS_DataRequest(const std::string&, const Variant&) { notImplemented(); }
Variant TQuillFzServer::AS_GetProviderNames() { notImplemented(); }
Variant TQuillFzServer::AS_GetParams(const std::string&, Variant&) { notImplemented(); }
Variant TQuillFzServer::AS_RowRequest(const std::string&, const Variant&, int32_t, Variant&) {
  notImplemented();
}
void TQuillFzServer::AS_Execute(const std::string&, const std::string&, Variant&, Variant&) {
  notImplemented();
}

// Procedures and SQL
int32_t TQuillFzServer::ExecuteProc(const std::string&, const Variant&, Variant&) { notImplemented(); }
int32_t TQuillFzServer::OpenProcNew(const std::string&, Variant&, int32_t&) { notImplemented(); }
int32_t TQuillFzServer::ExecuteSQL(const std::string&) { notImplemented(); }
int32_t TQuillFzServer::OpenSQL(const std::string&) { notImplemented(); }
int32_t TQuillFzServer::OpenProc(const std::string&, Variant&) { notImplemented(); }
void TQuillFzServer::TransactionController(int32_t) { notImplemented(); }
void TQuillFzServer::DownFileName(const std::string&, std::string&, int32_t, std::string&) {
  notImplemented();
}
void TQuillFzServer::GetUpdateSystemGuage(int32_t&, int32_t&, int32_t&, std::string&, int32_t) {
  notImplemented();
}
void TQuillFzServer::DisposeListItem(int32_t) { notImplemented(); }
int32_t TQuillFzServer::ExecProcRet(int32_t, Variant&) { notImplemented(); }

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
