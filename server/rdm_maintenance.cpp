/*
 * Builds what the maintenance methods share: the caller's settings from the configured connection
 * string plus the database of the object's connection, a login check that ignores letter case, and
 * a lease on the shared master tool logged in with the maintenance credentials.
 */
#include "server/rdm_maintenance.h"

#include "core/ini_file.h"
#include "settings/config.h"

namespace quill {

std::string databaseOf(const db::Connection& cnnAdo) {
  return cnnAdo.connected() ? cnnAdo.currentDatabase() : cnnAdo.defaultDatabase();
}

CallerSettings readCallerSettings(const db::Connection& cnnAdo) {
  TConnectionString configured = readConnectionString();
  return {configured.serverName, configured.loginName, configured.password, databaseOf(cnnAdo),
          configured.windowsSecurity};
}

bool credentialsMatch(const CallerSettings& settings, const std::string& login, const std::string& password) {
  return toUpperAscii(settings.login) == toUpperAscii(login) && settings.password == password;
}

AdminTools connectAdminTools(const CallerSettings& settings) {
  AdminTools admin;
  admin.tools = maintenance::SharedDbTools();
  // An empty lease means the tool is busy: no login is tried, ok stays false and the busy text is
  // the error.
  if (!admin.tools) {
    admin.error = maintenance::kToolBusyText;
    return admin;
  }
  Credentials credentials = readAdminCredentials();
  admin.login = credentials.login;
  admin.ok = admin.tools->ConnectMaster(settings.server, credentials.login, credentials.password);
  if (!admin.ok) admin.tools->GetLastErrorText(admin.error);
  return admin;
}

}  // namespace quill
