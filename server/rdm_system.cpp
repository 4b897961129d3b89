// Methods that need no database: the server's version and clock, the rights
// check that always grants, and the calls kept for old clients that do
// nothing.

#include "core/ole_date.h"
#include "server/rdm.h"

namespace quill {

void TQuillFzServer::GetServerVersion(Variant& szReturn) { szReturn = Variant("KWBFZXIWA5.4.1"); }

OleDate TQuillFzServer::GetServerDate() { return OleDate{nowOle()}; }

bool TQuillFzServer::CheckLimit(const std::string&, int32_t) { return true; }

void TQuillFzServer::GetBaseTree(int32_t, int32_t, int32_t, int32_t) {}

void TQuillFzServer::testbinary(const Variant&) {}

// Both succeed and change nothing; their result is never set, so it stays
// false.
bool TQuillFzServer::CreateAccount(const std::string&, const std::string&, const std::string&) {
  return false;
}

bool TQuillFzServer::DeleteAccount(const std::string&, const std::string&, const std::string&) {
  return false;
}

}  // namespace quill
