// Who may do what: the server roles sysadmin and dbcreator (kept in master)
// and the users of each database (kept in the database file, so that a
// backup carries them). The rules, for a login that is not sysadmin:
//   - it may use master (reading; writing only temporary tables) and the
//     databases where it is a user (916 elsewhere);
//   - CREATE, DROP, BACKUP and RESTORE DATABASE need dbcreator (262, 3701,
//     3110); a dbcreator becomes a user of a database it creates or restores;
//   - logins and server roles are sysadmin's, the users of a database
//     sysadmin's and dbcreator's (15247); a login changes its own password
//     by giving the old one;
//   - KILL is sysadmin's (6102); sp_who lists only its own sessions.
// sa and the integrated login (the server process) are always sysadmin.

#include "core/ole_date.h"
#include "tsql/run/admin_runner.h"
#include "tsql/run/interpreter.h"
#include "tsql/run/session_impl.h"
#include "tsql/error.h"

namespace quill::tsql {

namespace {

const char* const kUsersSchema =
    "CREATE TABLE IF NOT EXISTS __tsql_users("
    " name TEXT PRIMARY KEY COLLATE NOCASE, login TEXT NOT NULL COLLATE NOCASE, created REAL NOT NULL);";

bool isFixedRole(const std::string& role) { return sameName(role, "sysadmin") || sameName(role, "dbcreator"); }

bool temporaryName(const ObjectName& n) {
  return !n.empty() && !n.object().empty() && (n.object()[0] == '#' || n.object()[0] == '@');
}

SqlException noPermission() { return errors::raise(15247); }

SqlException deniedInMaster(const std::string& what) {
  return errors::raise(262, {what, "master"});
}

SqlException dmlDenied(const char* verb, const ObjectName& n) {
  return errors::raise(229, {verb, n.object()});
}

}  // namespace

// ---- the instance: server roles ----

bool InstanceImpl::isRoleMember(const std::string& login, const std::string& role) {
  if (sameName(role, "sysadmin") && sameName(login, "sa")) return true;
  std::lock_guard<std::mutex> lock(mutex_);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(master_, "SELECT 1 FROM __tsql_server_roles WHERE role = ?1 AND login = ?2", -1, &st, nullptr);
  sqlite3_bind_text(st, 1, role.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(st, 2, login.c_str(), -1, SQLITE_TRANSIENT);
  bool found = sqlite3_step(st) == SQLITE_ROW;
  sqlite3_finalize(st);
  return found;
}

void InstanceImpl::setRoleMember(const std::string& login, const std::string& role, bool member) {
  std::lock_guard<std::mutex> lock(mutex_);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(master_,
                     member ? "INSERT OR IGNORE INTO __tsql_server_roles(role, login) VALUES (?1, ?2)"
                            : "DELETE FROM __tsql_server_roles WHERE role = ?1 AND login = ?2",
                     -1, &st, nullptr);
  sqlite3_bind_text(st, 1, lowerAscii(role).c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(st, 2, login.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_step(st);
  sqlite3_finalize(st);
}

// ---- the session ----

void AdminRunner::loadServerRoles() {
  state_.sysadmin_ = state_.credentials.integrated || state_.instance.isRoleMember(state_.credentials.login, "sysadmin");
  state_.dbcreator_ = state_.sysadmin_ || state_.instance.isRoleMember(state_.credentials.login, "dbcreator");
}

void createUsersTable(sqlite3* db) {
  char* err = nullptr;
  if (sqlite3_exec(db, kUsersSchema, nullptr, nullptr, &err) != SQLITE_OK) {
    std::string msg = err ? err : "unknown";
    sqlite3_free(err);
    throw errors::raise(50000, {"catalogue: " + msg});
  }
}

bool isUserOf(sqlite3* db, const std::string& login) {
  sqlite3_stmt* st = nullptr;
  bool found = false;
  if (sqlite3_prepare_v2(db, "SELECT 1 FROM __tsql_users WHERE login = ?1", -1, &st, nullptr) == SQLITE_OK) {
    sqlite3_bind_text(st, 1, login.c_str(), -1, SQLITE_TRANSIENT);
    found = sqlite3_step(st) == SQLITE_ROW;
  }
  sqlite3_finalize(st);
  return found;
}

void addUser(sqlite3* db, const std::string& name, const std::string& login) {
  createUsersTable(db);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO __tsql_users(name, login, created) VALUES (?1, ?2, ?3)", -1, &st, nullptr);
  sqlite3_bind_text(st, 1, name.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(st, 2, login.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_double(st, 3, nowOle());
  int rc = sqlite3_step(st);
  sqlite3_finalize(st);
  if (rc != SQLITE_DONE)
    throw errors::raise(15023, {name});
}

void AdminRunner::grantCreatorAccess(const std::string& database) {
  if (state_.sysadmin_) return;
  auto d = state_.instance.database(database);
  if (!d) return;
  std::shared_lock<std::shared_mutex> file(d->fileMutex);
  sqlite3* db = InstanceImpl::openFile(d->path, false);
  try {
    createUsersTable(db);
    if (!isUserOf(db, state_.credentials.login)) addUser(db, state_.credentials.login, state_.credentials.login);
  } catch (...) {
    sqlite3_close(db);
    throw;
  }
  sqlite3_close(db);
}

void AdminRunner::checkRights(const Stmt& s) {
  bool inMaster = state_.conn && sameName(state_.conn->database->name, "master");
  switch (s.kind) {
    case StmtKind::CreateDatabase:
      if (!state_.dbcreator_) throw deniedInMaster("CREATE DATABASE");
      return;
    case StmtKind::DropDatabase:
      if (!state_.dbcreator_) {
        const auto& a = static_cast<const AdminStmt&>(s);
        throw errors::raiseAt(3701, 14, 1, {"database", a.name});
      }
      return;
    case StmtKind::Backup:
      if (!state_.dbcreator_)
        throw errors::raise(262, {"BACKUP DATABASE", static_cast<const AdminStmt&>(s).name});
      return;
    case StmtKind::Restore:
      if (!state_.dbcreator_) {
        const auto& a = static_cast<const AdminStmt&>(s);
        throw errors::raise(3110, {a.name});
      }
      return;
    case StmtKind::Kill: throw errors::raise(6102);
    case StmtKind::CreateLogin:
    case StmtKind::DropLogin:
    case StmtKind::AlterServerRole: throw noPermission();
    case StmtKind::CreateUser:
    case StmtKind::DropUser:
      if (!state_.dbcreator_) throw noPermission();
      return;
    default: break;
  }
  if (!inMaster) return;
  // master is everyone's to read; only temporary tables are theirs to write.
  switch (s.kind) {
    case StmtKind::Insert: {
      const auto& i = static_cast<const InsertStmt&>(s);
      if (!temporaryName(i.table)) throw dmlDenied("INSERT", i.table);
      return;
    }
    case StmtKind::Update: {
      const auto& u = static_cast<const UpdateStmt&>(s);
      if (!temporaryName(u.target)) throw dmlDenied("UPDATE", u.target);
      return;
    }
    case StmtKind::Delete: {
      const auto& d = static_cast<const DeleteStmt&>(s);
      if (!temporaryName(d.target)) throw dmlDenied("DELETE", d.target);
      return;
    }
    case StmtKind::Truncate: {
      const auto& t = static_cast<const TruncateStmt&>(s);
      if (!temporaryName(t.table)) throw dmlDenied("ALTER", t.table);
      return;
    }
    case StmtKind::Select: {
      const auto& q = static_cast<const SelectStmt&>(s);
      if (q.query && !q.query->into.empty() && !temporaryName(q.query->into)) throw deniedInMaster("CREATE TABLE");
      return;
    }
    case StmtKind::CreateTable:
      if (!temporaryName(static_cast<const CreateTableStmt&>(s).table)) throw deniedInMaster("CREATE TABLE");
      return;
    case StmtKind::AlterTable:
      if (!temporaryName(static_cast<const AlterTableStmt&>(s).table)) throw deniedInMaster("ALTER TABLE");
      return;
    case StmtKind::DropObjects:
      for (const ObjectName& n : static_cast<const DropObjectsStmt&>(s).names)
        if (!temporaryName(n)) throw deniedInMaster("DROP");
      return;
    case StmtKind::CreateIndex:
      if (!temporaryName(static_cast<const CreateIndexStmt&>(s).table)) throw deniedInMaster("CREATE INDEX");
      return;
    case StmtKind::DropIndex:
      for (const auto& [table, index] : static_cast<const DropIndexStmt&>(s).indexes)
        if (!temporaryName(table)) throw deniedInMaster("DROP INDEX");
      return;
    case StmtKind::CreateProcedure: throw deniedInMaster("CREATE PROCEDURE");
    case StmtKind::CreateView: throw deniedInMaster("CREATE VIEW");
    default: return;
  }
}

Flow AdminRunner::runSecurity(const AdminStmt& s, Frame& f) {
  (void)f;
  if (s.kind == StmtKind::AlterServerRole) {
    for (const auto& [action, value] : s.options) changeRoleMember(value->value.asString(), s.name, action == "add");
  } else if (s.kind == StmtKind::CreateUser) {
    std::string login = s.name;
    for (const auto& [key, value] : s.options)
      if (key == "login") login = value->value.asString();
    createUser(s.name, login);
  } else {
    dropUser(s.name);
  }
  state_.lastError = 0;
  state_.rowCount = 0;
  return Flow::Normal;
}

void AdminRunner::changeRoleMember(const std::string& login, const std::string& role, bool add) {
  if (!state_.sysadmin_) throw noPermission();
  if (!isFixedRole(role)) throw errors::raise(15412, {role});
  if (sameName(login, "sa")) throw errors::raise(15405);
  if (!state_.instance.hasLogin(login))
    throw errors::raise(15007, {login});
  state_.instance.setRoleMember(login, role, add);
}

void AdminRunner::createUser(const std::string& name, const std::string& login) {
  if (!state_.sysadmin_ && !state_.dbcreator_) throw noPermission();
  if (!state_.instance.hasLogin(login))
    throw errors::raise(15007, {login});
  if (sameName(name, "dbo") || sameName(name, "guest") || sameName(name, "sys"))
    throw errors::raise(15023, {name});
  state_.writeInTransaction();
  addUser(state_.conn->db, name, login);
}

void AdminRunner::dropUser(const std::string& name) {
  if (!state_.sysadmin_ && !state_.dbcreator_) throw noPermission();
  state_.writeInTransaction();
  createUsersTable(state_.conn->db);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(state_.conn->db, "DELETE FROM __tsql_users WHERE name = ?1", -1, &st, nullptr);
  sqlite3_bind_text(st, 1, name.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_step(st);
  sqlite3_finalize(st);
  if (sqlite3_changes(state_.conn->db) == 0)
    throw errors::raise(15151, {"drop", "user", name});
}

bool AdminRunner::runSecurityProcedure(const std::string& name, const std::vector<CallArg>& args, int& status) {
  auto text = [&](size_t i) -> std::string {
    if (i >= args.size() || args[i].value.isNull() || args[i].isDefault) return {};
    return args[i].value.kind() == Repr::Text ? args[i].value.asString() : args[i].value.toDisplay();
  };
  if (name == "sp_addsrvrolemember" || name == "sp_dropsrvrolemember") {
    changeRoleMember(text(0), text(1), name == "sp_addsrvrolemember");
  } else if (name == "sp_grantdbaccess" || name == "sp_adduser") {
    createUser(text(1).empty() ? text(0) : text(1), text(0));
  } else if (name == "sp_revokedbaccess" || name == "sp_dropuser") {
    dropUser(text(0));
  } else {
    return false;
  }
  status = 0;
  return true;
}

Value AdminRunner::roleMembership(const Value& role, const Value& login) {
  if (role.kind() != Repr::Text || !isFixedRole(role.asString())) return {};
  if (login.isNull() || (login.kind() == Repr::Text && sameName(login.asString(), state_.credentials.login)))
    return Value::integer(sameName(role.asString(), "sysadmin") ? state_.sysadmin_ : state_.dbcreator_);
  if (login.kind() != Repr::Text || !state_.instance.hasLogin(login.asString())) return {};
  const std::string& who = login.asString();
  bool admin = state_.instance.isRoleMember(who, "sysadmin");
  return Value::integer(sameName(role.asString(), "sysadmin") ? admin : admin || state_.instance.isRoleMember(who, "dbcreator"));
}

}  // namespace quill::tsql
