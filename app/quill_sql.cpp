// quill sql: runs T-SQL on the embedded instance of a server home, the way
// `sqlcmd -W -s "|"` runs it on SQL Server.

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "app/command.h"
#include "host/config.h"
#include "tsql/home.h"
#include "tsql/instance.h"
#include "tsql/script.h"

namespace quill::app {
namespace {

int usage() {
  std::fprintf(stderr,
               "usage: quill sql [--home DIR] [-d DB] [-U LOGIN -P PASSWORD] [-i FILE | -Q TEXT]\n"
               "  Without -U the tool connects as the server process does (integrated security).\n");
  return 2;
}

int runSql(int argc, char** argv) {
  std::string home, database = "master", login, password, file, query;
  bool haveQuery = false, havePassword = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) throw std::invalid_argument(a);
      return argv[++i];
    };
    try {
      if (a == "--home") home = value();
      else if (a == "-d") database = value();
      else if (a == "-U") login = value();
      else if (a == "-P") password = value(), havePassword = true;
      else if (a == "-i") file = value();
      else if (a == "-Q") query = value(), haveQuery = true;
      else return usage();
    } catch (const std::invalid_argument&) {
      return usage();
    }
  }
  if (file.empty() == !haveQuery) return usage();
  if (!login.empty() && !havePassword) return usage();
  if (home.empty()) home = programFolder();
  std::string script;
  if (!file.empty()) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "quill sql: cannot read %s\n", file.c_str());
      return 1;
    }
    std::ostringstream ss;
    ss << in.rdbuf();
    script = ss.str();
  } else {
    script = query;
  }
  std::string server;
  try {
    std::string notice;
    std::shared_ptr<tsql::Instance> instance = tsql::openHomeInstance(home, &notice);
    if (!notice.empty()) std::fprintf(stderr, "%s\n", notice.c_str());
    server = instance->serverName();
    tsql::Credentials cred;
    if (login.empty()) {
      cred.integrated = true;
    } else {
      cred.login = login;
      cred.password = password;
    }
    cred.programName = "quill sql";
    auto session = instance->connect(cred, database);
    tsql::SqlcmdPrinter printer(std::cout, instance->serverName());
    std::vector<tsql::ScriptBatch> batches = haveQuery ? std::vector<tsql::ScriptBatch>{{script, 1}} : tsql::splitBatches(script);
    for (const auto& b : batches) {
      bool blank = b.text.find_first_not_of(" \t\r\n") == std::string::npos;
      if (blank) continue;
      printer.setLineOffset(b.firstLine - 1);
      session->execute(b.text, printer);
    }
    std::cout.flush();
    return printer.errors() > 0 ? 1 : 0;
  } catch (const tsql::SqlException& e) {
    std::cout.flush();
    const tsql::SqlError& err = e.error();
    std::printf("Msg %d, Level %d, State %d, Server %s, Line %d\n%s\n", err.number, err.severity, err.state,
                server.c_str(), err.line, err.message.c_str());
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quill sql: %s\n", e.what());
    return 1;
  }
}

}  // namespace
}  // namespace quill::app

QUILL_COMMAND("sql", "sql [--home DIR] [-d DB] [-U LOGIN -P PASSWORD] [-i FILE | -Q TEXT]", quill::app::runSql);
