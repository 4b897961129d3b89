// The background execution queue: ExecuteProc's year-end procedure runs on
// a worker (TExecSQLThread) with a private server object while the client
// polls ExecProcRet; DisposeListItem frees the entry; GetUpdateSystemGuage
// reads an upgrade run's progress.

#include "core/error.h"
#include "exec/client_procedures.h"
#include "log/log_manager.h"
#include "server/rdm.h"

namespace quill {
namespace {

// TExecSQLThread in its queued-call mode: the procedure of entry `index`
// on a private object connected straight to the entry's database. A
// failure leaves the entry pending; the log tells the operator why.
void runQueuedCall(ServerContext& context, int32_t index) {
  QueuedCall call = context.queuedCalls().entry(index);
  try {
    TQuillFzServer object(context);
    connectInternal(object, call.database);
    exec::ProcOutcome outcome =
        exec::executeProcedure(object.components().sp_Execute, call.procedureName, call.input, nullptr);
    context.queuedCalls().storeOutcome(index, std::move(outcome.outParams), outcome.result);
  } catch (const std::exception& e) {
    std::string text = "exec ";
    text.append(call.procedureName).append(" failed in the background: ").append(e.what());
    writeServerLog(call.clientTag, text);
  }
  context.queuedCalls().workerEnded(index);
}

}  // namespace

int32_t queueProcedureCall(TQuillFzServer& caller, const std::string& procedureName, const Variant& input,
                           const Variant& output) {
  ServerContext& context = caller.context();
  std::string database = caller.components().cnnAdo.property("Initial Catalog");
  int32_t index = context.queuedCalls().queue(procedureName, input, output, database, caller.logTag());
  context.workers().start([&context, index] { runQueuedCall(context, index); });
  return index;
}

int32_t TQuillFzServer::ExecProcRet(int32_t iItemIndex, Variant& vOutParams) {
  vOutParams = Variant();
  int32_t result = 0;
  Variant output;
  if (!context_.queuedCalls().outcome(iItemIndex, output, result)) return exec::RET_NOITEM;
  vOutParams = std::move(output);
  return result;
}

void TQuillFzServer::DisposeListItem(int32_t iItemIndex) { context_.queuedCalls().dispose(iItemIndex); }

void TQuillFzServer::GetUpdateSystemGuage(int32_t& iGuage, int32_t& iCount, int32_t& Param2, std::string& ErrorMsg,
                                          int32_t iItemIndex) {
  ErrorMsg.clear();
  std::shared_ptr<ProgressList> list = context_.progressList();
  if (!list) throw QuillError("List index out of bounds (" + std::to_string(iItemIndex) + ")");
  ProgressList::Snapshot s = list->read(iItemIndex);
  iGuage = s.position;
  iCount = s.total;
  Param2 = s.status;
  ErrorMsg = std::move(s.message);
}

}  // namespace quill
