#pragma once
// What the maintenance methods of TQuillFzServer share (rdm_accounts.cpp,
// rdm_backup.cpp, rdm_upgrade.cpp): the caller's settings as GetUserPass
// hands them to clients, the check of the credentials a client presents,
// and the master-database tool logged in with the maintenance login.

#include <string>

#include "core/variant.h"
#include "db/connection.h"
#include "server/maintenance/db_tools.h"

namespace quill {

// The five values: the configured server, the clients' login and password,
// the database the object's connection is in, WindowsSecurity.
struct CallerSettings {
  std::string server;
  std::string login;
  std::string password;
  std::string database;
  std::string windowsSecurity;
};

// The database a connection is in: the session's while open, else the one
// it was last told to use (empty when none).
std::string databaseOf(const db::Connection& cnnAdo);

CallerSettings readCallerSettings(const db::Connection& cnnAdo);

// The login matches without regard to letter case, the password exactly.
bool credentialsMatch(const CallerSettings& settings, const std::string& login, const std::string& password);

// The tool logged in on master with the maintenance login (AdminLogin, or
// the clients' login when none is set). ok is false with the tool's text
// in `error` when the tool is busy or the login fails; the lease is held
// either way until the caller lets it go.
struct AdminTools {
  maintenance::DbToolsLease tools;
  bool ok = false;
  std::string error;
  std::string login;  // the maintenance login
};
AdminTools connectAdminTools(const CallerSettings& settings);

// The refusal of backing up or restoring a system database.
inline constexpr const char* kSystemDatabaseRefusal = "不能备份或恢复系统数据库，请先选择要操作的账套。";
// The refusal of a backup or script file name.
inline constexpr const char* kFileNameRefusal = "文件名不正确：只能是备份文件夹中的文件名，不能含路径。";

}  // namespace quill
