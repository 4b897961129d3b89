#pragma once
// An account set on a fresh embedded instance, for the tests of the
// account-set scripts: a temporary folder, its instance, and the database
// "acct" made by the account scripts. One test thread owns a fixture;
// sessions from connect() may be handed to other threads.

#include <memory>
#include <string>

#include "tests/temp_dir.h"
#include "tsql/instance.h"
#include "tsql/session.h"

namespace quill::sql {

inline constexpr const char* kTestAccount = "acct";

class AccountFixture {
 public:
  // `name` goes into the temporary folder's name, to tell it apart.
  explicit AccountFixture(const std::string& name);
  ~AccountFixture();

  // A new session on the account set (integrated security).
  std::unique_ptr<tsql::Session> connect(const std::string& database = kTestAccount);
  // Runs a script file of sql/ (path relative to it) in the account set;
  // fails the current test on an error.
  void load(const std::string& relativePath);
  // Runs a batch; fails the current test on an error.
  void exec(tsql::Session& session, const std::string& batch);
  // The first column of the first row of a query, as sqlcmd shows it
  // ("NULL" for null, "" without rows).
  std::string value(tsql::Session& session, const std::string& query);

  const std::string& folder() const { return folder_.path(); }
  tsql::Instance& instance() { return *instance_; }

 private:
  testing::TempDir folder_;
  std::shared_ptr<tsql::Instance> instance_;
  std::unique_ptr<tsql::Session> loader_;
};

}  // namespace quill::sql
