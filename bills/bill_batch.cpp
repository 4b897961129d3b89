/*
 * Picks the bill kind from the header's VchType and writes the batch: three declarations, the
 * kind's statements, then the line that returns @vchcode.
 */
#include "bills/bill_batch.h"

#include "bills/batch_text.h"
#include "bills/bill_writer.h"

namespace quill::bills {

BillKind billKindOf(int32_t vchType) {
  if (vchType == 70) return BillKind::StockCheck;
  switch (vchType) {
    case 7:
    case 8:
    case 211:
    case 214:
    case 221:
    case 223:
      return BillKind::Order;
    default:
      return BillKind::Ordinary;
  }
}

std::string buildBillBatch(BillTables& tables, int32_t processMode, int32_t saveType) {
  BatchText out;
  BillWriter writer(tables, out, processMode, saveType);
  // A row with its records takes about 2 KB of text.
  out.reserve(4096 + tables.rows().rowCount() * 2048);
  out.line("declare @vchcode int ");
  out.line("declare @nRet int ");
  out.line("declare @tmpDlyOrder int ");
  switch (billKindOf(writer.vchType())) {
    case BillKind::StockCheck:
      writeStockCheckBill(writer);
      break;
    case BillKind::Order:
      writeOrderBill(writer);
      break;
    case BillKind::Ordinary:
      writeOrdinaryBill(writer);
      break;
  }
  out.line(" select @vchcode as VchCode ");
  return out.take();
}

}  // namespace quill::bills
