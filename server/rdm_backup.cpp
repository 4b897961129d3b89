// Backup and restore of the account set a client works in: the backup files
// in the server home's BackUp folder, their register BackUp.INI, and the
// question whether a backup is due. The database work runs on the
// master-database tool with the maintenance login.

#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

#include "core/error.h"
#include "core/ini_file.h"
#include "core/ole_date.h"
#include "settings/config.h"
#include "server/maintenance/backup_register.h"
#include "server/maintenance/names.h"
#include "server/rdm.h"
#include "server/rdm_maintenance.h"

namespace quill {
namespace {

namespace fs = std::filesystem;

// What other clients get to finish before their sessions are ended.
constexpr std::chrono::milliseconds kRestoreGrace{2000};

// The file of the BackUp folder that a name means. The database resolves
// a name without regard to letter case where no file matches exactly, so
// a file that differs only in case is the same file here too.
std::optional<std::string> existingBackupFile(const std::string& name) {
  std::string folder = maintenance::backupFolder();
  std::error_code ec;
  if (fs::is_regular_file(folder + "/" + name, ec)) return folder + "/" + name;
  for (const fs::directory_entry& e : fs::directory_iterator(folder, ec)) {
    if (equalsNoCase(e.path().filename().string(), name) && e.is_regular_file(ec)) return e.path().string();
  }
  return std::nullopt;
}

// A register value on one line: control characters become blanks.
std::string oneLine(std::string text) {
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  return text;
}

bool isAccountSet(const std::string& database) {
  return !database.empty() && !maintenance::isSystemDatabase(database);
}

std::string textOf(const Variant& v) { return v.isNull() ? std::string() : v.toString(); }

}  // namespace

void TQuillFzServer::BackUpDataBase(const std::string& Param1, const std::string& Param2, int32_t& Param3,
                                    std::string& Param4) {
  Param4.clear();
  if (!maintenance::isPlainFileName(Param1)) {
    Param3 = -1;
    Param4 = kFileNameRefusal;
    return;
  }
  if (existingBackupFile(Param1)) {
    Param3 = -1;
    return;
  }
  CallerSettings settings = readCallerSettings(components_.cnnAdo);
  if (usesWindowsSecurity(settings.windowsSecurity)) {
    Param3 = -2;
    return;
  }
  if (!isAccountSet(settings.database)) {
    Param3 = -8;
    Param4 = kSystemDatabaseRefusal;
    return;
  }
  {
    AdminTools admin = connectAdminTools(settings);
    // Another client may have taken the name while this one waited.
    if (admin.tools && existingBackupFile(Param1)) {
      Param3 = -1;
      return;
    }
    bool done = admin.ok && admin.tools->BackupDb(settings.database, maintenance::backupFolder() + "/" + Param1);
    if (admin.ok && !done) admin.tools->GetLastErrorText(admin.error);
    if (!done) {
      Param3 = -8;
      Param4 = admin.error;
      return;
    }
  }
  maintenance::BackupRegister().record(Param1,
                                       {settings.database, oneLine(Param2), Param1, formatDate(nowLocal())});
  Param3 = 0;
}

void TQuillFzServer::RestoreDataBase(const Variant& Param1, int32_t& nRet, std::string& sErrorMsg) {
  sErrorMsg.clear();
  CallerSettings settings = readCallerSettings(components_.cnnAdo);
  if (usesWindowsSecurity(settings.windowsSecurity)) {
    nRet = -2;
    return;
  }
  std::string name = textOf(Param1);
  if (!maintenance::isPlainFileName(name)) {
    nRet = -1;
    sErrorMsg = kFileNameRefusal;
    return;
  }
  if (!isAccountSet(settings.database)) {
    nRet = -8;
    sErrorMsg = kSystemDatabaseRefusal;
    return;
  }
  if (context_.clients().sweep() > 1) {
    nRet = -10;
    return;
  }
  db::Connection& cnn = components_.cnnAdo;
  cnn.setDefaultDatabase("master");
  std::this_thread::sleep_for(kRestoreGrace);
  std::optional<std::string> file = existingBackupFile(name);
  if (!file) {
    nRet = -1;
    cnn.setDefaultDatabase(settings.database);
    return;
  }
  AdminTools admin = connectAdminTools(settings);
  bool done = false;
  if (admin.ok) {
    // The client connects again afterwards, whatever the outcome.
    cnn.close();
    done = admin.tools->RestoreDb(settings.database, *file, true);
    if (!done) admin.tools->GetLastErrorText(admin.error);
  }
  if (done) {
    nRet = 0;
  } else {
    nRet = -8;
    sErrorMsg = admin.error;
  }
}

void TQuillFzServer::DeleteBackup(const Variant& Param1) {
  std::string name = textOf(Param1);
  // No section can carry a name that is no plain file name.
  if (maintenance::isPlainFileName(name)) maintenance::BackupRegister().erase(name);
}

bool TQuillFzServer::CheckBackUp(int32_t Days) {
  std::string latest = maintenance::BackupRegister().latestDate(readConfigKey(kKeyDataBaseName));
  DateTime today = nowLocal();
  return maintenance::backupDue(Days, latest, oleDayNumber(today.year, today.month, today.day));
}

bool TQuillFzServer::GetBackupInfo(Variant& BackupInfo) {
  BackupInfo = Variant::null();
  std::vector<maintenance::BackupEntry> entries = maintenance::BackupRegister().entries();
  if (entries.empty()) return false;
  Variant::Array rows;
  rows.reserve(entries.size());
  for (maintenance::BackupEntry& e : entries)
    rows.push_back(Variant(Variant::Array{Variant(std::move(e.databaseName)), Variant(std::move(e.ztName)),
                                          Variant(std::move(e.backupName)), Variant(std::move(e.date))}));
  BackupInfo = Variant(std::move(rows));
  return true;
}

}  // namespace quill
