/*
 * Declares the enumerations with values taken from position alone. Each list is numbered from 0 in
 * the order written, so inserting, removing or reordering a name shifts the value of every name
 * after it.
 */
#include "server/enums.h"

namespace quill {
namespace {

// Members numbered 0, 1, 2, ... in the order given.
rpc::EnumDecl numbered(const char* name, std::initializer_list<const char*> members) {
  rpc::EnumDecl e{name, {}};
  int32_t value = 0;
  // Example: enSaveType gives stDraft 0, stSettled 1, stAuditing 2, stDPCheck 3.
  for (const char* m : members) e.members.emplace_back(m, value++);
  // An empty list yields a declaration with no members, as enLoadType gets.
  return e;
}

}  // namespace

// Names are passed exactly as written. enProcessMode runs from 0 to 7, enSubjectType from 0 to 18
// and enSelectBaseType from 0 to 66 (sbtOrderType).
std::vector<rpc::EnumDecl> interfaceEnums() {
  return {
      numbered("enProcessMode", {"pmSave", "pmSaveAs", "pmDraft", "pmUpdate", "pmDelete", "pmRed",
                                 "pmAuditing", "pmKeepAccount"}),
      numbered("enSaveType", {"stDraft", "stSettled", "stAuditing", "stDPCheck"}),
      numbered("enSubjectType",
               {"stAll", "stCash", "stBank", "stBankroll", "stExpenses", "stOperatinExpenses",
                "stOverheadExpenses", "stFinancialExpenses", "stAsset", "stLiability", "stIncome",
                "stOutlay", "stPorfitLoss", "stOwnerEquity", "stCost", "stOtherIncome", "stEquipment",
                "stCashBankLend", "stBankrollExt"}),
      numbered("enSelectBaseType",
               {"sbtAType", "sbtPType", "sbtBType", "sbtCBType", "sbtSBType", "sbtOBType",
                "sbtOARBType", "sbtOAPBType", "sbtFBType", "sbtArea", "sbtKType", "sbtEType",
                "sbtZType", "sbtDType", "sbtJType", "sbtMType", "sbtVchtype", "sbtOType",
                "sbtGPType", "sbtDWType", "sbtCBObject", "sbtATypeCW", "sbtColor", "sbtSize",
                "sbtSizeGroup", "sbtBTypeAndAgent", "sbtJoin", "sbtAgent", "sbtSShop",
                "sbtBTypeAndShop", "sbtSelf", "sbtShop", "sbtNoOnWay", "sbtSeason", "sbtPinPai",
                "sbtAssThree", "sbtAssFour", "sbtEType1", "sbtColorGroup", "sbtPMtype",
                "sbtStockAndSelf", "sbtJoinCust", "sbtjoinselfAndShop", "sbtStypeJoinAndAgent",
                "sbtYsFztype", "sbtStock", "sbtStockAndJoin", "sbtNOShop", "sbtStypeAndShop",
                "sbtKtypeAndJoin", "sbtSelfAndShop", "sbtCardType", "sbtStockReceive", "sbtSPType",
                "sbtPtypeGroup", "sbtShopReceive", "sbtCtypeGroup", "sbtZone", "sbtPdKtype",
                "sbtSite", "sbtAssFive", "sbtAssSix", "sbtAssSeven", "sbtAssEight", "sbtsaleTrait",
                "sbtVchtypeOrder", "sbtOrderType"}),
      numbered("enLoadType", {}),
  };
}

}  // namespace quill
