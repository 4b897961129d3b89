/*
 * Carries out the console's actions on account sets, backups and upgrade runs. Most actions go
 * through onObject, which builds a TQuillFzServer on the shared context, connects it to master or
 * the named database, and runs one method that fills an ActionResult's code and message. logAction
 * then writes the outcome to the server log. An exception from building, connecting or the method
 * becomes a failed result, except in accountSets, which raises it again as QuillError. Upgrade
 * runs started here are kept in runs_ under runsMutex_, so upgradeRuns can later join them with
 * the context's progress list by their index.
 */
#include "web/console_actions.h"

#include <algorithm>
#include <filesystem>

#include "core/variant.h"
#include "host/config.h"
#include "log/log_manager.h"
#include "server/rdm.h"

namespace quill::web {
namespace {

namespace fs = std::filesystem;

// Runs body on a private object connected to `database`; a failure of the
// method (or of the connection) becomes a failed result with its message.
template <typename Body>
ActionResult onObject(ServerContext& context, const std::string& database, Body body) {
  // Starts not failed with code 0, so a body that sets nothing reports success with code 0.
  ActionResult result;
  try {
    TQuillFzServer object(context);
    // The connection comes before body: if it throws, body never runs and the result carries the
    // connection's message.
    connectInternal(object, database);
    body(object, result);
  } catch (const std::exception& e) {
    result.failed = true;
    result.message = e.what();
  }
  return result;
}

void logAction(const std::string& tag, const std::string& what, const ActionResult& r) {
  // Example: "DeleteZT acc1" with code 0 logs "DeleteZT acc1 -> 0"; a failure with message
  // "timeout" logs "DeleteZT acc1 failed: timeout".
  std::string text = what + (r.failed ? " failed: " + r.message : " -> " + std::to_string(r.code));
  // A success's message goes after the code; a failure's message is already in the text.
  if (!r.failed && !r.message.empty()) text += " " + r.message;
  writeServerLog(tag, text);
}

}  // namespace

std::vector<AccountSet> ConsoleActions::accountSets() {
  std::vector<AccountSet> sets;
  // The catalogue is read on master and sets is filled by reference from the lambda; on failure
  // the throw below discards any rows already read.
  ActionResult r = onObject(context_, "master", [&](TQuillFzServer& object, ActionResult& result) {
    // GetZT is called for its code, and the rows are then read from the object's sp_Open
    // component.
    object.GetZT(result.code);
    db::StoredProc& sp = object.components().sp_Open;
    sp.open();
    for (; !sp.eof(); sp.next()) {
      const Variant& name = sp.fieldByName("dbname");
      const Variant& full = sp.fieldByName("fullname");
      // A null dbname or fullname becomes empty text.
      sets.push_back({sp.fieldByName("order").toInt32(), name.isNull() ? "" : name.toString(),
                      full.isNull() ? "" : full.toString()});
    }
    sp.close();
  });
  // Unlike the other actions, a failure here is raised instead of returned, and nothing is logged.
  if (r.failed) throw QuillError(r.message);
  return sets;
}

ActionResult ConsoleActions::createAccountSet(const std::string& tag, const std::string& database,
                                              const std::string& fullName, int isDemo) {
  // Read outside onObject, so an exception from reading the configuration leaves this method
  // instead of becoming a failed result.
  TConnectionString configured = readConnectionString();
  ActionResult r = onObject(context_, "master", [&](TQuillFzServer& object, ActionResult& result) {
    object.CreateZT(Variant(configured.loginName), Variant(configured.password), Variant(fullName), Variant(database),
                    Variant(int32_t{isDemo}), "", result.code, result.message);
  });
  // The demo mark appears in the log line only when isDemo is 1.
  logAction(tag, "CreateZT " + database + (isDemo == 1 ? " (demo)" : ""), r);
  return r;
}

ActionResult ConsoleActions::deleteAccountSet(const std::string& tag, int32_t order, const std::string& database) {
  TConnectionString configured = readConnectionString();
  ActionResult r = onObject(context_, "master", [&](TQuillFzServer& object, ActionResult& result) {
    // DeleteZT fills only result.code, so the message stays empty unless something throws.
    object.DeleteZT(configured.loginName, configured.password, order, result.code, database);
  });
  logAction(tag, "DeleteZT " + database, r);
  return r;
}

// Read straight from the backup register; no server object is built and nothing is logged.
std::vector<maintenance::BackupEntry> ConsoleActions::backups() { return maintenance::BackupRegister().entries(); }

ActionResult ConsoleActions::backUp(const std::string& tag, const std::string& database, const std::string& file,
                                    const std::string& displayName) {
  // Connected to the database being backed up, not to master.
  ActionResult r = onObject(context_, database, [&](TQuillFzServer& object, ActionResult& result) {
    object.BackUpDataBase(file, displayName, result.code, result.message);
  });
  logAction(tag, "BackUpDataBase " + database + " " + file, r);
  return r;
}

ActionResult ConsoleActions::restore(const std::string& tag, const std::string& database, const std::string& file) {
  ActionResult r;
  // When sweep() returns more than zero, the restore is refused with kUsersConnected and no object
  // is built; the refusal is still logged as "-> -10".
  if (context_.clients().sweep() > 0) {
    r.code = kUsersConnected;
  } else {
    r = onObject(context_, database, [&](TQuillFzServer& object, ActionResult& result) {
      object.RestoreDataBase(Variant(file), result.code, result.message);
    });
  }
  logAction(tag, "RestoreDataBase " + database + " " + file, r);
  return r;
}

ActionResult ConsoleActions::forgetBackup(const std::string& tag, const std::string& file) {
  ActionResult r;
  try {
    // DeleteBackup needs no database: an object without a connection.
    TQuillFzServer object(context_);
    object.DeleteBackup(Variant(file));
  } catch (const std::exception& e) {
    r.failed = true;
    r.message = e.what();
  }
  // On success the line shows code 0, since DeleteBackup fills no code here.
  logAction(tag, "DeleteBackup " + file, r);
  return r;
}

std::vector<std::string> ConsoleActions::upgradeScripts() {
  std::vector<std::string> names;
  std::error_code ec;
  // Built with an error_code, so a data folder that cannot be opened gives no names instead of an
  // exception.
  for (const fs::directory_entry& e : fs::directory_iterator(maintenance::dataFolder(), ec)) {
    // Only regular files whose extension is exactly ".sql" (the comparison keeps letter case);
    // stem drops the extension, so "v12.sql" is listed as "v12".
    if (e.path().extension() == ".sql" && e.is_regular_file(ec)) names.push_back(e.path().stem().string());
  }
  // The sort is by character order, so "v10" comes before "v9".
  std::sort(names.begin(), names.end());
  return names;
}

ActionResult ConsoleActions::startUpgrade(const std::string& tag, const std::string& database,
                                          const std::string& scripts) {
  ActionResult r = onObject(context_, database, [&](TQuillFzServer& object, ActionResult& result) {
    object.UpdateData(Variant(scripts), result.code, result.message);
  });
  logAction(tag, "UpdateData " + database + " " + scripts, r);
  // Only a successful, non-negative code is an index into the progress list; negative refusals are
  // not recorded.
  if (!r.failed && r.code >= 0) {
    std::lock_guard guard(runsMutex_);
    // position, total, status and message stay zero or empty here; upgradeRuns fills them when
    // asked.
    runs_.push_back({r.code, database, scripts});
  }
  return r;
}

std::vector<UpgradeRun> ConsoleActions::upgradeRuns() {
  std::vector<UpgradeRun> runs;
  {
    std::lock_guard guard(runsMutex_);
    // Copied in reverse, so the newest run is first, and copied under the lock so the progress
    // reads below run without holding runsMutex_.
    runs.assign(runs_.rbegin(), runs_.rend());
  }
  std::shared_ptr<ProgressList> list = context_.progressList();
  for (UpgradeRun& run : runs) {
    // With no progress list, the runs are returned with zero progress.
    if (!list) break;
    // run.index is the code that startUpgrade got from UpdateData.
    ProgressList::Snapshot s = list->read(run.index);
    run.position = s.position;
    run.total = s.total;
    run.status = s.status;
    run.message = s.message;
  }
  return runs;
}

}  // namespace quill::web
