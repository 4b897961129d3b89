#pragma once
// Test helper: the reader of the `.test` case files every script suite uses
// (the engine's tests/tsql/scripts, the account sets' tests/sql/scripts).
// A file is a list of cases that run in order and share state:
//
//   run NAME                 one batch; NAME says in one line what it shows
//   run script NAME          the text split at GO lines
//   <T-SQL>
//   ----
//   <expected output, as `quill sql` prints it>
//
// Directives between cases apply to the cases after them:
//   session NAME [DB]        switch to (or open) another session
//   login NAME PASSWORD      the next session opens with this SQL login
//   load PATH                a script file run before the next case only
// Lines starting with "#" between cases are comments; the comments and
// blank lines before the next directive are no part of the expected output.
// A failure names the case by its file, line and NAME.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace quill::testing {

struct ScriptCase {
  int line = 0;  // of its "run" line
  std::string name;  // may be empty in files older than names
  bool script = false;
  std::string sql;
  std::string expected;
  std::string session = "main";
  std::string database;  // of `session NAME DB`
  std::string login, password;
  std::vector<std::string> loads;
};

// "file:line NAME" for a failure's message.
inline std::string describeCase(const std::filesystem::path& file, const ScriptCase& c) {
  return file.string() + ":" + std::to_string(c.line) + (c.name.empty() ? "" : " " + c.name);
}

inline bool isScriptDirective(const std::string& line) {
  for (const char* d : {"run", "session", "login", "load"}) {
    std::string word(d);
    if (line == word || line.rfind(word + " ", 0) == 0) return true;
  }
  return false;
}

inline std::string withoutTrailingBlanks(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

inline std::vector<ScriptCase> readScriptCases(const std::filesystem::path& file) {
  std::ifstream in(file);
  if (!in) throw std::runtime_error("cannot read " + file.string());
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) {
    if (!l.empty() && l.back() == '\r') l.pop_back();
    lines.push_back(l);
  }
  std::vector<ScriptCase> cases;
  ScriptCase next;  // the directives so far
  for (size_t i = 0; i < lines.size();) {
    const std::string& l = lines[i];
    if (l.rfind("session ", 0) == 0) {
      std::istringstream ss(l.substr(8));
      next.database.clear();
      ss >> next.session >> next.database;
      ++i;
    } else if (l.rfind("login ", 0) == 0) {
      std::istringstream ss(l.substr(6));
      ss >> next.login >> next.password;
      ++i;
    } else if (l.rfind("load ", 0) == 0) {
      next.loads.push_back(l.substr(5));
      ++i;
    } else if (l == "run" || l.rfind("run ", 0) == 0) {
      ScriptCase c = next;
      next.loads.clear();
      c.line = static_cast<int>(i + 1);
      std::string rest = l.size() > 4 ? l.substr(4) : "";
      if (rest == "script" || rest.rfind("script ", 0) == 0) {
        c.script = true;
        rest = rest.size() > 7 ? rest.substr(7) : "";
      }
      c.name = withoutTrailingBlanks(rest);
      for (++i; i < lines.size() && lines[i] != "----"; ++i) c.sql += lines[i] + "\n";
      std::vector<std::string> expected;
      for (++i; i < lines.size() && !isScriptDirective(lines[i]); ++i) expected.push_back(lines[i]);
      while (!expected.empty() && (expected.back().empty() || expected.back()[0] == '#')) expected.pop_back();
      for (const std::string& x : expected) c.expected += x + "\n";
      c.expected = withoutTrailingBlanks(c.expected);
      cases.push_back(std::move(c));
    } else {
      ++i;
    }
  }
  return cases;
}

}  // namespace quill::testing
