// The declared interface against the published one: every method in vtable
// order with DISPID, parameters and retval, the enumerations and the GUIDs,
// read back through `$typelib` with an independent MessagePack decoder.

#include <gtest/gtest.h>

#include <map>
#include <msgpack.hpp>

#include "server/rdm.h"
#include "tests/server/invoke.h"

namespace quill {
namespace {

using Map = std::map<std::string, msgpack::object>;

// Builds a fresh server on its own context, invokes "$typelib" with no arguments and decodes the
// raw MessagePack return value. The decoded objects point into memory owned by the handle, so the
// caller passes in a holder that must outlive the returned map. EXPECT_TRUE is used rather than
// ASSERT_TRUE because gtest's fatal asserts only work in void functions, so a failed call still
// goes on to unpack.
Map typelib(msgpack::object_handle& holder) {
  ServerContext context;
  TQuillFzServer server(context);
  rpc::Response resp = testing::invoke(server, "$typelib");
  EXPECT_TRUE(resp.ok);
  holder = msgpack::unpack(resp.rawRetval.data(), resp.rawRetval.size());
  // as<Map> throws msgpack::type_error if the top level is not a map keyed by strings, and that
  // fails the calling test.
  return holder.get().as<Map>();
}

// "Name dispid (dir name type, ...) -> retval"
std::string describe(const Map& m) {
  // Builds the same spelling as kExpected: the name, the dispid and " (". For ExecuteSQL, with
  // dispid 4, one parameter {dir "in", name "szSQL", type "BSTR"} and retval "long", the result is
  // "ExecuteSQL 4 (in szSQL BSTR) -> long".
  std::string s = m.at("name").as<std::string>() + " " + std::to_string(m.at("dispid").as<int64_t>()) + " (";
  // Each parameter must be a map of strings. A missing "dir", "name" or "type" throws
  // std::out_of_range from at(), and that fails the test.
  auto params = m.at("params").as<std::vector<std::map<std::string, std::string>>>();
  for (size_t i = 0; i < params.size(); ++i) {
    // The separator goes only before the second and later parameters, so an empty list gives "()".
    if (i) s += ", ";
    s += params[i].at("dir") + " " + params[i].at("name") + " " + params[i].at("type");
  }
  s += ")";
  // A nil retval adds no arrow, so a method with no parameters and no result reads like
  // "TestParams 10 ()".
  if (!m.at("retval").is_nil()) s += " -> " + m.at("retval").as<std::string>();
  return s;
}

// Listed in vtable order, not DISPID order. GetFullNameByID 18 follows GetMessages 23, and
// GetBasicFullname 128 sits between 38 and 42. The test pairs entry i with the method whose
// vtindex is i, so moving a line here is a change to the interface. Directions are in, out, inout
// and in_ref.
const char* const kExpected[] = {
    "AS_ApplyUpdates 20000000 (in ProviderName BSTR, in Delta VARIANT, in MaxErrors long, out ErrorCount long, inout OwnerData VARIANT) -> VARIANT",
    "AS_GetRecords 20000001 (in ProviderName BSTR, in Count long, out RecsOut long, in Options long, in CommandText BSTR, inout Params VARIANT, inout OwnerData VARIANT) -> VARIANT",
    "AS_DataRequest 20000002 (in ProviderName BSTR, in Data VARIANT) -> VARIANT",
    "AS_GetProviderNames 20000003 () -> VARIANT",
    "AS_GetParams 20000004 (in ProviderName BSTR, inout OwnerData VARIANT) -> VARIANT",
    "AS_RowRequest 20000005 (in ProviderName BSTR, in Row VARIANT, in RequestType long, inout OwnerData VARIANT) -> VARIANT",
    "AS_Execute 20000006 (in ProviderName BSTR, in CommandText BSTR, inout Params VARIANT, inout OwnerData VARIANT)",
    "ConnectDB 1 (in szComputerName BSTR, in szIPAddress BSTR) -> VARIANT_BOOL",
    "ExecuteProc 2 (in szProcedureName BSTR, in vInputParams VARIANT, inout vOutParams VARIANT) -> long",
    "OpenProcNew 3 (in szProcedureName BSTR, inout vInputParams VARIANT, out SqlTime long) -> long",
    "ExecuteSQL 4 (in szSQL BSTR) -> long",
    "OpenSQL 5 (in szSQL BSTR) -> long",
    "ChangeDB 6 (in szDBName BSTR) -> VARIANT_BOOL",
    "CreateAccount 7 (in szAccountName BSTR, in szLogin BSTR, in szPassword BSTR) -> VARIANT_BOOL",
    "DeleteAccount 8 (in szAccountName BSTR, in szLogin BSTR, in szPassword BSTR) -> VARIANT_BOOL",
    "Login 9 (in szLogin BSTR, in szPassword BSTR) -> VARIANT_BOOL",
    "TestParams 10 ()",
    "ForceCloseExpireAr 11 (in nVchcode long) -> VARIANT_BOOL",
    "GetSysValue 12 (in szName BSTR) -> BSTR",
    "SetSysValue 13 (in szName BSTR, in szValue BSTR)",
    "CheckSysCon 14 (in nSysCon long) -> VARIANT_BOOL",
    "CheckLimit 15 (in szOperatorID BSTR, in nLimit long) -> VARIANT_BOOL",
    "GetServerDate 16 () -> DATE",
    "GetDatabaseDate 17 () -> DATE",
    "GetAllButtonType 19 (in nVersion long)",
    "GetAllDataType 20 (in nVersion long)",
    "GetAllStrings 21 (in nVersion long)",
    "GetStrings 22 (in nVersion long, in nStringNo long) -> BSTR",
    "GetMessages 23 (in nVersion long, in nMessageNo long) -> BSTR",
    "GetFullNameByID 18 (in szParamName BSTR, in szTypeID BSTR) -> BSTR",
    "GetATypeID 24 (in nATypeIDNo long) -> BSTR",
    "GetVchNumber 26 (in nWork long, in nVchType long, in szDate BSTR, in szNumberIn BSTR, out szNumber BSTR) -> VARIANT_BOOL",
    "GetBaseTree 27 (in Param1 long, in Param2 long, in Param3 long, in Param4 long)",
    "GetVchPrefix 28 (in nVchType long) -> BSTR",
    "GetColNames 30 (in AFormName BSTR) -> BSTR",
    "GetUserPass 32 (inout nRet1 BSTR, inout nRet2 BSTR, inout nRet3 BSTR, inout nRet4 BSTR, inout nRet5 BSTR)",
    "BackUpDataBase 33 (in Param1 BSTR, in Param2 BSTR, inout Param3 long, out Param4 BSTR)",
    "DeleteBackup 34 (in Param1 VARIANT)",
    "RestoreDataBase 35 (in Param1 VARIANT, out nRet long, out sErrorMsg BSTR)",
    "UpdateData 36 (in Param1 VARIANT, out Param2 long, out ErrorMsg BSTR)",
    "CreateZT 37 (in szUserName VARIANT, in szPassword VARIANT, in szFullname VARIANT, in dbname VARIANT, in IsDemo VARIANT, in sFilePath BSTR, out nRet long, out sErrorMsg BSTR)",
    "DeleteZT 38 (in Param1 BSTR, in Param2 BSTR, in Param3 long, out Param4 long, in AccountName BSTR)",
    "GetBasicFullname 128 (in Param1 VARIANT, in Param2 VARIANT, in Param3 VARIANT, in Param4 VARIANT, in Param5 VARIANT, out Param6 long)",
    "NetConnect 42 (in szGUID BSTR, out lsReturn long)",
    "DisConnect 43 (in szGUID BSTR, in szComputerName BSTR, in szIPAddress BSTR)",
    "Refresh 44 ()",
    "GetServerVersion 46 (out szReturn VARIANT)",
    "GetZT 47 (out Param1 long)",
    "CheckBackUp 56 (in Days long) -> VARIANT_BOOL",
    "GetBackupInfo 40 (inout BackupInfo VARIANT) -> VARIANT_BOOL",
    "TransactionController 41 (in TransMode long)",
    "testbinary 303 (in NewParam VARIANT)",
    "ProcessBillDetail 301 (in ProcessMode enProcessMode, in SaveType enSaveType, in OwnerData VARIANT, out vOutParams VARIANT) -> long",
    "GetIPAddress 304 () -> BSTR",
    "GetUpdateSystemGuage 305 (out iGuage long, out iCount long, out Param2 long, out ErrorMsg BSTR, in_ref iItemIndex long)",
    "DisposeListItem 306 (in_ref iItemIndex long)",
    "ExecProcRet 307 (in_ref iItemIndex long, out vOutParams VARIANT) -> long",
    "ClientSendLive 308 (in szGUID BSTR, in IsSingle VARIANT_BOOL)",
    "KeepConnection 309 ()",
    "ProcessAutoPhGrdData 302 (in_ref DataList BSTR)",
    "OpenProc 311 (in szProcedureName BSTR, inout vInputParams VARIANT) -> long",
    "GetConnectUser 312 () -> long",
    "DownFileName 320 (in FileName BSTR, out AOutData BSTR, in_ref nRet long, out aErrormsg BSTR)",
};

// Checks every method's declaration string and that its vtindex equals its position in the
// published list.
TEST(InterfaceTest, MethodsInVtableOrderWithTheirDeclarations) {
  msgpack::object_handle holder;
  Map lib = typelib(holder);
  auto methods = lib.at("methods").as<std::vector<Map>>();
  // This is a fatal assert because the loop indexes kExpected by the method count and would read
  // past its end if the counts differ.
  ASSERT_EQ(methods.size(), std::size(kExpected));
  for (size_t i = 0; i < methods.size(); ++i) {
    EXPECT_EQ(describe(methods[i]), kExpected[i]);
    EXPECT_EQ(methods[i].at("vtindex").as<size_t>(), i);
  }
}

// Compares each identity string the type library publishes. Streaming the key names which entry
// differed, and at() throws if a key is absent.
TEST(InterfaceTest, LibraryIdentity) {
  msgpack::object_handle holder;
  Map lib = typelib(holder);
  std::map<std::string, std::string> expected = {
      {"library", "Quillfzs"},
      {"version", "1.0"},
      {"libid", "{8AAAAB6C-FABF-4E77-A946-BEFFE986E1DE}"},
      {"clsid", "{E85E60C5-2CA1-4B7E-99EA-9FB5A542ADF2}"},
      {"iid", "{7C6C4F3E-6ED9-48CF-9039-3CBDEE30FFD4}"},
      {"progid", "Quillfzs.QuillFzServer"},
      {"coclass_help", "CoQuillServer Object"},
      {"interface_help", "Dispatch interface for CoQuillServer Object"},
  };
  for (const auto& [key, value] : expected) EXPECT_EQ(lib.at(key).as<std::string>(), value) << key;
}

// Enumerations come back as a map from enum name to an ordered list of (member, value) pairs.
// std::map sorts the enum names, but each member list keeps its published order.
TEST(InterfaceTest, Enumerations) {
  msgpack::object_handle holder;
  Map lib = typelib(holder);
  auto enums = lib.at("enums").as<std::map<std::string, std::vector<std::pair<std::string, int32_t>>>>();
  // Exactly five enumerations: the four checked by size below plus enLoadType.
  ASSERT_EQ(enums.size(), 5u);
  // A linear search by member name. A missing member records a non-fatal failure and returns -1,
  // which no expected value below equals, so the comparison fails too.
  auto valueOf = [&](const std::string& e, const std::string& member) {
    for (const auto& [name, value] : enums.at(e))
      if (name == member) return value;
    ADD_FAILURE() << e << "." << member << " missing";
    return -1;
  };
  // Together with the 0, 1, 2, ... rule checked at the end, each of these single-value checks pins
  // the last member. For example, pmKeepAccount = 7 in an 8-member enum must be at index 7.
  EXPECT_EQ(enums.at("enProcessMode").size(), 8u);
  EXPECT_EQ(valueOf("enProcessMode", "pmKeepAccount"), 7);
  EXPECT_EQ(enums.at("enSaveType").size(), 4u);
  EXPECT_EQ(valueOf("enSaveType", "stDPCheck"), 3);
  EXPECT_EQ(enums.at("enSubjectType").size(), 19u);
  EXPECT_EQ(valueOf("enSubjectType", "stBankrollExt"), 18);
  EXPECT_EQ(enums.at("enSelectBaseType").size(), 67u);
  for (auto [member, value] : {std::pair{"sbtAType", 0}, std::pair{"sbtKType", 10}, std::pair{"sbtColor", 22},
                               std::pair{"sbtShop", 31}, std::pair{"sbtCardType", 51}, std::pair{"sbtOrderType", 66}})
    EXPECT_EQ(valueOf("enSelectBaseType", member), value) << member;
  // enLoadType is published with no members, so the numbering loop below checks nothing for it.
  EXPECT_TRUE(enums.at("enLoadType").empty());
  // Values run 0, 1, 2, ... in the listed order.
  for (const auto& [name, members] : enums)
    for (size_t i = 0; i < members.size(); ++i) EXPECT_EQ(members[i].second, static_cast<int32_t>(i)) << name;
}

}  // namespace
}  // namespace quill
