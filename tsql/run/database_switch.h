#pragma once
// EXEC db.schema.proc for another database of the instance: the procedure
// runs in its own database, as SQL Server runs it, and the session returns
// to its database afterwards, also when the call fails. Access is checked
// as USE checks it (911, 916). Each database is a file of its own, so a
// user transaction cannot span two: inside one the call is refused (226).
// Internal to tsql/.

#include <string>

#include "tsql/run/session_state.h"

namespace quill::tsql {

class DatabaseSwitch {
 public:
  DatabaseSwitch(SessionState& state, const std::string& database) : state_(state) {
    if (database.empty() || sameName(database, state.databaseName())) return;
    if (state.tranCount > 0) throw errors::raise(226, {"EXECUTE"});
    saved_ = state.databaseName();
    state.useDatabase(database);
  }
  ~DatabaseSwitch() {
    if (saved_.empty()) return;
    try {
      state_.useDatabase(saved_);
    } catch (...) {
      // The session's database is gone (the procedure dropped it): the
      // session stays where it is, as after a failed USE.
    }
  }
  DatabaseSwitch(const DatabaseSwitch&) = delete;
  DatabaseSwitch& operator=(const DatabaseSwitch&) = delete;

 private:
  SessionState& state_;
  std::string saved_;
};

}  // namespace quill::tsql
