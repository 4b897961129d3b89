#pragma once
// Sub-commands of the `quill` command-line client. Each sub-command lives in
// its own app/quill_<name>.cpp and registers itself with QUILL_COMMAND (or
// QUILL_COMMAND_HELP with a longer help text). `quill <name> --help` prints
// the usage and the help on standard output and exits 0 without running
// the command.

namespace quill::app {

using CommandFn = int (*)(int argc, char** argv);  // argv[0] is the sub-command

struct CommandInfo {
  const char* name;
  const char* usage;  // one line, after "quill "
  CommandFn run;
  const char* help = nullptr;  // what `quill <name> --help` adds to the usage
};

bool registerCommand(const CommandInfo& info);

}  // namespace quill::app

#define QUILL_COMMAND_CAT2(a, b) a##b
#define QUILL_COMMAND_CAT(a, b) QUILL_COMMAND_CAT2(a, b)
#define QUILL_COMMAND(name, usage, fn)                                       \
  static const bool QUILL_COMMAND_CAT(quillCommandRegistered, __LINE__) = \
      ::quill::app::registerCommand({name, usage, fn})
#define QUILL_COMMAND_HELP(name, usage, fn, help)                            \
  static const bool QUILL_COMMAND_CAT(quillCommandRegistered, __LINE__) = \
      ::quill::app::registerCommand({name, usage, fn, help})
