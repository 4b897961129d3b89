#pragma once
// uRDM: TQuillFzServer, the server object of one client (the remote data
// module). The listener creates one per connection on that connection's
// thread; all its calls run there, one after another, so its own state needs
// no lock. Process-wide state is reached through the ServerContext.
//
// The interface ICoQuillFzServer is declared once, in rdm_table.cpp: the
// seven IAppServer methods, then the module's own in vtable order, each with
// its DISPID, parameters and retval, bound to the member functions below.
// The bodies live by area: rdm_connection.cpp (the database connection),
// rdm_sessions.cpp (client sessions), rdm_system.cpp (methods that need no
// database), rdm_exec.cpp (procedures, SQL, downloads, transactions),
// rdm_provider.cpp (IAppServer and the providers), rdm_queue.cpp (the
// background queue), rdm_services.cpp (system values, login and look-ups,
// voucher numbering), rdm_accounts.cpp (the account-set catalogue),
// rdm_backup.cpp (backup and restore), rdm_upgrade.cpp (upgrade runs).
// The components are in rdm_components.h.

#include <memory>
#include <mutex>
#include <string>

#include "core/variant.h"
#include "provider/provider_list.h"
#include "rpc/method_binding.h"
#include "rpc/method_table.h"
#include "rpc/server_object.h"
#include "server/rdm_components.h"
#include "server/server_context.h"

namespace quill {

using rpc::OleDate;

class TQuillFzServer : public rpc::ServerObject {
 public:
  // Makes the components, then runs the creation handler (no command
  // time-outs on the working data sets; the ProgressList exists).
  explicit TQuillFzServer(ServerContext& context);
  ~TQuillFzServer() override;

  // Dispatches a call, and answers `$stats` (the process's figures as
  // [name, value] pairs); counts every call with its time and tells the
  // operator of each error answered.
  void invoke(rpc::Request& request, rpc::Response& response) override;
  // The declared name of the method a request names ("$ping", "$typelib",
  // "$stats" for the built-in ones, "(unknown)" for anything else).
  static std::string methodName(const rpc::Request& request);

  // The one declared interface: dispatch and `$typelib` both read it.
  static const rpc::MethodTable<TQuillFzServer>& methodTable();
  static const rpc::TypeLibrary& typeLibrary();

  const std::string& clientTag() const { return clientTag_; }
  // The tag of this object's log entries: the ClientTag (what the client
  // says of itself) with the connection's real peer address beside it,
  // "admin@PC1@10.0.0.5 (10.0.0.7)"; the ClientTag alone when no peer is
  // known (a background worker's private object).
  std::string logTag() const;
  void setPeerAddress(const std::string& address) override { peerAddress_ = address; }
  // The object's components, for the code of its methods (same thread).
  RdmComponents& components() { return components_; }
  ServerContext& context() { return context_; }
  // The exported providers over the components (rdm_provider.cpp).
  provider::ProviderList& providers() { return *providers_; }

  // --- IAppServer ---
  Variant AS_ApplyUpdates(const std::string& ProviderName, const Variant& Delta, int32_t MaxErrors,
                          int32_t& ErrorCount, Variant& OwnerData);
  Variant AS_GetRecords(const std::string& ProviderName, int32_t Count, int32_t& RecsOut,
                        int32_t Options, const std::string& CommandText, Variant& Params,
                        Variant& OwnerData);
  Variant AS_DataRequest(const std::string& ProviderName, const Variant& Data);
  Variant AS_GetProviderNames();
  Variant AS_GetParams(const std::string& ProviderName, Variant& OwnerData);
  Variant AS_RowRequest(const std::string& ProviderName, const Variant& Row, int32_t RequestType,
                        Variant& OwnerData);
  void AS_Execute(const std::string& ProviderName, const std::string& CommandText, Variant& Params,
                  Variant& OwnerData);

  // --- database connection ---
  bool ConnectDB(const std::string& szComputerName, const std::string& szIPAddress);
  bool ChangeDB(const std::string& szDBName);
  std::string GetIPAddress();

  // --- procedures and SQL ---
  int32_t ExecuteProc(const std::string& szProcedureName, const Variant& vInputParams, Variant& vOutParams);
  int32_t OpenProcNew(const std::string& szProcedureName, Variant& vInputParams, int32_t& SqlTime);
  int32_t ExecuteSQL(const std::string& szSQL);
  int32_t OpenSQL(const std::string& szSQL);
  int32_t OpenProc(const std::string& szProcedureName, Variant& vInputParams);
  void TransactionController(int32_t TransMode);
  void testbinary(const Variant& NewParam);
  void DownFileName(const std::string& FileName, std::string& AOutData, int32_t nRet, std::string& aErrormsg);
  void GetUpdateSystemGuage(int32_t& iGuage, int32_t& iCount, int32_t& Param2, std::string& ErrorMsg,
                            int32_t iItemIndex);
  void DisposeListItem(int32_t iItemIndex);
  int32_t ExecProcRet(int32_t iItemIndex, Variant& vOutParams);

