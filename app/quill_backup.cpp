// quill backup create|list|restore|delete: backups of an account set from a
// shell, through the server's own calls and rules (files in the server's
// BackUp folder, named without a path).
//   quill backup create -d DB FILE [--title TEXT]
//   quill backup list
//   quill backup restore -d DB FILE      (the account set is overwritten)
//   quill backup delete FILE             (forgets it; the file stays)
// Exit status: 0 done, 1 refused or failed, 2 usage or no connection.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>

#include "app/cli_session.h"
#include "app/command.h"

namespace quill::app {
namespace {

// Built before this file registers the command (same translation unit, in
// order); the option text is a constant.
const std::string kBackupHelp =
    std::string(
        "  quill backup create [options] -d DB FILE [--title TEXT]\n"
        "  quill backup list [options]\n"
        "  quill backup restore [options] -d DB FILE\n"
        "  quill backup delete [options] FILE\n"
        "  FILE is a name in the server's backup folder; restore overwrites DB and ends\n"
        "  every other session in it (refused while other clients are connected).\n") +
    kConnectionHelp + "Exit status: 0 done, 1 refused or failed, 2 usage or no connection.\n";

int usage() {
  std::fprintf(stderr, "usage: quill backup create|list|restore|delete [options] ...\n%s", kBackupHelp.c_str());
  return 2;
}

struct Arguments {
  std::string action;
  rpc::ClientOptions connection;
  std::string database;
  std::string file;
  std::optional<std::string> title;
};

std::optional<Arguments> parse(int argc, char** argv) {
  if (argc < 2) return std::nullopt;
  Arguments a;
  a.action = argv[1];
  for (int i = 2; i < argc; ++i) {
    bool malformed = false;
    std::string word = argv[i];
    if (readConnectionOption(argc, argv, i, a.connection, malformed)) {
      if (malformed) return std::nullopt;
    } else if (word == "-d" && i + 1 < argc) {
      a.database = argv[++i];
    } else if (word == "--title" && i + 1 < argc) {
      a.title = argv[++i];
    } else if (word.rfind("-", 0) == 0 || !a.file.empty()) {
      return std::nullopt;
    } else {
      a.file = word;
    }
  }
  bool known = a.action == "create" || a.action == "list" || a.action == "restore" || a.action == "delete";
  bool needsDatabase = a.action == "create" || a.action == "restore";
  if (!known || needsDatabase == a.database.empty() || (a.action == "list") != a.file.empty()) return std::nullopt;
  if (a.title && a.action != "create") return std::nullopt;
  return a;
}

int refused(const char* what, int32_t code, const std::string& message = {}) {
  return printRefusal("backup", what, code, message);
}

// The catalogue's display name of a database; the name itself when none.
std::string titleOf(CliSession& s, const std::string& database) {
  for (const std::vector<Variant>& row : s.catalogue())
    if (row.size() >= 3 && !row[1].isNull() && row[1].toString() == database && !row[2].isNull())
      return row[2].toString();
  return database;
}

int create(CliSession& s, const Arguments& a) {
  s.connect();
  std::string title = a.title ? *a.title : titleOf(s, a.database);
  s.ok("ChangeDB", {Variant(a.database)});
  std::vector<Variant> v = s.ok("BackUpDataBase", {Variant(a.file), Variant(title), Variant(int32_t{0}), Variant()});
  int32_t code = v.at(1).toInt32();
  std::string message = v.at(2).toString();
  switch (code) {
    case 0:
      std::printf("backed up %s to %s\n", a.database.c_str(), a.file.c_str());
      return 0;
    case -1: return refused("refused: the name is taken or is no plain file name", code, message);
    case -2: return refused("refused: the server uses Windows authentication", code);
    default: return refused("failed", code, message);
  }
}

int restore(CliSession& s, const Arguments& a) {
  s.connect(a.database);
  // Counted as a connected client, as client programs are: the server
  // refuses while any other is connected.
  std::string guid = "{quill-" + std::to_string(getpid()) + "-" +
                     std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + "}";
  s.ok("NetConnect", {Variant(guid)});
  rpc::CallResult r = s.client().call("RestoreDataBase", {Variant(a.file)});
  // Whatever the outcome, this client leaves the count again.
  s.client().call("DisConnect", {Variant(guid), Variant(""), Variant("")});
  if (!r.ok) throw CallFailed{printFailure("RestoreDataBase", r)};
  const std::vector<Variant>& v = r.values;
  int32_t code = v.at(1).toInt32();
  std::string message = v.at(2).toString();
  switch (code) {
    case 0:
      std::printf("restored %s from %s\n", a.database.c_str(), a.file.c_str());
      return 0;
    case -1: return refused("refused: no such backup file", code, message);
    case -2: return refused("refused: the server uses Windows authentication", code);
    case -10: return refused("refused: other clients are connected", code);
    default: return refused("failed", code, message);
  }
}

int list(CliSession& s) {
  std::vector<Variant> v = s.ok("GetBackupInfo", {Variant()});
  if (!v.at(0).toBool()) return 0;
  std::printf("DATABASENAME\tZTNAME\tBACKUPNAME\tDATE\n");
  for (const Variant& row : v.at(1).rawArray()) {
    std::string line;
    for (const Variant& field : row.rawArray()) {
      if (!line.empty()) line.push_back('\t');
      line.append(field.toString());
    }
    std::printf("%s\n", line.c_str());
  }
  return 0;
}

int runBackup(int argc, char** argv) {
  std::optional<Arguments> a = parse(argc, argv);
  if (!a || !finishConnectionOptions(a->connection)) return usage();
  return runCalls([&] {
    CliSession session(a->connection);
    if (a->action == "create") return create(session, *a);
    if (a->action == "restore") return restore(session, *a);
    if (a->action == "list") return list(session);
    session.ok("DeleteBackup", {Variant(a->file)});
    std::printf("forgot %s\n", a->file.c_str());
    return 0;
  });
}

}  // namespace

QUILL_COMMAND_HELP("backup", "backup create|list|restore|delete [options] ...: backups of account sets", runBackup,
                   kBackupHelp.c_str());

}  // namespace quill::app
