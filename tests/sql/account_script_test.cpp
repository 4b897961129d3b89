// Runs the account-set script tests (tests/sql/scripts/*.test) on the
// embedded engine. Each file gets a fresh instance whose database "acct" is
// made by the account scripts (sql/account/*.sql, in order); its cases then
// run in order and share state. A case, as in the engine's own script tests:
//
//   run                      (or: run script, to split the text at GO lines)
//   <T-SQL>
//   ----
//   <expected output, as `quill sql` prints it>
//
// "load PATH" (relative to sql/) runs a script file before the next case and
// fails the test on any error in it; "session NAME" switches to (or opens)
// another session. Every session starts with SET NOCOUNT ON, so outputs show
// result sets, messages and errors but no row counts. Lines starting with
// "#" between cases are comments. The server name in error lines is TEST.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "tests/sql/account_fixture.h"
#include "tsql/script.h"

namespace quill::sql {
namespace {

namespace fs = std::filesystem;

struct Case {
  int line = 0;
  bool script = false;
  std::vector<std::string> loads;
  std::string session = "main";
  std::string sql;
  std::string expected;
};

bool isDirective(const std::string& line) {
  return line == "run" || line.rfind("run ", 0) == 0 || line.rfind("session ", 0) == 0 ||
         line.rfind("load ", 0) == 0;
}

std::string withoutTrailingBlankLines(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

// The expected output ends before the comments and blank lines that lead to
// the next directive.
std::string expectedText(const std::vector<std::string>& lines) {
  size_t end = lines.size();
  while (end > 0 && (lines[end - 1].empty() || lines[end - 1][0] == '#')) --end;
  std::string out;
  for (size_t i = 0; i < end; ++i) out += lines[i] + "\n";
  return withoutTrailingBlankLines(out);
}

std::vector<Case> readCases(const fs::path& file) {
  std::ifstream in(file);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) {
    if (!l.empty() && l.back() == '\r') l.pop_back();
    lines.push_back(l);
  }
  std::vector<Case> cases;
  std::vector<std::string> loads;
  std::string session = "main";
  for (size_t i = 0; i < lines.size();) {
    const std::string& l = lines[i];
    if (l.rfind("load ", 0) == 0) {
      loads.push_back(l.substr(5));
      ++i;
    } else if (l.rfind("session ", 0) == 0) {
      session = l.substr(8);
      ++i;
    } else if (l == "run" || l == "run script") {
      Case c;
      c.line = static_cast<int>(i + 1);
      c.script = l == "run script";
      c.loads.swap(loads);
      c.session = session;
      for (++i; i < lines.size() && lines[i] != "----"; ++i) c.sql += lines[i] + "\n";
      std::vector<std::string> expected;
      for (++i; i < lines.size() && !isDirective(lines[i]); ++i) expected.push_back(lines[i]);
      c.expected = expectedText(expected);
      cases.push_back(std::move(c));
    } else {
      ++i;
    }
  }
  return cases;
}

void runCase(const Case& c, tsql::Session& session, std::ostream& out) {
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
  for (const Case& c : readCases(file)) {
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
    EXPECT_EQ(c.expected, withoutTrailingBlankLines(out.str())) << file.string() << ":" << c.line << "\n" << c.sql;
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
