/*
 * Keeps connection-string properties by case-insensitive name and opens one driver session from
 * them. Each database call goes through run(), which arms a command deadline, records a failure,
 * reports completion and rethrows. The transaction calls track one open transaction in
 * inTransaction_. Registered clients are told before the session closes and again when the
 * connection is destroyed.
 */
#include "db/connection.h"

#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <optional>

#include "db/command_timer.h"
#include "db/result_collector.h"

namespace quill::db {
namespace {

bool sameName(std::string_view a, std::string_view b) {
  // Equal length is checked first, so strncasecmp compares the whole of both views and neither
  // needs a terminator.
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// A value as a connection string holds it: quoted when it would not read
// back as it is.
void appendSetting(std::string& out, const char* key, const std::string& value) {
  if (!out.empty()) out.push_back(';');
  out.append(key);
  out.push_back('=');
  // For example, ab;c is written as "ab;c", a value with a leading blank is quoted, and an
  // embedded double quote is doubled.
  bool quote = value.find_first_of(";\"'") != std::string::npos ||
               (!value.empty() && (value.front() == ' ' || value.back() == ' '));
  if (!quote) {
    out.append(value);
    return;
  }
  out.push_back('"');
  for (char c : value) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
}

bool isTrueText(const std::string& v) {
  // SSPI, true or yes in any case count as on; any other text, empty included, is off.
  return sameName(v, "SSPI") || sameName(v, "true") || sameName(v, "yes");
}

}  // namespace

Connection::~Connection() {
  // close() sends connectionClosing() before connectionDestroyed(), so data sets close before they
  // clear their pointers.
  close();
  // Walks a copy because a client may detach itself from its callback, which would change clients_
  // during the loop.
  std::vector<ConnectionClient*> clients = clients_;
  for (ConnectionClient* c : clients) c->connectionDestroyed();
}

void Connection::setProperty(std::string_view name, std::string value) {
  // Setting an existing name replaces its value in place and keeps the first spelling of the key.
  for (auto& [key, v] : properties_)
    if (sameName(key, name)) {
      v = std::move(value);
      return;
    }
  properties_.emplace_back(std::string(name), std::move(value));
}

std::string Connection::property(std::string_view name) const {
  for (const auto& [key, v] : properties_)
    if (sameName(key, name)) return v;
  return {};
}

bool Connection::hasProperty(std::string_view name) const {
  return std::any_of(properties_.begin(), properties_.end(), [&](const auto& p) { return sameName(p.first, name); });
}

void Connection::setDefaultDatabase(std::string name) {
  // On an open session the switch runs at once, and only when the name differs. If useDatabase
  // fails, run() throws and defaultDatabase_ keeps its old value.
  if (session_ && !name.empty() && !sameName(session_->currentDatabase(), name))
    run(commandTimeout_, [&name](DriverConnection& c) { c.useDatabase(name); });
  defaultDatabase_ = std::move(name);
}

std::string Connection::currentDatabase() const { return session_ ? session_->currentDatabase() : std::string(); }

void Connection::setClientInfo(std::string hostName, std::string programName) {
  hostName_ = std::move(hostName);
  programName_ = std::move(programName);
}

ConnectSettings Connection::settingsFromProperties() const {
  std::string provider = property("Provider");
  // An empty Provider is accepted; otherwise only the two listed names pass.
  if (!provider.empty() && !sameName(provider, "SQLOLEDB") && !sameName(provider, "SQLOLEDB.1"))
    throw QuillError(kNoProviderText);
  ConnectSettings s;
  s.dataSource = property("Data Source");
  s.database = property("Initial Catalog");
  s.integrated = isTrueText(property("Integrated Security"));
  if (!s.integrated) {
    s.login = property("User Id");
    s.password = property("PASSWORD");
  }
  s.hostName = hostName_;
  s.programName = programName_;
  s.lockWaitSeconds = lockWaitSeconds_;
  s.idleTransactionSeconds = idleTransactionSeconds_;
  s.connectTimeoutSeconds = connectionTimeout_;
  // A Connect Timeout property overrides connectionTimeout_; atoi gives 0 for text that is no
  // number.
  if (hasProperty("Connect Timeout")) s.connectTimeoutSeconds = std::atoi(property("Connect Timeout").c_str());
  if (hasProperty("Packet Size")) s.packetSize = std::atoi(property("Packet Size").c_str());
  return s;
}

void Connection::open() {
  if (session_) return;
  if (!driver_) throw QuillError("The connection has no database driver.");
  ConnectSettings settings = settingsFromProperties();
  std::unique_ptr<DriverConnection> session = driver_->connect(settings);
  // The session is stored only after the database switch succeeds; if the switch throws, the local
  // unique_ptr drops the new session.
  if (!defaultDatabase_.empty() && !sameName(session->currentDatabase(), defaultDatabase_))
    session->useDatabase(defaultDatabase_);
  session_ = std::move(session);
  inTransaction_ = false;
}

void Connection::close() {
  std::vector<ConnectionClient*> clients = clients_;
  for (ConnectionClient* c : clients) c->connectionClosing();
  session_.reset();
  inTransaction_ = false;
}

DriverConnection& Connection::requireOpen() {
  if (!session_) throw QuillError(kObjectClosedText);
  return *session_;
}

void Connection::run(int timeoutSeconds, const std::function<void(DriverConnection&)>& body) {
  DriverConnection& session = requireOpen();
  std::optional<DatabaseError> failure;
  {
    // The deadline lives only in this block, and its destructor waits out a running cancel, so
    // session.cancel() cannot run after body returns.
    Deadline deadline(timeoutSeconds, [&session] { session.cancel(); });
    try {
      body(session);
    } catch (const DatabaseError& e) {
      failure = e;
    }
    // A failure after the deadline fired is reported as the time-out text rather than the driver's
    // own message.
    if (failure && deadline.expired()) failure = DatabaseError(DbMessage{0, 16, 1, {}, 0, kTimeoutText});
  }
  // The engine rolled the transaction back (left idle too long).
  if (failure && failure->message().number == kIdleTransactionRolledBack) inTransaction_ = false;
  // The callback sees the final error, time-out text included, or null on success, before the
  // error is rethrown.
  if (onExecuteComplete_) onExecuteComplete_(failure ? &*failure : nullptr);
  if (failure) throw *failure;
}

void Connection::beginTrans() {
  // requireOpen() comes first, so a closed connection reports kObjectClosedText rather than a
  // transaction error.
  requireOpen();
  if (inTransaction_) throw QuillError(kNestedTransactionText);
  run(0, [](DriverConnection& c) { c.beginTransaction(); });
  // The flag is set only after the driver call returns; a throw leaves it unchanged.
  inTransaction_ = true;
}

void Connection::commitTrans() {
  requireOpen();
  if (!inTransaction_) throw QuillError(kNoTransactionText);
  run(0, [](DriverConnection& c) { c.commitTransaction(); });
  inTransaction_ = false;
}

void Connection::rollbackTrans() {
  requireOpen();
  if (!inTransaction_) throw QuillError(kNoTransactionText);
  run(0, [](DriverConnection& c) { c.rollbackTransaction(); });
  inTransaction_ = false;
}

int64_t Connection::execute(std::string_view sql, int timeoutSeconds) {
  ResultCollector collector(ResultCollector::Options{false, false, nullptr});
  run(timeoutSeconds, [&](DriverConnection& c) {
    c.execute(sql, collector);
    collector.throwIfFailed();
  });
  return collector.rowsAffected();
}

std::string Connection::connectionString() const {
  std::string out;
  if (hasProperty("Provider")) appendSetting(out, "Provider", property("Provider"));
  bool integrated = isTrueText(property("Integrated Security"));
  if (integrated) appendSetting(out, "Integrated Security", property("Integrated Security"));
  if (hasProperty("Persist Security Info")) appendSetting(out, "Persist Security Info", property("Persist Security Info"));
  // User ID is left out under integrated security, and no password is ever written.
  if (!integrated && hasProperty("User Id")) appendSetting(out, "User ID", property("User Id"));
  // While open, the catalog is the session's current database, so a database change made through
  // the session shows here.
  std::string catalog = session_ ? session_->currentDatabase() : property("Initial Catalog");
  if (!catalog.empty()) appendSetting(out, "Initial Catalog", catalog);
  if (hasProperty("Data Source")) appendSetting(out, "Data Source", property("Data Source"));
  return out;
}

void Connection::attach(ConnectionClient* client) {
  if (std::find(clients_.begin(), clients_.end(), client) == clients_.end()) clients_.push_back(client);
}

void Connection::detach(ConnectionClient* client) {
  // Removes every entry for the client; an unknown client is ignored.
  clients_.erase(std::remove(clients_.begin(), clients_.end(), client), clients_.end());
}

}  // namespace quill::db
