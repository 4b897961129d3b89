// UpdateData: upgrade scripts of the Data folder run on the client's account
// set by a background worker (the upgrade mode of TExecSQLThread), while
// the client polls GetUpdateSystemGuage (rdm_queue.cpp).

#include "core/error.h"
#include "settings/config.h"
#include "server/maintenance/backup_register.h"
#include "server/maintenance/upgrade_runner.h"
#include "server/rdm.h"
#include "server/rdm_maintenance.h"

namespace quill {
namespace {

// The refusals, in Param2.
constexpr int32_t kScriptMissing = -100;
constexpr int32_t kNoBatchRunner = -101;

}  // namespace

void TQuillFzServer::UpdateData(const Variant& Param1, int32_t& Param2, std::string& ErrorMsg) {
  ErrorMsg.clear();
  context_.ensureProgressList();
  std::shared_ptr<ProgressList> list = context_.progressList();
  int32_t index = list->append();
  Param2 = kScriptMissing;

  CallerSettings settings = readCallerSettings(components_.cnnAdo);
  maintenance::UpgradeRequest request;
  request.engine = readConfigKey(kKeyDBEngine);
  request.odbcDriver = readConfigKey(kKeyODBCDriver);
  request.serverHome = programFolder();
  request.dataFolder = maintenance::dataFolder();
  request.server = settings.server;
  request.login = settings.login;
  request.password = settings.password;
  request.integrated = usesWindowsSecurity(settings.windowsSecurity);
  request.database = settings.database;
  request.scripts = maintenance::splitScriptList(Param1.isNull() ? std::string() : Param1.toString());
  if (!maintenance::scriptFiles(request.scripts, request.dataFolder)) return;

  Param2 = kNoBatchRunner;
  if (!maintenance::batchRunnerAvailable(request.engine, request.serverHome)) return;

  context_.workers().start([list, index, request = std::move(request)] {
    maintenance::runUpgrade(request, list->at(index));
  });
  Param2 = index;
}

}  // namespace quill
