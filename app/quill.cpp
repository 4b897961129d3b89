// quill: the command-line client. `quill <command> ...`; the commands are the
// app/quill_*.cpp files of this folder.

#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "app/command.h"
#include "host/config.h"

namespace quill::app {
namespace {

// A function-local static, so the map exists whenever a QUILL_COMMAND initializer in another file
// calls registerCommand during static initialization, whatever order those files run in.
std::map<std::string, CommandInfo>& commands() {
  static std::map<std::string, CommandInfo> table;
  return table;
}

void printUsage(FILE* to) {
  std::fprintf(to, "usage: quill <command> [arguments]\n       quill <command> --help\n\ncommands:\n");
  for (const auto& [name, info] : commands()) std::fprintf(to, "  %s\n", info.usage);
}

}  // namespace

// A later command of the same name replaces the earlier one; the result is always true so the
// macro can use it to initialize a static.
bool registerCommand(const CommandInfo& info) {
  commands()[info.name] = info;
  return true;
}

}  // namespace quill::app

int main(int argc, char** argv) {
  using namespace quill::app;
  if (argc < 2) {
    printUsage(stderr);
    return 2;
  }
  if (!std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h")) {
    printUsage(stdout);
    return 0;
  }
  if (!std::strcmp(argv[1], "--version")) {
    std::printf("quill %s\n", quill::buildText().c_str());
    return 0;
  }
  auto it = commands().find(argv[1]);
  if (it == commands().end()) {
    std::fprintf(stderr, "quill: unknown command '%s'\n", argv[1]);
    printUsage(stderr);
    return 2;
  }
  // --help is honoured only as the word directly after the command name.
  if (argc >= 3 && !std::strcmp(argv[2], "--help")) {
    std::printf("usage: quill %s\n", it->second.usage);
    if (it->second.help) std::printf("\n%s", it->second.help);
    return 0;
  }
  // The command sees its own name as argv[0].
  return it->second.run(argc - 1, argv + 1);
}
