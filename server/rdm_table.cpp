// The interface ICoQuillFzServer, declared once: the seven IAppServer methods
// with their platform DISPIDs, then the module's own in vtable order. Each
// entry names its member function; the table checks at start-up that the
// function's parameter types and directions match the declaration.

#include "settings/registration.h"
#include "server/enums.h"
#include "server/rdm.h"

namespace quill {
namespace {

using namespace rpc;
using S = TQuillFzServer;

// Keeps one method's declaration (name, DISPID, parameters with their directions, return type)
// next to the member it binds, so each declaration and its function are written side by side in
// entries() and cannot fall out of order.
struct Entry {
  // The declaration that goes into the type library. buildInterface moves it out, so entries()
  // must be called again for each build.
  MethodDecl decl;
  // Made by method<&S::X>(); X must be the member that decl names, because once buildInterface
  // splits the pair, only position ties the two together.
  BoundMethod<S> bound;
};

// Sits in the return-type slot of members that return void, such as NetConnect, DisConnect,
// Refresh and KeepConnection. Members that return a value give its type there instead, such as
// kBool for CreateAccount or kDate for GetServerDate.
constexpr std::nullopt_t kNone = std::nullopt;
// Enum parameter types used only by ProcessBillDetail; every other integer parameter is declared
// kLong.
const TypeDecl kProcessMode = enumType("enProcessMode");
const TypeDecl kSaveType = enumType("enSaveType");

// Returns a new vector on each call. List position, not DISPID, sets the order: GetFullNameByID
// (18) follows GetMessages (23), GetBackupInfo (40) follows CheckBackUp (56), and
// ProcessAutoPhGrdData (302) follows KeepConnection (309). Each declaration must mirror its
// member's signature. For example, NetConnect declares in szGUID as kBStr, out lsReturn as kLong
// and return kNone, matching void NetConnect(const std::string&, int32_t&). CheckLimit declares
// two in parameters and kBool, matching bool CheckLimit(const std::string&, int32_t).
std::vector<Entry> entries() {
  return {
      // IAppServer
      {{"AS_ApplyUpdates", 20000000,
        {in("ProviderName", kBStr), in("Delta", kVariantType), in("MaxErrors", kLong),
         out("ErrorCount", kLong), inOut("OwnerData", kVariantType)},
        kVariantType},
       method<&S::AS_ApplyUpdates>()},
      {{"AS_GetRecords", 20000001,
        {in("ProviderName", kBStr), in("Count", kLong), out("RecsOut", kLong), in("Options", kLong),
         in("CommandText", kBStr), inOut("Params", kVariantType), inOut("OwnerData", kVariantType)},
        kVariantType},
       method<&S::AS_GetRecords>()},
      {{"AS_DataRequest", 20000002, {in("ProviderName", kBStr), in("Data", kVariantType)}, kVariantType},
       method<&S::AS_DataRequest>()},
      {{"AS_GetProviderNames", 20000003, {}, kVariantType}, method<&S::AS_GetProviderNames>()},
      {{"AS_GetParams", 20000004, {in("ProviderName", kBStr), inOut("OwnerData", kVariantType)}, kVariantType},
       method<&S::AS_GetParams>()},
      {{"AS_RowRequest", 20000005,
        {in("ProviderName", kBStr), in("Row", kVariantType), in("RequestType", kLong),
         inOut("OwnerData", kVariantType)},
        kVariantType},
       method<&S::AS_RowRequest>()},
      {{"AS_Execute", 20000006,
        {in("ProviderName", kBStr), in("CommandText", kBStr), inOut("Params", kVariantType),
         inOut("OwnerData", kVariantType)},
        kNone},
       method<&S::AS_Execute>()},

      // ICoQuillFzServer, vtable order
      {{"ConnectDB", 1, {in("szComputerName", kBStr), in("szIPAddress", kBStr)}, kBool},
       method<&S::ConnectDB>()},
      {{"ExecuteProc", 2,
        {in("szProcedureName", kBStr), in("vInputParams", kVariantType), inOut("vOutParams", kVariantType)},
        kLong},
       method<&S::ExecuteProc>()},
      {{"OpenProcNew", 3,
        {in("szProcedureName", kBStr), inOut("vInputParams", kVariantType), out("SqlTime", kLong)},
        kLong},
       method<&S::OpenProcNew>()},
      {{"ExecuteSQL", 4, {in("szSQL", kBStr)}, kLong}, method<&S::ExecuteSQL>()},
      {{"OpenSQL", 5, {in("szSQL", kBStr)}, kLong}, method<&S::OpenSQL>()},
      {{"ChangeDB", 6, {in("szDBName", kBStr)}, kBool}, method<&S::ChangeDB>()},
      {{"CreateAccount", 7, {in("szAccountName", kBStr), in("szLogin", kBStr), in("szPassword", kBStr)}, kBool},
       method<&S::CreateAccount>()},
      {{"DeleteAccount", 8, {in("szAccountName", kBStr), in("szLogin", kBStr), in("szPassword", kBStr)}, kBool},
       method<&S::DeleteAccount>()},
      {{"Login", 9, {in("szLogin", kBStr), in("szPassword", kBStr)}, kBool}, method<&S::Login>()},
      {{"TestParams", 10, {}, kNone}, method<&S::TestParams>()},
      {{"ForceCloseExpireAr", 11, {in("nVchcode", kLong)}, kBool}, method<&S::ForceCloseExpireAr>()},
      {{"GetSysValue", 12, {in("szName", kBStr)}, kBStr}, method<&S::GetSysValue>()},
      {{"SetSysValue", 13, {in("szName", kBStr), in("szValue", kBStr)}, kNone}, method<&S::SetSysValue>()},
      {{"CheckSysCon", 14, {in("nSysCon", kLong)}, kBool}, method<&S::CheckSysCon>()},
      {{"CheckLimit", 15, {in("szOperatorID", kBStr), in("nLimit", kLong)}, kBool}, method<&S::CheckLimit>()},
      {{"GetServerDate", 16, {}, kDate}, method<&S::GetServerDate>()},
      {{"GetDatabaseDate", 17, {}, kDate}, method<&S::GetDatabaseDate>()},
      {{"GetAllButtonType", 19, {in("nVersion", kLong)}, kNone}, method<&S::GetAllButtonType>()},
      {{"GetAllDataType", 20, {in("nVersion", kLong)}, kNone}, method<&S::GetAllDataType>()},
      {{"GetAllStrings", 21, {in("nVersion", kLong)}, kNone}, method<&S::GetAllStrings>()},
      {{"GetStrings", 22, {in("nVersion", kLong), in("nStringNo", kLong)}, kBStr}, method<&S::GetStrings>()},
      {{"GetMessages", 23, {in("nVersion", kLong), in("nMessageNo", kLong)}, kBStr}, method<&S::GetMessages>()},
      {{"GetFullNameByID", 18, {in("szParamName", kBStr), in("szTypeID", kBStr)}, kBStr},
       method<&S::GetFullNameByID>()},
      {{"GetATypeID", 24, {in("nATypeIDNo", kLong)}, kBStr}, method<&S::GetATypeID>()},
      {{"GetVchNumber", 26,
        {in("nWork", kLong), in("nVchType", kLong), in("szDate", kBStr), in("szNumberIn", kBStr),
         out("szNumber", kBStr)},
        kBool},
       method<&S::GetVchNumber>()},
      {{"GetBaseTree", 27,
        {in("Param1", kLong), in("Param2", kLong), in("Param3", kLong), in("Param4", kLong)},
        kNone},
       method<&S::GetBaseTree>()},
      {{"GetVchPrefix", 28, {in("nVchType", kLong)}, kBStr}, method<&S::GetVchPrefix>()},
      {{"GetColNames", 30, {in("AFormName", kBStr)}, kBStr}, method<&S::GetColNames>()},
      {{"GetUserPass", 32,
        {inOut("nRet1", kBStr), inOut("nRet2", kBStr), inOut("nRet3", kBStr), inOut("nRet4", kBStr),
         inOut("nRet5", kBStr)},
        kNone},
       method<&S::GetUserPass>()},
      {{"BackUpDataBase", 33,
        {in("Param1", kBStr), in("Param2", kBStr), inOut("Param3", kLong), out("Param4", kBStr)},
        kNone},
       method<&S::BackUpDataBase>()},
      {{"DeleteBackup", 34, {in("Param1", kVariantType)}, kNone}, method<&S::DeleteBackup>()},
      {{"RestoreDataBase", 35, {in("Param1", kVariantType), out("nRet", kLong), out("sErrorMsg", kBStr)}, kNone},
       method<&S::RestoreDataBase>()},
      {{"UpdateData", 36, {in("Param1", kVariantType), out("Param2", kLong), out("ErrorMsg", kBStr)}, kNone},
       method<&S::UpdateData>()},
      {{"CreateZT", 37,
        {in("szUserName", kVariantType), in("szPassword", kVariantType), in("szFullname", kVariantType),
         in("dbname", kVariantType), in("IsDemo", kVariantType), in("sFilePath", kBStr), out("nRet", kLong),
         out("sErrorMsg", kBStr)},
        kNone},
       method<&S::CreateZT>()},
      {{"DeleteZT", 38,
        {in("Param1", kBStr), in("Param2", kBStr), in("Param3", kLong), out("Param4", kLong),
         in("AccountName", kBStr)},
        kNone},
       method<&S::DeleteZT>()},
      {{"GetBasicFullname", 128,
        {in("Param1", kVariantType), in("Param2", kVariantType), in("Param3", kVariantType),
         in("Param4", kVariantType), in("Param5", kVariantType), out("Param6", kLong)},
        kNone},
       method<&S::GetBasicFullname>()},
      {{"NetConnect", 42, {in("szGUID", kBStr), out("lsReturn", kLong)}, kNone}, method<&S::NetConnect>()},
      {{"DisConnect", 43, {in("szGUID", kBStr), in("szComputerName", kBStr), in("szIPAddress", kBStr)}, kNone},
       method<&S::DisConnect>()},
      {{"Refresh", 44, {}, kNone}, method<&S::Refresh>()},
      {{"GetServerVersion", 46, {out("szReturn", kVariantType)}, kNone}, method<&S::GetServerVersion>()},
      {{"GetZT", 47, {out("Param1", kLong)}, kNone}, method<&S::GetZT>()},
      {{"CheckBackUp", 56, {in("Days", kLong)}, kBool}, method<&S::CheckBackUp>()},
      {{"GetBackupInfo", 40, {inOut("BackupInfo", kVariantType)}, kBool}, method<&S::GetBackupInfo>()},
      {{"TransactionController", 41, {in("TransMode", kLong)}, kNone}, method<&S::TransactionController>()},
      {{"testbinary", 303, {in("NewParam", kVariantType)}, kNone}, method<&S::testbinary>()},
      {{"ProcessBillDetail", 301,
        {in("ProcessMode", kProcessMode), in("SaveType", kSaveType), in("OwnerData", kVariantType),
         out("vOutParams", kVariantType)},
        kLong},
       method<&S::ProcessBillDetail>()},
      {{"GetIPAddress", 304, {}, kBStr}, method<&S::GetIPAddress>()},
      {{"GetUpdateSystemGuage", 305,
        {out("iGuage", kLong), out("iCount", kLong), out("Param2", kLong), out("ErrorMsg", kBStr),
         inRef("iItemIndex", kLong)},
        kNone},
       method<&S::GetUpdateSystemGuage>()},
      {{"DisposeListItem", 306, {inRef("iItemIndex", kLong)}, kNone}, method<&S::DisposeListItem>()},
      {{"ExecProcRet", 307, {inRef("iItemIndex", kLong), out("vOutParams", kVariantType)}, kLong},
       method<&S::ExecProcRet>()},
      {{"ClientSendLive", 308, {in("szGUID", kBStr), in("IsSingle", kBool)}, kNone}, method<&S::ClientSendLive>()},
      {{"KeepConnection", 309, {}, kNone}, method<&S::KeepConnection>()},
      {{"ProcessAutoPhGrdData", 302, {inRef("DataList", kBStr)}, kNone}, method<&S::ProcessAutoPhGrdData>()},
      {{"OpenProc", 311, {in("szProcedureName", kBStr), inOut("vInputParams", kVariantType)}, kLong},
       method<&S::OpenProc>()},
      {{"GetConnectUser", 312, {}, kLong}, method<&S::GetConnectUser>()},
      {{"DownFileName", 320,
        {in("FileName", kBStr), out("AOutData", kBStr), inRef("nRet", kLong), out("aErrormsg", kBStr)},
        kNone},
       method<&S::DownFileName>()},
  };
}

// The two parallel outputs of buildInterface: library.methods[i] declares the call that bound[i]
// dispatches.
struct Interface {
  TypeLibrary library;
  // Indexed in step with library.methods; MethodTable receives both.
  std::vector<BoundMethod<S>> bound;
};

// Runs once, through theInterface(). It fills in the library's identity from the registration
// constants, then moves each entry's two halves out in one pass so their indices stay equal, and
// attaches the enums last.
Interface buildInterface() {
  Interface result;
  TypeLibrary& lib = result.library;
  lib.library = kLibraryName;
  // The version is fixed here; the other identifiers come from settings/registration.h.
  lib.version = "1.0";
  lib.libid = kLibId;
  lib.clsid = kClsId;
  lib.iid = kIid;
  lib.progid = kProgId;
  lib.coclassHelp = kCoclassHelp;
  lib.interfaceHelp = kInterfaceHelp;
  // The temporary that entries() returns stays alive until the loop ends. Moving out of its
  // elements does no harm, because nothing reads them afterwards.
  for (Entry& e : entries()) {
    lib.methods.push_back(std::move(e.decl));
    result.bound.push_back(std::move(e.bound));
  }
  // Set after the methods. kProcessMode and kSaveType refer to enums by name, and these are the
  // enum declarations the library carries.
  lib.enums = interfaceEnums();
  return result;
}

// A function-local static: C++ initializes it once, even when first calls arrive concurrently, and
// if buildInterface throws, the next call tries again. Both public accessors read this one
// instance, so the library and the bound methods they hand out always come from the same build.
const Interface& theInterface() {
  static const Interface instance = buildInterface();
  return instance;
}

}  // namespace

// Returns a reference into the static instance, valid until program exit. The first call to either
// this or methodTable() builds the interface.
const TypeLibrary& TQuillFzServer::typeLibrary() { return theInterface().library; }

// Built on its first call, after theInterface(). Its two arguments are members of a static object
// and so outlive the table, and every later call returns the same table.
const MethodTable<TQuillFzServer>& TQuillFzServer::methodTable() {
  static const MethodTable<TQuillFzServer> table(theInterface().library, theInterface().bound);
  return table;
}

}  // namespace quill
