#pragma once
// The bill batch: the one T-SQL text that saves a whole bill, built from the
// four tables of a bill request (bills/bill_tables.h). The header's VchType
// chooses the kind: 70 a stock-check bill, 7, 8, 211, 214, 221 and 223 an
// order bill, every other value an ordinary bill. The batch is
//   the declarations of @vchcode, @nRet and @tmpDlyOrder,
//   the kind's opening lines and its header procedure call,
//   the header check,
//   the kind's row statements (each row with its unique codes and
//   colour/size records, where the kind has them),
//   the kind's closing statements,
//   " select @vchcode as VchCode ",
// each line ended by CR LF, in UTF-8. Values are placed as bills/batch_text.h
// describes; text values have their single quotes doubled.
//
// Every field is read while the text is built, so a table or field that the
// bill's path needs and the request lacks fails the build (QuillError with
// the data layer's message) before anything reaches the database.
//
// A pure function of its input; any thread.

#include <cstdint>
#include <string>

#include "bills/bill_tables.h"

namespace quill::bills {

// enProcessMode: only pmSave (the insert path) differs from every other
// mode (the update path).
inline constexpr int32_t kPmSave = 0;
// enSaveType: only stSettled (saved as posted) differs from the others.
inline constexpr int32_t kStSettled = 1;

enum class BillKind { StockCheck, Order, Ordinary };

BillKind billKindOf(int32_t vchType);

std::string buildBillBatch(BillTables& tables, int32_t processMode, int32_t saveType);

// What a bill batch's errors say (RAISERROR severity 16, state 1).
inline constexpr const char* kHeaderFailedText = "更新单据表头信息失败！单据无法保存！";
inline constexpr const char* kDeleteFailedText = "删除原单据明细失败！单据无法保存！";
inline constexpr const char* kRowFailedText = "插入单据明细失败！单据无法保存！";

}  // namespace quill::bills
