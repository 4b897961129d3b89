// IAppServer: the seven provider operations over the object's providers,
// and the providers themselves. Every operation holds the module's lock;
// a request whose owner data carries the marker runs a stored procedure
// (exec/marker_requests.h) instead of the standard behaviour.

#include "exec/marker_requests.h"
#include "provider/provider_list.h"
#include "server/rdm.h"

namespace quill {
namespace {

using provider::DataSetProvider;
using provider::ProviderOptions;
using provider::UpdateMode;

// kPlain leaves every option at its default; the other three set the first flag, kResolveToDataSet
// also sets the second, and kKeyOnly alone uses upWhereKeyOnly.
constexpr ProviderOptions kPlain{};
constexpr ProviderOptions kCommandText{true, false, UpdateMode::upWhereAll};
constexpr ProviderOptions kResolveToDataSet{true, true, UpdateMode::upWhereAll};
constexpr ProviderOptions kKeyOnly{true, false, UpdateMode::upWhereKeyOnly};

// The list takes ownership of the provider, which takes ownership of the wrapped data set.
void add(provider::ProviderList& list, const char* name, std::unique_ptr<provider::ProviderDataSet> dataSet,
         ProviderOptions options) {
  list.add(std::make_unique<DataSetProvider>(name, std::move(dataSet), options));
}

}  // namespace

// Seventeen providers, one for each component except cnnAdo, cmd_DDL, qry_Temp and QtyExecute,
// which get none.
std::unique_ptr<provider::ProviderList> makeProviders(RdmComponents& c) {
  using provider::memoryDataSet;
  using provider::queryDataSet;
  using provider::storedProcDataSet;
  auto list = std::make_unique<provider::ProviderList>();
  add(*list, "pv_sp_Execute", storedProcDataSet(c.sp_Execute), kCommandText);
  add(*list, "pv_sp_Open", storedProcDataSet(c.sp_Open), kCommandText);
  add(*list, "pv_qry_Execute", queryDataSet(c.qry_Execute), kCommandText);
  add(*list, "pv_qry_Open", queryDataSet(c.qry_Open), kCommandText);
  // ADOStoredProc behind "DataSetProvider" is also the procedure MarkerRequests runs marker
  // requests on, so both paths share its state.
  add(*list, "DataSetProvider", storedProcDataSet(c.ADOStoredProc), kPlain);
  add(*list, "pv_Test", storedProcDataSet(c.sp_Test), kPlain);
  add(*list, "pv_qry_BaseSelect", queryDataSet(c.qry_BaseSelect), kCommandText);
  add(*list, "pv_sp_BaseSelect", storedProcDataSet(c.sp_BaseSelect), kCommandText);
  add(*list, "pv_dst_Custom", memoryDataSet(c.dst_Custom), kPlain);
  add(*list, "dspScheduler", queryDataSet(c.qScheduler), kResolveToDataSet);
  add(*list, "dspPersonalNote", queryDataSet(c.qPersonalNote), kResolveToDataSet);
  add(*list, "dspCustomerNote", queryDataSet(c.qCustomerNote), kResolveToDataSet);
  add(*list, "dspQuery", queryDataSet(c.ADOQuery2), kResolveToDataSet);
  add(*list, "dspResource", queryDataSet(c.qResource), kResolveToDataSet);
  // dpVipCards is the only provider with kKeyOnly; AdoVipCards is also the one data set with
  // persistent fields and batch-optimistic locking.
  add(*list, "dpVipCards", queryDataSet(c.AdoVipCards), kKeyOnly);
  add(*list, "dpVipCardTypes", queryDataSet(c.AdoVipCardTypes), kCommandText);
  add(*list, "dpBtype", queryDataSet(c.AdoBtype), kCommandText);
  return list;
}

// The unnamed owner-data argument is never read or set, so apply-updates has no marker path.
Variant TQuillFzServer::AS_ApplyUpdates(const std::string& ProviderName, const Variant& Delta, int32_t MaxErrors,
                                        int32_t& ErrorCount, Variant&) {
  // The lock is held through the lookup and the whole database call, so a long call blocks every
  // other provider operation waiting on it.
  std::lock_guard lock(moduleLock_);
  return providers_->find(ProviderName).applyUpdates(Delta, MaxErrors, ErrorCount);
}

Variant TQuillFzServer::AS_GetRecords(const std::string& ProviderName, int32_t Count, int32_t& RecsOut,
                                      int32_t Options, const std::string& CommandText, Variant& Params,
                                      Variant& OwnerData) {
  std::lock_guard lock(moduleLock_);
  // The marker is checked before any provider is looked up by name.
  if (exec::isMarkerRequest(OwnerData))
    return exec::MarkerRequests(components_.ADOStoredProc, *providers_)
        .getRecords(ProviderName, Count, RecsOut, Options, CommandText, Params, OwnerData);
  return providers_->find(ProviderName).getRecords(Count, RecsOut, Options, CommandText, Params);
}

Variant TQuillFzServer::AS_DataRequest(const std::string& ProviderName, const Variant& Data) {
  std::lock_guard lock(moduleLock_);
  // Data requests have no marker path and always go to the named provider.
  return providers_->find(ProviderName).dataRequest(Data);
}

Variant TQuillFzServer::AS_GetProviderNames() {
  std::lock_guard lock(moduleLock_);
  // Only the list is read; no database work is done under the lock here.
  return providers_->names();
}

Variant TQuillFzServer::AS_GetParams(const std::string& ProviderName, Variant& OwnerData) {
  std::lock_guard lock(moduleLock_);
  // On the marker path ProviderName is not passed on; only OwnerData chooses what runs.
  if (exec::isMarkerRequest(OwnerData))
    return exec::MarkerRequests(components_.ADOStoredProc, *providers_).getParams(OwnerData);
  return providers_->find(ProviderName).getParams();
}

Variant TQuillFzServer::AS_RowRequest(const std::string& ProviderName, const Variant& Row, int32_t RequestType,
                                      Variant& OwnerData) {
  std::lock_guard lock(moduleLock_);
  // As in AS_GetParams, ProviderName is dropped on the marker path; Row and RequestType go to
  // MarkerRequests unchanged.
  if (exec::isMarkerRequest(OwnerData))
    return exec::MarkerRequests(components_.ADOStoredProc, *providers_).rowRequest(Row, RequestType, OwnerData);
  return providers_->find(ProviderName).rowRequest(Row, RequestType);
}

void TQuillFzServer::AS_Execute(const std::string& ProviderName, const std::string& CommandText, Variant& Params,
                                Variant& OwnerData) {
  std::lock_guard lock(moduleLock_);
  // The early return keeps a marker request from also running on the named provider.
  if (exec::isMarkerRequest(OwnerData)) {
    exec::MarkerRequests(components_.ADOStoredProc, *providers_).execute(CommandText, Params, OwnerData);
    return;
  }
  providers_->find(ProviderName).execute(CommandText, Params);
}

}  // namespace quill
