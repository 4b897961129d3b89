// Runs the account-set script tests (tests/sql/scripts/*.test) on the
// embedded engine. Each file gets a fresh instance whose database "acct" is
// made by the account scripts (sql/account/*.sql, in order); its cases then
// run in order and share state; the format is the engine's own
// (tests/script_cases.h). "load PATH" is relative to sql/ and fails the test
// on any error in the file. Every session starts with SET NOCOUNT ON, so
// outputs show result sets, messages and errors but no row counts. The
// server name in error lines is TEST.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "tests/script_cases.h"
#include "tests/sql/account_fixture.h"
#include "tsql/script.h"

namespace quill::sql {
namespace {

namespace fs = std::filesystem;

using testing::ScriptCase;

void runCase(const ScriptCase& c, tsql::Session& session, std::ostream& out) {
  tsql::SqlcmdPrinter printer(out, "TEST");
  if (!c.script) {
    session.execute(c.sql, printer);
    return;
  }
  for (const tsql::ScriptBatch& b : tsql::splitBatches(c.sql)) {
    printer.setLineOffset(b.firstLine - 1);
    session.execute(b.text, printer);
  }
}

class AccountScript : public ::testing::TestWithParam<std::string> {};

TEST_P(AccountScript, Runs) {
  fs::path file = fs::path(QUILL_TEST_SCRIPT_DIR) / GetParam();
  AccountFixture fixture("script_" + fs::path(GetParam()).stem().string());
  std::map<std::string, std::unique_ptr<tsql::Session>> sessions;
  for (const ScriptCase& c : testing::readScriptCases(file)) {
    for (const std::string& load : c.loads) fixture.load(load);
    std::unique_ptr<tsql::Session>& session = sessions[c.session];
    if (!session) {
      session = fixture.connect();
      fixture.exec(*session, "SET NOCOUNT ON");
    }
    std::ostringstream out;
    try {
      runCase(c, *session, out);
    } catch (const tsql::SqlException& e) {
      out << "Exception " << e.error().number << ": " << e.error().message << "\n";
    }
    EXPECT_EQ(c.expected, testing::withoutTrailingBlanks(out.str())) << testing::describeCase(file, c) << "\n" << c.sql;
  }
}

std::vector<std::string> scriptFiles() {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(QUILL_TEST_SCRIPT_DIR)) {
    if (e.path().extension() == ".test") out.push_back(e.path().filename().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

INSTANTIATE_TEST_SUITE_P(Scripts, AccountScript, ::testing::ValuesIn(scriptFiles()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           std::string n = fs::path(info.param).stem().string();
                           for (char& ch : n) {
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return n;
                         });

}  // namespace
}  // namespace quill::sql
