/*
 * Checks a console login by opening a connection to master on the configured server with the given
 * credentials, then asking the engine whether that login holds the sysadmin role. A login-failed
 * error gives Refused, any other error gives Unavailable, and a login that connects without the
 * role gives NotAllowed.
 */
#include "web/console_login.h"

#include "db/connection.h"
#include "db/driver.h"
#include "db/error.h"
#include "db/query.h"
#include "settings/config.h"

namespace quill::web {
namespace {

// SQL Server's number of a failed login.
constexpr int kLoginFailed = 18456;
constexpr int kLoginTimeoutSeconds = 10;

}  // namespace

LoginVerdict checkConsoleLogin(const std::string& login, const std::string& password, std::string* detail) {
  // An empty login or password is refused without contacting the engine.
  if (login.empty() || password.empty()) return LoginVerdict::Refused;
  db::Connection cnn;
  try {
    TConnectionString configured = readConnectionString();
    cnn.setDriver(db::driverFor(readConfigKey(kKeyDBEngine), programFolder(), readConfigKey(kKeyODBCDriver)));
    // Bounds how long an unreachable server can hold the calling thread before the result is
    // Unavailable.
    cnn.setConnectionTimeout(kLoginTimeoutSeconds);
    cnn.setProperty("Data Source", configured.serverName);
    cnn.setProperty("Initial Catalog", "master");
    cnn.setProperty("User Id", login);
    cnn.setProperty("PASSWORD", password);
    cnn.open();
  } catch (const db::DatabaseError& e) {
    // Error 18456 is the only one taken as wrong credentials; any other engine error gives
    // Unavailable, with its text in detail.
    if (e.message().number == kLoginFailed) return LoginVerdict::Refused;
    if (detail) *detail = e.what();
    return LoginVerdict::Unavailable;
  } catch (const std::exception& e) {
    if (detail) *detail = e.what();
    return LoginVerdict::Unavailable;
  }
  try {
    db::Query role(&cnn);
    role.sql() = {"SELECT IS_SRVROLEMEMBER('sysadmin') AS sysadmin"};
    role.open();
    // A missing row, NULL or any value other than 1 counts as not a sysadmin.
    bool admin = !role.eof() && !role.fieldByName("sysadmin").isNull() && role.fieldByName("sysadmin").toInt32() == 1;
    role.close();
    return admin ? LoginVerdict::Admitted : LoginVerdict::NotAllowed;
  } catch (const std::exception& e) {
    if (detail) *detail = e.what();
    return LoginVerdict::Unavailable;
  }
}

}  // namespace quill::web
