// Runs the engine's script files (tests/tsql/scripts/*.test). Each file gets
// a fresh instance; its cases run in order and share state. A case:
//
//   run                      (or: run script, to split the text at GO lines)
//   <T-SQL>
//   ----
//   <expected output, as `quill sql` prints it>
//
// Lines starting with "#" between cases are comments. "session NAME [DB]"
// switches to (or opens) another session; "login NAME PASSWORD" makes the
// next session open with that SQL login instead of integrated security.
// The server name in error lines is TEST. "$DATA" in a case stands for the
// instance's Data folder, in its SQL and in its expected output.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "tsql/instance.h"
#include "tsql/script.h"

namespace quill::tsql {
namespace {

namespace fs = std::filesystem;

struct Case {
  int line = 0;
  bool script = false;
  std::string sql;
  std::string expected;
  std::string session = "main";
  std::string database;
  std::string login, password;
};

std::string replaceAll(std::string s, const std::string& from, const std::string& to) {
  for (size_t pos = 0; (pos = s.find(from, pos)) != std::string::npos; pos += to.size()) s.replace(pos, from.size(), to);
  return s;
}

std::string trimTrailingBlankLines(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

bool startsDirective(const std::string& line) {
  return line == "run" || line.rfind("run ", 0) == 0 || line.rfind("session ", 0) == 0 || line.rfind("login ", 0) == 0;
}

std::vector<Case> readCases(const fs::path& file) {
  std::ifstream in(file);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) {
    if (!l.empty() && l.back() == '\r') l.pop_back();
    lines.push_back(l);
  }
  std::vector<Case> cases;
  std::string session = "main", database, login, password;
  for (size_t i = 0; i < lines.size();) {
    const std::string& l = lines[i];
    if (l.rfind("session ", 0) == 0) {
      std::istringstream ss(l.substr(8));
      ss >> session;
      database.clear();
      ss >> database;
      ++i;
      continue;
    }
    if (l.rfind("login ", 0) == 0) {
      std::istringstream ss(l.substr(6));
      ss >> login >> password;
      ++i;
      continue;
    }
    if (l == "run" || l.rfind("run ", 0) == 0) {
      Case c;
      c.line = static_cast<int>(i + 1);
      c.script = l == "run script";
      c.session = session;
      c.database = database;
      c.login = login;
      c.password = password;
      ++i;
      while (i < lines.size() && lines[i] != "----") c.sql += lines[i++] + "\n";
      if (i < lines.size()) ++i;
      while (i < lines.size() && !startsDirective(lines[i])) c.expected += lines[i++] + "\n";
      // Comments written between cases belong to no expected output.
      std::string exp;
      std::istringstream es(c.expected);
      std::vector<std::string> el;
      for (std::string x; std::getline(es, x);) el.push_back(x);
      while (!el.empty() && (el.back().empty() || el.back()[0] == '#')) el.pop_back();
      for (auto& x : el) exp += x + "\n";
      c.expected = trimTrailingBlankLines(exp);
      cases.push_back(std::move(c));
      continue;
    }
    ++i;
  }
  return cases;
}

class ScriptFile : public ::testing::TestWithParam<std::string> {};

TEST_P(ScriptFile, Runs) {
  fs::path file = fs::path(TSQL_SCRIPT_DIR) / GetParam();
  fs::path dir = fs::temp_directory_path() / ("tsql_script_" + std::to_string(getpid()) + "_" + fs::path(GetParam()).stem().string());
  fs::remove_all(dir);
  InstanceOptions options;
  options.serverName = "TEST";
  {
    std::string dataDir = (dir / "Data").string();
    auto instance = Instance::open(dataDir, options);
    std::map<std::string, std::unique_ptr<Session>> sessions;
    for (const Case& c : readCases(file)) {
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
      std::string actual = replaceAll(trimTrailingBlankLines(out.str()), dataDir, "$DATA");
      EXPECT_EQ(c.expected, actual) << file.string() << ":" << c.line << "\n" << c.sql;
    }
  }
  fs::remove_all(dir);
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
