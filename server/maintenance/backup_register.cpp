/*
 * Keeps the backup register by opening a fresh IniFile for every call and holding one mutex around
 * it, and parses register dates for backupDue. digitsAt and dayNumberOf read a date only at fixed
 * character positions and turn it into a day number, which backupDue subtracts from today's.
 */
#include "server/maintenance/backup_register.h"

#include <filesystem>
#include <mutex>
#include <optional>

#include "core/ini_file.h"
#include "core/ole_date.h"
#include "settings/config.h"

namespace quill::maintenance {
namespace {

constexpr const char* kKeyDatabaseName = "DATABASENAME";
constexpr const char* kKeyZtName = "ZTNAME";
constexpr const char* kKeyBackupName = "BACKUPNAME";
constexpr const char* kKeyDate = "DATE";

// One lock for the whole process, shared even by registers built on different paths.
std::mutex gRegisterLock;

// Returns nothing when from lies past the end or any character read is not a digit; substr stops
// at the end, so a short tail yields fewer digits.
std::optional<int> digitsAt(const std::string& text, size_t from, size_t count) {
  if (from >= text.size()) return std::nullopt;
  std::string part = text.substr(from, count);
  int value = 0;
  for (char c : part) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

std::optional<long long> dayNumberOf(const std::string& date) {
  // The separators at positions 4 and 7 are never checked, so "2024/03/05" gives the same day as
  // "2024-03-05".
  std::optional<int> year = digitsAt(date, 0, 4), month = digitsAt(date, 5, 2), day = digitsAt(date, 8, 2);
  if (!year || !month || !day || !isValidDate(*year, *month, *day)) return std::nullopt;
  return oleDayNumber(*year, *month, *day);
}

}  // namespace

namespace {

// Absolute, so that the paths in the statements mean the same to the
// database whatever its working folder.
std::string homeFolder(const char* name) {
  // absolute() resolves against the working folder, and lexically_normal() drops "." and ".."
  // parts.
  return (std::filesystem::absolute(programFolder()).lexically_normal() / name).string();
}

}  // namespace

std::string backupFolder() { return homeFolder(kBackupFolderName); }
std::string dataFolder() { return homeFolder(kDataFolderName); }

BackupRegister::BackupRegister() : path_(backupFolder() + "/" + kRegisterFileName) {}
BackupRegister::BackupRegister(std::string path) : path_(std::move(path)) {}

void BackupRegister::record(const std::string& section, const BackupEntry& entry) {
  std::lock_guard guard(gRegisterLock);
  IniFile file(path_);
  file.write(section, kKeyDatabaseName, entry.databaseName);
  file.write(section, kKeyZtName, entry.ztName);
  file.write(section, kKeyBackupName, entry.backupName);
  file.write(section, kKeyDate, entry.date);
}

void BackupRegister::erase(const std::string& section) {
  std::lock_guard guard(gRegisterLock);
  IniFile(path_).eraseSection(section);
}

std::vector<std::string> BackupRegister::sections() const {
  std::lock_guard guard(gRegisterLock);
  return IniFile(path_).sections();
}

std::vector<BackupEntry> BackupRegister::entries() const {
  std::lock_guard guard(gRegisterLock);
  IniFile file(path_);
  std::vector<BackupEntry> out;
  for (const std::string& section : file.sections())
    out.push_back({file.readString(section, kKeyDatabaseName), file.readString(section, kKeyZtName),
                   file.readString(section, kKeyBackupName), file.readString(section, kKeyDate)});
  return out;
}

std::string BackupRegister::latestDate(const std::string& databaseName) const {
  std::lock_guard guard(gRegisterLock);
  IniFile file(path_);
  // Starting from kNoBackupDate makes it the answer when no section matches, and no earlier DATE
  // can replace it.
  std::string latest = kNoBackupDate;
  for (const std::string& section : file.sections()) {
    if (toUpperAscii(file.readString(section, kKeyDatabaseName)) != toUpperAscii(databaseName)) continue;
    std::string date = file.readString(section, kKeyDate, kNoBackupDate);
    if (date > latest) latest = date;
  }
  return latest;
}

bool backupDue(int days, const std::string& date, long long today) {
  std::optional<long long> day = dayNumberOf(date);
  if (!day) day = dayNumberOf(kNoBackupDate);
  // With days 7, a date whose day number is today minus 7 is due (7 <= 7); a date one day later is
  // not.
  return static_cast<long long>(days) <= today - *day;
}

}  // namespace quill::maintenance
