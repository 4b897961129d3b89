/*
 * Gives a server object's database components their fixed settings. The constructor configures
 * cnnAdo for SQLOLEDB with zero time-outs and no login prompt, makes the data sets fetch in blocks
 * of 1000 rows, and declares sp_Test's parameters by hand. It also points the VIP, card-type and
 * btype data sets at their tables, with persistent fields for the VIP cards. removeCommandTimeouts
 * is a separate step that the server object's constructor runs afterwards.
 */
#include "server/rdm_components.h"

namespace quill {
namespace {

constexpr int kCacheSize = 1000;
constexpr int kVipBcdPrecision = 24;

// For BCD fields sizeOrScale is the scale (also stored as size) with precision 24; for other types
// it is the size. So vipField("LastTotal", ftBCD, 10) gives precision 24, scale 10, size 10, and a
// size of 0 means none was given.
db::FieldDef vipField(const char* name, db::FieldType type, int sizeOrScale = 0) {
  db::FieldDef f;
  f.name = name;
  f.type = type;
  if (type == db::FieldType::ftBCD) {
    f.precision = kVipBcdPrecision;
    f.scale = sizeOrScale;
    f.size = sizeOrScale;
  } else {
    f.size = sizeOrScale;
  }
  return f;
}

// With decimalsAsFloats set, BCD is off and decimal columns arrive as floating-point values; when
// it is clear, they keep BCD.
void fetchInBlocks(db::CommandDataSet& set, bool decimalsAsFloats) {
  set.setCacheSize(kCacheSize);
  set.setEnableBCD(!decimalsAsFloats);
}

}  // namespace

const std::vector<db::FieldDef>& vipCardFields() {
  using T = db::FieldType;
  // The list is built once, on first use, by a function-local static, and the returned reference
  // stays valid for the whole process.
  static const std::vector<db::FieldDef> fields = [] {
    db::FieldDef cardId = vipField("CardID", T::ftAutoInc);
    cardId.readOnly = true;
    // CardID is an auto-increment key, so it is read-only and is still used to find the row in
    // updates.
    cardId.providerFlags = db::pfInUpdate | db::pfInWhere | db::pfInKey;
    return std::vector<db::FieldDef>{
        cardId,
        vipField("CardNo", T::ftString, 18),
        vipField("HandOutDate", T::ftString, 10),
        vipField("ValidDate", T::ftString, 10),
        vipField("HandOutDept", T::ftString, 25),
        vipField("CardTypeID", T::ftInteger),
        vipField("CardState", T::ftSmallint),
        vipField("HolderName", T::ftString, 66),
        vipField("HolderID", T::ftString, 18),
        vipField("HolderTel", T::ftString, 66),
        vipField("HolderAdd", T::ftString, 66),
        vipField("HolderPhoto", T::ftBlob),
        vipField("Birthday", T::ftString, 10),
        vipField("Holderwork", T::ftString, 50),
        vipField("Comment", T::ftString, 255),
        vipField("LastDate", T::ftString, 10),
        vipField("LastTotal", T::ftBCD, 10),
        vipField("LastRate", T::ftInteger),
        vipField("LastDiscountTotal", T::ftBCD, 10),
        vipField("NowTotal", T::ftBCD, 10),
        vipField("NowRate", T::ftInteger),
        vipField("NowDiscountTotal", T::ftBCD, 10),
        vipField("BtypeID", T::ftString, 25),
        vipField("UsedCount", T::ftInteger),
        vipField("PeriodTotal", T::ftBCD, 10),
        vipField("usevipprice", T::ftInteger),
        vipField("password", T::ftString, 20),
        vipField("ConsumeAbility", T::ftBCD, 10),
        vipField("SaveMoney", T::ftBCD, 10),
        vipField("AllConsume", T::ftBCD, 10),
        vipField("AllIntegral", T::ftInteger),
        vipField("DoIntegral", T::ftInteger),
        vipField("UndoIntegral", T::ftInteger),
        vipField("favourable", T::ftBCD, 10),
        vipField("BackTotal", T::ftBCD, 10),
        vipField("UndoTotal", T::ftBCD, 10),
        vipField("LJXFJFJE", T::ftBCD, 2),
    };
  }();
  return fields;
}

RdmComponents::RdmComponents() {
  cnnAdo.setProperty("Provider", "SQLOLEDB.1");
  cnnAdo.setCommandTimeout(0);
  cnnAdo.setConnectionTimeout(0);
  cnnAdo.setLoginPrompt(false);

  // The five stored procedures all read decimals as floats.
  for (db::StoredProc* sp : {&sp_Execute, &sp_Open, &ADOStoredProc, &sp_Test, &sp_BaseSelect})
    fetchInBlocks(*sp, true);
  sp_Test.setProcedureName("p_test;1");
  // sp_Test's parameters are declared here rather than fetched from the server, with the return
  // value first.
  sp_Test.parameters().add(db::Parameter("@RETURN_VALUE", db::FieldType::ftInteger,
                                         db::ParamDirection::pdReturnValue, 0, 10));
  sp_Test.parameters().add(db::Parameter("@total", db::FieldType::ftBCD, db::ParamDirection::pdInputOutput, 0,
                                         18, 4));

  for (db::Query* q : {&qry_Execute, &qry_Open, &qry_BaseSelect, &qry_Temp, &QtyExecute}) fetchInBlocks(*q, true);
  qry_BaseSelect.setCursorType(db::CursorType::ctOpenForwardOnly);
  // The scheduler and note queries, ADOQuery2 and qResource keep decimals as BCD.
  for (db::Query* q : {&qScheduler, &qPersonalNote, &qCustomerNote, &ADOQuery2, &qResource})
    fetchInBlocks(*q, false);

  AdoVipCards.sql().push_back("select * from VIPCards");
  // The VIP card set has a static cursor with batch-optimistic locking, so edits are held on the
  // client until they are sent as a batch.
  AdoVipCards.setCursorType(db::CursorType::ctStatic);
  AdoVipCards.setLockType(db::LockType::ltBatchOptimistic);
  AdoVipCards.setPersistentFields(vipCardFields());
  AdoVipCardTypes.sql().push_back("select * from VipCardTypes");
  AdoBtype.sql().push_back("select * from btype");

  cmd_DDL.setCommandTimeout(0);
}

// Covers eleven of the data sets; ADOStoredProc, sp_Test, qry_Temp, QtyExecute and the VIP,
// card-type and btype sets keep their own time-outs.
void RdmComponents::removeCommandTimeouts() {
  for (db::CommandDataSet* set :
       std::initializer_list<db::CommandDataSet*>{&sp_Execute, &sp_Open, &qry_Execute, &qry_Open, &qry_BaseSelect,
                                                  &sp_BaseSelect, &qScheduler, &qPersonalNote, &qCustomerNote,
                                                  &ADOQuery2, &qResource})
    set->setCommandTimeout(0);
}

}  // namespace quill
