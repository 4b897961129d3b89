#pragma once
// The backup register BackUp/BackUp.INI of the server home: one section per
// backup, named by the backup's file name, with the keys DATABASENAME,
// ZTNAME, BACKUPNAME and DATE ("yyyy-mm-dd") in that order; and the
// folders the maintenance calls work in.
//
// The file is read afresh at every call (an operator may edit it). Each
// call is one step under one process-wide lock, so that two clients'
// read-modify-write never interleave; the file itself is replaced
// atomically (core/ini_file.h). Any thread may call.

#include <string>
#include <vector>

namespace quill::maintenance {

inline constexpr const char* kBackupFolderName = "BackUp";
inline constexpr const char* kDataFolderName = "Data";
inline constexpr const char* kRegisterFileName = "BackUp.INI";
// What a missing or unreadable DATE counts as.
inline constexpr const char* kNoBackupDate = "1999-01-01";

// <server home>/BackUp and <server home>/Data.
std::string backupFolder();
std::string dataFolder();

struct BackupEntry {
  std::string databaseName;
  std::string ztName;
  std::string backupName;
  std::string date;
};

class BackupRegister {
 public:
  // The register of the server home (programFolder()).
  BackupRegister();
  explicit BackupRegister(std::string path);

  // Adds the section or overwrites its four keys. Throws QuillError when
  // the file cannot be written.
  void record(const std::string& section, const BackupEntry& entry);
  // Erases the section; nothing happens when there is none.
  void erase(const std::string& section);
  // Every section, in file order, with its keys (empty where missing).
  std::vector<BackupEntry> entries() const;
  // Section names in file order.
  std::vector<std::string> sections() const;
  // The greatest DATE (ordinal comparison of the texts, missing ones as
  // kNoBackupDate) among the sections whose DATABASENAME equals the name
  // without regard to ASCII letter case; kNoBackupDate when none does.
  std::string latestDate(const std::string& databaseName) const;

 private:
  std::string path_;
};

// CheckBackUp's rule: whether `days` is at most the whole days from the
// date to today. The date's year is characters 1 to 4, its month 6 and 7,
// its day 9 and 10; a text that gives no valid date counts as
// kNoBackupDate. today is a day number (oleDayNumber).
bool backupDue(int days, const std::string& date, long long today);

}  // namespace quill::maintenance
