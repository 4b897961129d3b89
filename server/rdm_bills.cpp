// Bills: ProcessBillDetail saves a whole bill as one server-built batch;
// ProcessAutoPhGrdData runs a batch the client built. Both run in one
// transaction on cnnAdo through qry_Open. Neither batch is logged.

#include "bills/batch_runner.h"
#include "bills/bill_batch.h"
#include "bills/bill_tables.h"
#include "core/metrics.h"
#include "server/rdm.h"

namespace quill {
namespace {

// ProcessBillDetail's answer when cnnAdo is not open.
constexpr int32_t kNotConnected = -1001;

}  // namespace

int32_t TQuillFzServer::ProcessBillDetail(int32_t ProcessMode, int32_t SaveType, const Variant& OwnerData,
                                          Variant& vOutParams) {
  vOutParams = Variant();
  // The batch is complete before anything runs: a table or field the bill
  // lacks fails here, with the database untouched.
  bills::BillTables tables(OwnerData);
  std::string batch = bills::buildBillBatch(tables, ProcessMode, SaveType);
  if (!connectionOpen()) return kNotConnected;
  int32_t code = bills::runBillBatch(components_.cnnAdo, components_.qry_Open, batch);
  if (code > 0) metrics::Registry::processWide().billsSaved.add();  // committed
  return code;
}

void TQuillFzServer::ProcessAutoPhGrdData(const std::string& DataList) {
  if (!connectionOpen()) return;
  bills::runClientBatch(components_.cnnAdo, components_.qry_Open, DataList);
}

}  // namespace quill
