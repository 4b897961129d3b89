// Procedures and SQL for clients: ExecuteProc (the year-end procedure goes
// to the background queue), OpenProcNew and OpenProc, ExecuteSQL, OpenSQL;
// DownFileName; TransactionController.
//
// What runs is logged with the ClientTag before it runs. SQL texts pass
// through the narrow code page first, as the database always received
// them; procedure names and values go unchanged.

#include "core/encoding.h"
#include "exec/file_download.h"
#include "exec/client_procedures.h"
#include "settings/config.h"
#include "server/rdm.h"

namespace quill {

int32_t TQuillFzServer::ExecuteProc(const std::string& szProcedureName, const Variant& vInputParams,
                                    Variant& vOutParams) {
  if (szProcedureName == exec::kYearCloseProcedure)
    return queueProcedureCall(*this, szProcedureName, vInputParams, vOutParams);
  exec::ProcOutcome outcome = exec::executeProcedure(components_.sp_Execute, szProcedureName, vInputParams,
                                                     [this](const std::string& text) { logCall(text); });
  vOutParams = std::move(outcome.outParams);
  return outcome.result;
}

int32_t TQuillFzServer::OpenProcNew(const std::string& szProcedureName, Variant& vInputParams, int32_t& SqlTime) {
  exec::OpenOutcome outcome =
      exec::openProcedure(components_.sp_Open, szProcedureName, vInputParams,
                          [this](const std::string& text) { logCall(text); });
  vInputParams = std::move(outcome.packet);
  SqlTime = outcome.sqlTime;
  return outcome.result;
}

int32_t TQuillFzServer::OpenProc(const std::string& szProcedureName, Variant& vInputParams) {
  int32_t ignoredTime = 0;
  return OpenProcNew(szProcedureName, vInputParams, ignoredTime);
}

int32_t TQuillFzServer::ExecuteSQL(const std::string& szSQL) {
  std::string sql = throughNarrow(szSQL);
  logCall(sql);
  db::Query& q = components_.qry_Execute;
  q.close();
  q.sql().clear();
  q.parameters().clear();
  q.sql().push_back(sql);
  int64_t rows = q.execSQL();
  q.close();
  return static_cast<int32_t>(rows);
}

int32_t TQuillFzServer::OpenSQL(const std::string& szSQL) {
  std::string sql = throughNarrow(szSQL);
  logCall(sql);
  db::Query& q = components_.qry_Open;
  q.close();
  q.sql().clear();
  q.parameters().clear();
  q.sql().push_back(sql);
  return 0;
}

void TQuillFzServer::DownFileName(const std::string& FileName, std::string& AOutData, int32_t,
                                  std::string& aErrormsg) {
  exec::DownloadResult r = exec::downFileName(programFolder(), FileName);
  AOutData = std::move(r.outData);
  aErrormsg = std::move(r.errorMsg);
}

void TQuillFzServer::TransactionController(int32_t TransMode) {
  db::Connection& cnn = components_.cnnAdo;
  switch (TransMode) {
    case 0: cnn.beginTrans(); break;
    case 1: cnn.commitTrans(); break;
    case 2: cnn.rollbackTrans(); break;
    default: break;
  }
}

}  // namespace quill
