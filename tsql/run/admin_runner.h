#pragma once
// The instance's statements and procedures: USE, WAITFOR, CREATE/DROP
// DATABASE, BACKUP and RESTORE, KILL, logins, users and server roles, the
// rights they need (security.cpp), and the system procedures (sp_who,
// sp_password, ...). Works over the session's SessionState; internal to
// tsql/.

#include <string>
#include <vector>

#include "tsql/parse/ast.h"
#include "tsql/run/frame.h"
#include "tsql/run/session_state.h"

namespace quill::tsql {

class Interpreter;

class AdminRunner {
 public:
  AdminRunner(SessionState& state, Interpreter& interpreter) : state_(state), interp_(interpreter) {}
  AdminRunner(const AdminRunner&) = delete;
  AdminRunner& operator=(const AdminRunner&) = delete;

  Flow runAdmin(const AdminStmt& s, Frame& f);
  // A system procedure by its lower-case name; false when `name` is none.
  bool runAdminProcedure(const std::string& name, const std::vector<CallArg>& args, Frame& f, int& status);

  // Rights (security.cpp).
  // The login's server roles, read at connect.
  void loadServerRoles();
  // Throws the refusal of a statement this login may not run.
  void checkRights(const Stmt& s);
  Value roleMembership(const Value& role, const Value& login);  // IS_SRVROLEMEMBER

 private:
  Flow runBackup(const AdminStmt& s, Frame& f);
  Flow runRestore(const AdminStmt& s, Frame& f);
  Flow runCreateDatabase(const AdminStmt& s, Frame& f);
  Flow runDropDatabase(const AdminStmt& s, Frame& f);
  Flow runKill(const AdminStmt& s, Frame& f);
  Flow runLogin(const AdminStmt& s, Frame& f);

  Flow runSecurity(const AdminStmt& s, Frame& f);
  bool runSecurityProcedure(const std::string& name, const std::vector<CallArg>& args, int& status);
  // A dbcreator that made or restored a database becomes its user.
  void grantCreatorAccess(const std::string& database);
  void changeRoleMember(const std::string& login, const std::string& role, bool add);
  void createUser(const std::string& name, const std::string& login);
  void dropUser(const std::string& name);

  SessionState& state_;
  Interpreter& interp_;
};

// The users of a database, kept in its file (security.cpp).
void createUsersTable(sqlite3* db);
bool isUserOf(sqlite3* db, const std::string& login);
void addUser(sqlite3* db, const std::string& name, const std::string& login);

}  // namespace quill::tsql
