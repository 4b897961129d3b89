#pragma once
// What the console does to account sets, backups and upgrade runs. Every
// action runs the server object's own method (TQuillFzServer: GetZT,
// CreateZT, DeleteZT, BackUpDataBase, RestoreDataBase, DeleteBackup,
// UpdateData) on a private object connected internally to the database
// concerned, so the console obeys the same rules and gets the same result
// codes as a client. The console has no client-table entry of its own: its
// restore is refused (-10) while any client is connected, where a
// client's is refused while another one is.
//
// Create and delete pass the configured clients' login and password (the
// operator has proved more than that: a sysadmin login); the refusal of
// Windows security (-2) stays as it is.
//
// Any HTTP thread may call; the objects live for one call each. Each action
// writes one line to the server log under the console's tag.

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "server/maintenance/backup_register.h"
#include "server/server_context.h"

namespace quill::web {

struct ActionResult {
  bool failed = false;  // the method failed as a client's call would (message)
  int32_t code = 0;
  std::string message;
};

struct AccountSet {
  int32_t order = 0;
  std::string database;
  std::string fullName;
};

struct UpgradeRun {
  int32_t index = 0;
  std::string database;
  std::string scripts;
  int32_t position = 0;
  int32_t total = 0;
  int32_t status = 0;
  std::string message;
};

class ConsoleActions {
 public:
  explicit ConsoleActions(ServerContext& context) : context_(context) {}

  // The catalogue (GetZT), in its order. Throws QuillError when GetZT fails.
  std::vector<AccountSet> accountSets();
  // isDemo: 0 the standard template, 1 the demo.
  ActionResult createAccountSet(const std::string& tag, const std::string& database, const std::string& fullName,
                                int isDemo);
  ActionResult deleteAccountSet(const std::string& tag, int32_t order, const std::string& database);

  std::vector<maintenance::BackupEntry> backups();
  ActionResult backUp(const std::string& tag, const std::string& database, const std::string& file,
                      const std::string& displayName);
  ActionResult restore(const std::string& tag, const std::string& database, const std::string& file);
  ActionResult forgetBackup(const std::string& tag, const std::string& file);

  // The names of Data/*.sql without the extension, sorted.
  std::vector<std::string> upgradeScripts();
  // UpdateData: code is the run's index, or -100 / -101.
  ActionResult startUpgrade(const std::string& tag, const std::string& database, const std::string& scripts);
  // The runs this console started, newest first, with their progress now.
  std::vector<UpgradeRun> upgradeRuns();

 private:
  ServerContext& context_;
  std::mutex runsMutex_;
  std::vector<UpgradeRun> runs_;
};

// The refusal of a restore while clients are connected (-10).
inline constexpr int32_t kUsersConnected = -10;

}  // namespace quill::web
