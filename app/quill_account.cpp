// quill account list|create|delete: the account-set catalogue from a shell,
// through the server's own calls (GetZT, CreateZT, DeleteZT) and rules.
//   quill account list
//   quill account create NAME [--title TEXT] [--template standard|demo | --from FILE]
//   quill account delete NAME
// create and delete need the server's SQL login and password
// (app/cli_session.h). Exit status: 0 done, 1 refused or failed, 2 usage or
// no connection.

#include <cstdio>
#include <optional>
#include <string>

#include "app/cli_session.h"
#include "app/command.h"
#include "core/ini_file.h"

namespace quill::app {
namespace {

// The code that CreateZT returns when the database already exists, held as a signed 32-bit value
// to match toInt32.
constexpr int32_t kDatabaseExists = static_cast<int32_t>(0x800A0C46u);

// Built before this file registers the command (same translation unit, in
// order); the option texts are constants.
const std::string kAccountHelp =
    std::string(
        "  quill account list [options]\n"
        "  quill account create [options] NAME [--title TEXT] [--template standard|demo | --from FILE]\n"
        "  quill account delete [options] NAME\n"
        "  NAME is the account set's database; --title its display name (default NAME);\n"
        "  --from restores a backup file on the server machine instead of a template.\n") +
    kConnectionHelp + kCredentialHelp + "Exit status: 0 done, 1 refused or failed, 2 usage or no connection.\n";

// Prints the full help with the usage and always returns exit status 2.
int usage() {
  std::fprintf(stderr, "usage: quill account list|create|delete [options] [NAME]\n%s", kAccountHelp.c_str());
  return 2;
}

// isDemo is the template value sent to CreateZT: 0 standard, 1 demo, 2 restore from fromFile. A
// later --template or --from overrides an earlier one.
struct Arguments {
  std::string action;
  rpc::ClientOptions connection;
  std::optional<std::string> login;
  bool passwordFromStdin = false;
  std::string name;
  std::optional<std::string> title;
  int32_t isDemo = 0;
  std::string fromFile;
};

// argv[1] is the action, and the remaining words may come in any order. Any usage error gives
// nothing, which runAccount turns into exit status 2.
std::optional<Arguments> parse(int argc, char** argv) {
  if (argc < 2) return std::nullopt;
  Arguments a;
  a.action = argv[1];
  for (int i = 2; i < argc; ++i) {
    bool malformed = false;
    std::string word = argv[i];
    auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= argc) return std::nullopt;
      return std::string(argv[++i]);
    };
    // Connection options are tried first and credential options only when those do not match; each
    // reader advances i itself, and a recognized option missing its value ends parsing.
    if (readConnectionOption(argc, argv, i, a.connection, malformed) ||
        readCredentialOption(argc, argv, i, a.login, a.passwordFromStdin, malformed)) {
      if (malformed) return std::nullopt;
    } else if (word == "--title") {
      a.title = value();
      if (!a.title) return std::nullopt;
    } else if (word == "--template") {
      std::optional<std::string> t = value();
      if (!t || (*t != "standard" && *t != "demo")) return std::nullopt;
      a.isDemo = *t == "demo" ? 1 : 0;
    } else if (word == "--from") {
      std::optional<std::string> f = value();
      if (!f) return std::nullopt;
      a.fromFile = *f;
      a.isDemo = 2;
    } else if (word.rfind("--", 0) == 0 || !a.name.empty()) {
      return std::nullopt;
    } else {
      a.name = word;
    }
  }
  bool needsName = a.action == "create" || a.action == "delete";
  // create and delete need a name and list must have none, so the check fails when the two sides
  // agree: 'list foo' gives false == false.
  if (needsName == a.name.empty()) return std::nullopt;
  // --title, --template and --from are only for create; --from counts here through isDemo being 2.
  if (a.action != "create" && (a.title || a.isDemo != 0)) return std::nullopt;
  // An unknown action is rejected only after the other checks.
  if (a.action != "list" && a.action != "create" && a.action != "delete") return std::nullopt;
  return a;
}

// Each catalogue row is printed as one line of tab-separated values, with null values left empty.
int list(CliSession& s) {
  for (const std::vector<Variant>& row : s.catalogue()) {
    std::string line;
    for (size_t i = 0; i < row.size(); ++i) {
      if (i) line.push_back('\t');
      line.append(row[i].isNull() ? std::string() : row[i].toString());
    }
    std::printf("%s\n", line.c_str());
  }
  return 0;
}

int refused(const char* what, int32_t code, const std::string& message = {}) {
  return printRefusal("account", what, code, message);
}

int create(CliSession& s, const Arguments& a, const SqlCredentials& c) {
  std::vector<Variant> v = s.ok("CreateZT", {Variant(c.login), Variant(c.password), Variant(a.title.value_or(a.name)),
                                             Variant(a.name), Variant(a.isDemo), Variant(a.fromFile)});
  // The reply holds the result code at index 1 and a message at index 2; at() throws when the
  // reply is shorter, and runCalls then gives exit status 2.
  int32_t code = v.at(1).toInt32();
  std::string message = v.at(2).toString();
  switch (code) {
    case 0:
      std::printf("created %s\n", a.name.c_str());
      return 0;
    case -1: return refused("refused: the login or password is not the server's", code);
    case -2: return refused("refused: the server uses Windows authentication", code);
    case kDatabaseExists: return refused("refused: a database of that name exists", code);
    // The server's message is printed only for codes that have no refusal text of their own.
    default: return refused("failed", code, message);
  }
}

int remove(CliSession& s, const Arguments& a, const SqlCredentials& c) {
  std::optional<int32_t> order;
  // The name is compared without regard to case against the catalogue's second column, and
  // DeleteZT takes the order number from the first column. With several matches, the last one
  // wins.
  for (const std::vector<Variant>& row : s.catalogue())
    if (row.size() >= 2 && !row[1].isNull() && equalsNoCase(row[1].toString(), a.name)) order = row[0].toInt32();
  if (!order) {
    std::fprintf(stderr, "quill account: %s is not in the catalogue\n", a.name.c_str());
    return 1;
  }
  std::vector<Variant> v =
      s.ok("DeleteZT", {Variant(c.login), Variant(c.password), Variant(*order), Variant(int32_t{0}), Variant(a.name)});
  int32_t code = v.at(1).toInt32();
  switch (code) {
    case 0:
      std::printf("deleted %s\n", a.name.c_str());
      return 0;
    case -1: return refused("refused: the login or password is not the server's", code);
    case -2: return refused("refused: the server uses Windows authentication", code);
    default: return refused("failed", code);
  }
}

int runAccount(int argc, char** argv) {
  std::optional<Arguments> a = parse(argc, argv);
  // A certificate without its key counts as a usage error, like a bad argument.
  if (!a || !finishConnectionOptions(a->connection)) return usage();
  return runCalls([&] {
    CliSession session(a->connection);
    session.connect();
    if (a->action == "list") return list(session);
    // Credentials are resolved only for create and delete, after connecting, because the default
    // login may come from the server.
    SqlCredentials credentials = resolveCredentials(session, a->login, a->passwordFromStdin);
    return a->action == "create" ? create(session, *a, credentials) : remove(session, *a, credentials);
  });
}

}  // namespace

// kAccountHelp is not changed after it is built, so the pointer kept by registerCommand stays
// valid.
QUILL_COMMAND_HELP("account", "account list|create|delete [options] [NAME]: the account sets", runAccount,
                   kAccountHelp.c_str());

}  // namespace quill::app
