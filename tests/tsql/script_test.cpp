// Runs the engine's script files (tests/tsql/scripts/*.test, in the format
// of tests/script_cases.h). Each file gets a fresh instance; its cases run
// in order and share state. Sessions open with integrated security unless
// a "login" directive came before. The server name in error lines is TEST. "$DATA" in a case stands for the
// instance's Data folder, in its SQL and in its expected output.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "tests/script_cases.h"
#include "tests/temp_dir.h"
#include "tsql/instance.h"
#include "tsql/script.h"

namespace quill::tsql {
namespace {

namespace fs = std::filesystem;

using testing::ScriptCase;

std::string replaceAll(std::string s, const std::string& from, const std::string& to) {
  for (size_t pos = 0; (pos = s.find(from, pos)) != std::string::npos; pos += to.size()) s.replace(pos, from.size(), to);
  return s;
}

class ScriptFile : public ::testing::TestWithParam<std::string> {};

TEST_P(ScriptFile, Runs) {
  fs::path file = fs::path(TSQL_SCRIPT_DIR) / GetParam();
  testing::TempDir dir("script");
  InstanceOptions options;
  options.serverName = "TEST";
  {
    std::string dataDir = (dir / "Data").string();
    auto instance = Instance::open(dataDir, options);
    std::map<std::string, std::unique_ptr<Session>> sessions;
    for (const ScriptCase& c : testing::readScriptCases(file)) {
      auto& session = sessions[c.session];
      std::ostringstream out;
      try {
        if (!session) {
          Credentials cred;
          if (c.login.empty()) cred.integrated = true;
          else cred.login = c.login, cred.password = c.password;
          cred.hostName = "TESTHOST";
          session = instance->connect(cred, c.database.empty() ? "master" : c.database);
        }
        SqlcmdPrinter printer(out, "TEST");
        std::string sql = replaceAll(c.sql, "$DATA", dataDir);
        if (c.script) {
          for (const auto& b : splitBatches(sql)) {
            printer.setLineOffset(b.firstLine - 1);
            session->execute(b.text, printer);
          }
        } else {
          session->execute(sql, printer);
        }
      } catch (const SqlException& e) {
        out << "Exception " << e.error().number << ": " << e.error().message << "\n";
        if (e.error().number == 11 || e.error().number == 18456 || e.error().number == 4060) session.reset();
      }
      std::string actual = replaceAll(testing::withoutTrailingBlanks(out.str()), dataDir, "$DATA");
      EXPECT_EQ(c.expected, actual) << testing::describeCase(file, c) << "\n" << c.sql;
    }
  }
}

std::vector<std::string> scriptFiles() {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(TSQL_SCRIPT_DIR))
    if (e.path().extension() == ".test") out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

INSTANTIATE_TEST_SUITE_P(Scripts, ScriptFile, ::testing::ValuesIn(scriptFiles()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           std::string n = fs::path(info.param).stem().string();
                           for (char& ch : n)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return n;
                         });

}  // namespace
}  // namespace quill::tsql
