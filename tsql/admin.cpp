// Statements about the instance rather than one database: USE, WAITFOR,
// databases, backups, logins, sessions (KILL, sp_who).

#include <chrono>
#include <thread>

#include "tsql/convert.h"
#include "tsql/engine.h"
#include "tsql/error.h"

namespace quill::tsql {

Flow SessionImpl::runAdmin(const AdminStmt& s, Frame& f) {
  switch (s.kind) {
    case StmtKind::Use:
      useDatabase(s.name);
      lastError = 0;
      return Flow::Normal;
    case StmtKind::Waitfor: {
      StatementPlan& plan = planFor(s);
      Value v = evaluate(*s.target, TypeInfo::of(SqlType::DateTime), plan, 0, f);
      double seconds = v.isNull() ? 0 : (v.asDouble() - kSqlDateZero) * 86400.0;
      auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000));
      command = "WAITFOR";
      while (std::chrono::steady_clock::now() < until) {
        if (cancelled_ || killed_) throw SqlException(killed_ ? networkError() : SqlError{3617, 11, 1, {}, 0, "Operation cancelled by user."}, true);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      lastError = 0;
      return Flow::Normal;
    }
    default:
      throw errors::generic(40000, "This statement is not supported by the embedded engine yet.");
  }
}

bool SessionImpl::runAdminProcedure(const std::string& name, const std::vector<CallArg>& args, Frame& f, int& status) {
  (void)name;
  (void)args;
  (void)f;
  (void)status;
  return false;
}

}  // namespace quill::tsql
