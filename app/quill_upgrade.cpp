// quill upgrade: runs upgrade scripts of the server's Data folder on an
// account set through the server's UpdateData and shows the run's progress
// as GetUpdateSystemGuage reports it.
//   quill upgrade -d DB SCRIPT... [--timeout SECONDS]
// Exit status: 0 the run ended without error, 1 refused, failed or timed
// out, 2 usage or no connection.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/cli_session.h"
#include "app/command.h"

namespace quill::app {
namespace {

constexpr int32_t kRunning = -100;
constexpr auto kPollInterval = std::chrono::milliseconds(200);

// Built before this file registers the command (same translation unit, in
// order); the option text is a constant.
const std::string kUpgradeHelp =
    std::string(
        "  SCRIPT names Data/SCRIPT.sql of the server; the scripts run in this order.\n"
        "  --timeout  how long to wait for the run (default 3600 s)\n") +
    kConnectionHelp +
    "Exit status: 0 the run ended without error, 1 refused, failed or timed out,\n"
    "2 usage or no connection.\n";

int usage() {
  std::fprintf(stderr, "usage: quill upgrade [options] -d DB SCRIPT... [--timeout SECONDS]\n%s", kUpgradeHelp.c_str());
  return 2;
}

int runUpgrade(int argc, char** argv) {
  rpc::ClientOptions connection;
  std::string database;
  std::vector<std::string> scripts;
  int timeoutSeconds = 3600;
  for (int i = 1; i < argc; ++i) {
    bool malformed = false;
    std::string word = argv[i];
    if (readConnectionOption(argc, argv, i, connection, malformed)) {
      if (malformed) return usage();
    } else if (word == "-d" && i + 1 < argc) {
      database = argv[++i];
    } else if (word == "--timeout" && i + 1 < argc) {
      timeoutSeconds = std::atoi(argv[++i]);
      if (timeoutSeconds <= 0) return usage();
    } else if (word.rfind("-", 0) == 0) {
      return usage();
    } else {
      scripts.push_back(word);
    }
  }
  if (database.empty() || scripts.empty() || !finishConnectionOptions(connection)) return usage();
  std::string list;
  for (const std::string& s : scripts) list.append(list.empty() ? "" : ";").append(s);

  return runCalls([&] {
    CliSession session(connection);
    session.connect(database);
    std::vector<Variant> started = session.ok("UpdateData", {Variant(list)});
    int32_t index = started.at(1).toInt32();
    if (index == -100) {
      std::fprintf(stderr, "quill upgrade: refused (-100): a script is missing from the server's Data folder\n");
      return 1;
    }
    if (index < 0) {
      std::fprintf(stderr, "quill upgrade: refused (%d): the server has no batch runner for its database engine\n",
                   index);
      return 1;
    }
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    int32_t shownPosition = -1, shownTotal = -1;
    while (true) {
      std::vector<Variant> g =
          session.ok("GetUpdateSystemGuage", {Variant(int32_t{0}), Variant(int32_t{0}), Variant(int32_t{0}),
                                              Variant(""), Variant(index)});
      int32_t position = g.at(1).toInt32(), total = g.at(2).toInt32(), status = g.at(3).toInt32();
      if (position != shownPosition || total != shownTotal) {
        std::printf("progress %d/%d\n", position, total);
        std::fflush(stdout);
        shownPosition = position;
        shownTotal = total;
      }
      if (status == 0) {
        std::printf("upgraded %s: %d lines\n", database.c_str(), total);
        return 0;
      }
      if (status != kRunning) {
        std::fprintf(stderr, "quill upgrade: failed (%d) at line %d of %d: %s\n", status, position, total,
                     g.at(4).toString().c_str());
        return 1;
      }
      if (std::chrono::steady_clock::now() > until) {
        std::fprintf(stderr, "quill upgrade: no end after %d s (line %d of %d)\n", timeoutSeconds, position, total);
        return 1;
      }
      std::this_thread::sleep_for(kPollInterval);
    }
  });
}

}  // namespace

QUILL_COMMAND_HELP("upgrade", "upgrade [options] -d DB SCRIPT... [--timeout SECONDS]: run upgrade scripts with progress",
                   runUpgrade, kUpgradeHelp.c_str());

}  // namespace quill::app
