// Business services: system values, texts and messages, the lists a client
// fetches through pv_sp_Open, the database clock, login and look-ups, and
// voucher numbering. Each is a thin wrapper around one procedure or
// statement in the client's current database, on the object's own
// components; none writes to the server log (ForceCloseExpireAr goes
// through ExecuteSQL, which does).
//
// Most of them do nothing and succeed, with an empty result, while cnnAdo
// is closed (GetDatabaseDate gives the server's clock then). GetColNames,
// TestParams, GetBasicFullname, ForceCloseExpireAr and GetUserPass's name
// query have no such guard and fail with the data layer's message instead.

#include <optional>

#include "core/metrics.h"
#include "core/ole_date.h"
#include "host/config.h"
#include "log/operator_events.h"
#include "server/rdm.h"
#include "server/rdm_maintenance.h"
#include "services/password_digest.h"
#include "services/procedure_calls.h"
#include "services/service_sql.h"

namespace quill {
namespace {

// Outputs start as empty text, as the clients' procedures expect.
const Variant kEmptyText{""};

// Closes sp_Open and prepares it with a list procedure of one version; the
// client's next fetch through pv_sp_Open runs it.
void prepareList(db::StoredProc& sp_Open, const char* procedure, int32_t nVersion) {
  sp_Open.close();
  services::prepareProcedure(sp_Open, procedure, {{"@Version", Variant(nVersion)}});
}

}  // namespace

// --- system values, strings and messages ---

std::string TQuillFzServer::GetSysValue(const std::string& szName) {
  if (!connectionOpen()) return {};
  db::StoredProc& sp = components_.sp_Execute;
  services::runProcedure(sp, "GetSysValue;1", {{"@szName", Variant(szName)}, {"@szReturn", kEmptyText}});
  return services::parameterText(sp, "@szReturn");
}

void TQuillFzServer::SetSysValue(const std::string& szName, const std::string& szValue) {
  if (!connectionOpen()) return;
  services::runProcedure(components_.sp_Execute, "SetSysValue;1",
                         {{"@szName", Variant(szName)}, {"@szValue", Variant(szValue)}});
}

bool TQuillFzServer::CheckSysCon(int32_t nSysCon) {
  if (!connectionOpen()) return false;
  db::StoredProc& sp = components_.sp_Execute;
  services::runProcedure(sp, "p_gbl_CheckSysCon;1",
                         {{"@nSysCon", Variant(nSysCon)}, {"@bStat", Variant::integer(VarType::UI1, 0)}});
  const Variant& stat = sp.parameters().paramByName("@bStat").value();
  return !stat.isEmptyOrNull() && stat.toInt32() == 1;
}

std::string TQuillFzServer::GetStrings(int32_t nVersion, int32_t nStringNo) {
  if (!connectionOpen()) return {};
  db::StoredProc& sp = components_.sp_Execute;
  services::runProcedure(sp, "p_gbl_GetStringsByID;1",
                         {{"@Version", Variant(nVersion)}, {"@stringno", Variant(nStringNo)}, {"@strings", kEmptyText}});
  return services::parameterText(sp, "@strings");
}

std::string TQuillFzServer::GetMessages(int32_t nVersion, int32_t nMessageNo) {
  if (!connectionOpen()) return {};
  db::StoredProc& sp = components_.sp_Execute;
  services::runProcedure(
      sp, "p_gbl_GetMessageByID;1",
      {{"@Version", Variant(nVersion)}, {"@MessageNo", Variant(nMessageNo)}, {"@messages", kEmptyText}});
  return services::parameterText(sp, "@messages");
}

std::string TQuillFzServer::GetColNames(const std::string& AFormName) {
  // A procedure object of its own, with the data layer's default time-out;
  // it goes when the call ends, also when the call fails.
  db::StoredProc proc(&components_.cnnAdo);
  services::runProcedure(proc, "P_GBL_GetColName", {{"@FormName", Variant(AFormName)}, {"@Value", kEmptyText}});
  return services::parameterText(proc, "@Value");
}

void TQuillFzServer::GetAllButtonType(int32_t nVersion) {
  if (connectionOpen()) prepareList(components_.sp_Open, "p_gbl_GetAllButtonType;1", nVersion);
}

void TQuillFzServer::GetAllDataType(int32_t nVersion) {
  if (connectionOpen()) prepareList(components_.sp_Open, "FZGetAllDataType;1", nVersion);
}

void TQuillFzServer::GetAllStrings(int32_t nVersion) {
  if (connectionOpen()) prepareList(components_.sp_Open, "p_gbl_GetAllStrings;1", nVersion);
}

void TQuillFzServer::TestParams() {
  db::StoredProc& sp = components_.sp_Open;
  sp.close();
  services::prepareProcedure(sp, "p_Test;1", {});
  db::Parameter& total = sp.parameters().paramByName("@Total");
  total.setDataType(db::FieldType::ftFloat);
  total.setValue(Variant::currency(100));
}

OleDate TQuillFzServer::GetDatabaseDate() {
  OleDate result{nowOle()};
  if (!connectionOpen()) return result;
  // The text stays in qry_Open: a fetch through pv_qry_Open now gives the
  // date, whatever OpenSQL prepared before.
  db::Query& query = components_.qry_Open;
  services::openQuery(query, services::kDatabaseDateSql);
  query.first();
  result.value = query.fieldByName("nowdate").toDate();
  query.close();
  return result;
}

// --- login, rights and look-ups ---

bool TQuillFzServer::Login(const std::string& szLogin, const std::string& szPassword) {
  auto refused = [&](const char* why) {
    metrics::Registry::processWide().loginsFailed.add();
    operatorEvent("login " + szLogin + " refused (" + why + "): " + eventParty(clientTag_, peerAddress_));
    return false;
  };
  if (!connectionOpen()) return refused("no account set open");
  db::StoredProc& sp = components_.sp_Execute;
  services::runProcedure(sp, "proc_CheckPassword",
                         {{"@szOperatorID", Variant(szLogin)},
                          {"@szPassword", Variant(services::passwordDigest(szPassword))}});
  if (!services::returnValueIs(sp, 1)) return refused("wrong operator or password");
  operatorEvent("login " + szLogin + " ok: " + eventParty(clientTag_, peerAddress_));
  clientTag_ = services::loggedInClientTag(szLogin, clientTag_);
  return true;
}

// The database password goes to any client that asks: the clients connect
// their own tools with it. Only the transport (TLS when configured)
// protects it on the way; it is never logged.
void TQuillFzServer::GetUserPass(std::string& nRet1, std::string& nRet2, std::string& nRet3, std::string& nRet4,
                                 std::string& nRet5) {
  TConnectionString settings = readConnectionString();
  std::string serverName = settings.serverName;
  if (services::serverNameNeedsQuery(serverName)) {
    db::Query& query = components_.ADOQuery2;
    services::openQuery(query, services::kServerNameSql);
    serverName = query.fieldByName("ServerName").toString();
    query.close();
  }
  nRet1 = serverName;
  nRet2 = settings.loginName;
  nRet3 = settings.password;
  nRet4 = databaseOf(components_.cnnAdo);
  nRet5 = settings.windowsSecurity;
}

std::string TQuillFzServer::GetFullNameByID(const std::string& szParamName, const std::string& szTypeID) {
  if (!connectionOpen()) return {};
  db::StoredProc& sp = components_.sp_Execute;
  services::prepareProcedure(sp, "p_base_getfullnamebyid;1", {});
  // The chosen parameter carries the identifier in and the full name out;
  // every other one goes empty.
  db::Parameters& params = sp.parameters();
  std::optional<size_t> chosen = params.find(szParamName);
  for (size_t i = 1; i < params.count(); ++i) params[i].setValue(Variant(i == chosen ? szTypeID : ""));
  sp.execProc();
  return services::parameterText(sp, szParamName);
}

std::string TQuillFzServer::GetATypeID(int32_t nATypeIDNo) {
  if (!connectionOpen()) return {};
  db::StoredProc& sp = components_.sp_Execute;
  services::runProcedure(sp, "p_cw_getatypeid;1", {{"@atypeidno", Variant(nATypeIDNo)}, {"@atypeid", kEmptyText}});
  return services::parameterText(sp, "@atypeid");
}

void TQuillFzServer::GetBasicFullname(const Variant& Param1, const Variant& Param2, const Variant& Param3,
                                      const Variant& Param4, const Variant& Param5, int32_t& Param6) {
  // Run once for the return value; sp_Open stays prepared, so the client's
  // next fetch through pv_sp_Open runs it again for its row.
  db::StoredProc& sp = components_.sp_Open;
  sp.close();
  sp.parameters().clear();
  services::runProcedure(sp, "F_GetBasicFullName;1",
                         {{"@szatypeid", Param1},
                          {"@szptypeid", Param2},
                          {"@szbtypeid", Param3},
                          {"@szetypeid", Param4},
                          {"@szktypeid", Param5}});
  Param6 = sp.parameters()[0].value().toInt32();
}

bool TQuillFzServer::ForceCloseExpireAr(int32_t nVchcode) {
  return ExecuteSQL(services::clearGatheringDateSql(nVchcode)) > 0;
}

// --- voucher numbering ---

bool TQuillFzServer::GetVchNumber(int32_t nWork, int32_t nVchType, const std::string& szDate,
                                  const std::string& szNumberIn, std::string& szNumber) {
  szNumber.clear();
  if (!connectionOpen()) return false;
  // Two clients asking at once are kept apart by the procedure, not here.
  db::StoredProc& sp = components_.sp_Execute;
  services::runProcedure(sp, "FZGetVchNumber;1",
                         {{"@nWork", Variant(nWork)},
                          {"@nVchType", Variant(nVchType)},
                          {"@szDate", Variant(szDate)},
                          {"@szNumberIn", Variant(szNumberIn)},
                          {"@szNumber", Variant(szNumber)}});
  szNumber = services::parameterText(sp, "@szNumber");
  return services::returnValueIs(sp, 0);
}

std::string TQuillFzServer::GetVchPrefix(int32_t nVchType) {
  if (!connectionOpen()) return {};
  db::Query& query = components_.qry_Open;
  services::openQuery(query, services::vchPrefixSql(nVchType));
  std::string prefix = query.eof() ? std::string() : query.fieldByName("NumberHead").toString();
  query.close();
  return prefix;
}

}  // namespace quill
