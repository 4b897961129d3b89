// The object's database connection: ConnectDB (normal and internal form),
// ChangeDB with the companion's restart, the repair of a lost connection,
// KeepConnection and GetIPAddress.

#include <strings.h>

#include "core/error.h"
#include "core/net_address.h"
#include "db/driver.h"
#include "db/error.h"
#include "settings/companion.h"
#include "settings/config.h"
#include "settings/registration.h"
#include "log/operator_events.h"
#include "server/rdm.h"

namespace quill {
namespace {

constexpr const char* kInternalMark = "256";

bool isMaster(const std::string& name) { return strcasecmp(name.c_str(), "master") == 0; }

// The texts that mark a lost connection in a database error.
bool isConnectionLost(const std::string& text) {
  return text.find("连接失败") != std::string::npos || text.find("DBNETLIB") != std::string::npos;
}

}  // namespace

bool TQuillFzServer::ConnectDB(const std::string& szComputerName, const std::string& szIPAddress) {
  bool internal = szComputerName == kInternalMark && szIPAddress == kInternalMark;
  NoticeSink& window = context_.notices();
  if (!internal && window.mainWindowExists()) window.machineConnected({szComputerName, szIPAddress, ""});
  clientTag_ = szComputerName;
  clientTag_.append("@");
  clientTag_.append(szIPAddress);
  if (!internal) operatorEvent("connect " + eventParty(clientTag_, peerAddress_));
  TConnectionString settings = readConnectionString();
  std::string engine = readConfigKey(kKeyDBEngine);

  db::Connection& cnn = components_.cnnAdo;
  try {
    cnn.close();
    cnn.setDriver(db::driverFor(engine, programFolder(), readConfigKey(kKeyODBCDriver)));
    // What the database lists for the session: this machine and the ProgID.
    cnn.setClientInfo(localHostName(), kProgId);
    cnn.setProperty("Provider", "sqloledb.1");
    cnn.setProperty("Data Source", settings.serverName);
    cnn.setLockWait(lockWaitSetting());
    cnn.setIdleTransactionTimeout(idleTransactionTimeoutSetting());
    cnn.setProperty("Packet Size", std::to_string(packetSizeSetting()));  // 0: the driver's
    if (internal) {
      std::string database = context_.internalDatabaseName();
      cnn.setProperty("Initial Catalog", database);
      cnn.setDefaultDatabase(database);
    } else {
      cnn.setProperty("Initial Catalog", "master");
    }
    if (!usesWindowsSecurity(settings.windowsSecurity)) {
      cnn.setProperty("Persist Security Info", "True");
      cnn.setProperty("User Id", settings.loginName);
      if (!settings.password.empty()) cnn.setProperty("PASSWORD", settings.password);
    } else {
      cnn.setProperty("Integrated Security", "SSPI");
      cnn.setProperty("Persist Security Info", "False");
    }
    cnn.open();
    return cnn.connected();
  } catch (const std::exception& e) {
    throw QuillError(e.what());
  }
}

bool TQuillFzServer::ChangeDB(const std::string& szDBName) {
  db::Connection& cnn = components_.cnnAdo;
  bool result = false;
  try {
    cnn.close();
    cnn.setDefaultDatabase(szDBName);
    cnn.setProperty("Initial Catalog", szDBName);
    cnn.setProperty("Provider", "SQLOLEDB.1");
    cnn.open();
    result = true;
    if (!isMaster(szDBName)) {
      // The password goes by the environment, never on the command line.
      // The restart runs on the companion's own thread: a client logging in
      // does not wait for it.
      std::string password = cnn.property("Integrated Security").empty() ? cnn.property("PASSWORD") : "";
      Companion::instance().requestRestart(cnn.connectionString(),
                                           {std::string(kCompanionPasswordVariable) + "=" + password});
    }
  } catch (const std::exception&) {
    try {
      cnn.setDefaultDatabase("master");
    } catch (const std::exception&) {
      // The session stays where it is; the client is told to choose again.
    }
    cnn.setProperty("Initial Catalog", "master");
    throw QuillError(kChangeDBFailure);
  }
  return result;
}

void TQuillFzServer::repairConnection(const db::DatabaseError* error) {
  // A lock wait that ran out, and a call told that its idle transaction was
  // rolled back: the operator sees both in the log.
  if (error && (error->message().number == db::kLockTimeout ||
                error->message().number == db::kIdleTransactionRolledBack))
    logCall(error->what());
  if (!error || !isConnectionLost(error->what())) return;
  db::Connection& cnn = components_.cnnAdo;
  try {
    cnn.close();
    cnn.open();
  } catch (...) {
    // Nothing is reported; the next command finds the connection as it is.
  }
}

void TQuillFzServer::KeepConnection() {
  if (!connectionOpen()) throw QuillError("~");
}

std::string TQuillFzServer::GetIPAddress() { return machineIPv4(); }

bool connectInternal(TQuillFzServer& object, const std::string& databaseName) {
  ServerContext& context = object.context();
  std::lock_guard step(context.internalConnectLock());
  context.setInternalDatabaseName(databaseName);
  return object.ConnectDB(kInternalMark, kInternalMark);
}

}  // namespace quill
