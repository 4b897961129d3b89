// quill: the command-line client. `quill <command> ...`; the commands are the
// app/quill_*.cpp files of this folder.

#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "app/command.h"

namespace quill::app {
namespace {

std::map<std::string, CommandInfo>& commands() {
  static std::map<std::string, CommandInfo> table;
  return table;
}

int usage() {
  std::fprintf(stderr, "usage: quill <command> [arguments]\n\ncommands:\n");
  for (const auto& [name, info] : commands()) std::fprintf(stderr, "  %s\n", info.usage);
  return 2;
}

}  // namespace

bool registerCommand(const CommandInfo& info) {
  commands()[info.name] = info;
  return true;
}

}  // namespace quill::app

int main(int argc, char** argv) {
  using namespace quill::app;
  if (argc < 2 || !std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h")) return usage();
  auto it = commands().find(argv[1]);
  if (it == commands().end()) {
    std::fprintf(stderr, "quill: unknown command '%s'\n", argv[1]);
    return usage();
  }
  return it->second.run(argc - 1, argv + 1);
}