  // --- system values, strings and messages ---
  void TestParams();
  std::string GetSysValue(const std::string& szName);
  void SetSysValue(const std::string& szName, const std::string& szValue);
  bool CheckSysCon(int32_t nSysCon);
  OleDate GetServerDate();
  OleDate GetDatabaseDate();
  void GetAllButtonType(int32_t nVersion);
  void GetAllDataType(int32_t nVersion);
  void GetAllStrings(int32_t nVersion);
  std::string GetStrings(int32_t nVersion, int32_t nStringNo);
  std::string GetMessages(int32_t nVersion, int32_t nMessageNo);
  std::string GetColNames(const std::string& AFormName);
  void GetServerVersion(Variant& szReturn);

  // --- login, rights and look-ups ---
  bool Login(const std::string& szLogin, const std::string& szPassword);
  bool ForceCloseExpireAr(int32_t nVchcode);
  bool CheckLimit(const std::string& szOperatorID, int32_t nLimit);
  std::string GetFullNameByID(const std::string& szParamName, const std::string& szTypeID);
  std::string GetATypeID(int32_t nATypeIDNo);
  void GetBaseTree(int32_t Param1, int32_t Param2, int32_t Param3, int32_t Param4);
  void GetUserPass(std::string& nRet1, std::string& nRet2, std::string& nRet3, std::string& nRet4,
                   std::string& nRet5);
  void GetBasicFullname(const Variant& Param1, const Variant& Param2, const Variant& Param3,
                        const Variant& Param4, const Variant& Param5, int32_t& Param6);

  // --- voucher numbering ---
  bool GetVchNumber(int32_t nWork, int32_t nVchType, const std::string& szDate,
                    const std::string& szNumberIn, std::string& szNumber);
  std::string GetVchPrefix(int32_t nVchType);

  // --- bills ---
  int32_t ProcessBillDetail(int32_t ProcessMode, int32_t SaveType, const Variant& OwnerData,
                            Variant& vOutParams);
  void ProcessAutoPhGrdData(const std::string& DataList);

  // --- account sets and maintenance ---
  bool CreateAccount(const std::string& szAccountName, const std::string& szLogin,
                     const std::string& szPassword);
  bool DeleteAccount(const std::string& szAccountName, const std::string& szLogin,
                     const std::string& szPassword);
  void BackUpDataBase(const std::string& Param1, const std::string& Param2, int32_t& Param3,
                      std::string& Param4);
  void DeleteBackup(const Variant& Param1);
  void RestoreDataBase(const Variant& Param1, int32_t& nRet, std::string& sErrorMsg);
  void UpdateData(const Variant& Param1, int32_t& Param2, std::string& ErrorMsg);
  void CreateZT(const Variant& szUserName, const Variant& szPassword, const Variant& szFullname,
                const Variant& dbname, const Variant& IsDemo, const std::string& sFilePath,
                int32_t& nRet, std::string& sErrorMsg);
  void DeleteZT(const std::string& Param1, const std::string& Param2, int32_t Param3, int32_t& Param4,
                const std::string& AccountName);
  void GetZT(int32_t& Param1);
  bool CheckBackUp(int32_t Days);
  bool GetBackupInfo(Variant& BackupInfo);

  // --- client sessions ---
  void NetConnect(const std::string& szGUID, int32_t& lsReturn);
  void DisConnect(const std::string& szGUID, const std::string& szComputerName,
                  const std::string& szIPAddress);
  void Refresh();
  void ClientSendLive(const std::string& szGUID, bool IsSingle);
  void KeepConnection();
  int32_t GetConnectUser();

 private:
  // Whether cnnAdo is open.
  bool connectionOpen() const { return components_.cnnAdo.connected(); }
  // cnnAdo's execute-complete handler: reopens the connection after a lost
  // one (rdm_connection.cpp).
  void repairConnection(const db::DatabaseError* error);
  // The server log entry of a call, with the ClientTag.
  void logCall(const std::string& text) const;

  ServerContext& context_;
  std::string clientTag_;
  std::string peerAddress_;
  RdmComponents components_;
  std::unique_ptr<provider::ProviderList> providers_;  // after the components it serves
  // The module's lock: every provider operation holds it (recursive, as
  // the platform's critical section was).
  std::recursive_mutex moduleLock_;
};

// The providers of a server object over its components, in the order
// AS_GetProviderNames lists them.
std::unique_ptr<provider::ProviderList> makeProviders(RdmComponents& components);

// Queues a call of the year-end procedure and starts its worker; returns
// the entry's index (rdm_queue.cpp).
int32_t queueProcedureCall(TQuillFzServer& caller, const std::string& procedureName, const Variant& input,
                           const Variant& output);

// The internal connection of a background worker's private object: stores
// InternalDatabaseName and runs the internal form of ConnectDB ("256",
// "256") as one step under one process-wide lock, so that no other
// worker's store comes between. Called on the object's thread; returns
// what ConnectDB returns, throws what it throws.
bool connectInternal(TQuillFzServer& object, const std::string& databaseName);

// The text with which every failed ChangeDB fails.
inline constexpr const char* kChangeDBFailure = "选择的账套不正确，请检查后重新选择！";

}  // namespace quill
