// Methods whose behaviour comes with the database layer and the services
// built on it. Until then each fails with E_NOTIMPL "Not implemented"; the
// change that builds one moves it to the file of its area.

#include "server/rdm.h"

namespace quill {

// System values, strings and messages
void TQuillFzServer::TestParams() { notImplemented(); }
std::string TQuillFzServer::GetSysValue(const std::string&) { notImplemented(); }
void TQuillFzServer::SetSysValue(const std::string&, const std::string&) { notImplemented(); }
bool TQuillFzServer::CheckSysCon(int32_t) { notImplemented(); }
OleDate TQuillFzServer::GetDatabaseDate() { notImplemented(); }
void TQuillFzServer::GetAllButtonType(int32_t) { notImplemented(); }
void TQuillFzServer::GetAllDataType(int32_t) { notImplemented(); }
void TQuillFzServer::GetAllStrings(int32_t) { notImplemented(); }
std::string TQuillFzServer::GetStrings(int32_t, int32_t) { notImplemented(); }
std::string TQuillFzServer::GetMessages(int32_t, int32_t) { notImplemented(); }
std::string TQuillFzServer::GetColNames(const std::string&) { notImplemented(); }

// Login, rights and look-ups
bool TQuillFzServer::Login(const std::string&, const std::string&) { notImplemented(); }
bool TQuillFzServer::ForceCloseExpireAr(int32_t) { notImplemented(); }
std::string TQuillFzServer::GetFullNameByID(const std::string&, const std::string&) { notImplemented(); }
std::string TQuillFzServer::GetATypeID(int32_t) { notImplemented(); }
void TQuillFzServer::GetUserPass(std::string&, std::string&, std::string&, std::string&, std::string&) {
  notImplemented();
}
void TQuillFzServer::GetBasicFullname(const Variant&, const Variant&, const Variant&, const Variant&,
                                      const Variant&, int32_t&) {
  notImplemented();
}

// Voucher numbering
bool TQuillFzServer::GetVchNumber(int32_t, int32_t, const std::string&, const std::string&, std::string&) {
  notImplemented();
}
std::string TQuillFzServer::GetVchPrefix(int32_t) { notImplemented(); }

// Bills
int32_t TQuillFzServer::ProcessBillDetail(int32_t, int32_t, const Variant&, Variant&) { notImplemented(); }
void TQuillFzServer::ProcessAutoPhGrdData(const std::string&) { notImplemented(); }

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
