#pragma once
// Sub-commands of the `quill` command-line client. Each sub-command lives in
// its own app/quill_<name>.cpp and registers itself with QUILL_COMMAND.

namespace quill::app {

using CommandFn = int (*)(int argc, char** argv);  // argv[0] is the sub-command

struct CommandInfo {
  const char* name;
  const char* usage;
  CommandFn run;
};

bool registerCommand(const CommandInfo& info);

}  // namespace quill::app

#define QUILL_COMMAND_CAT2(a, b) a##b
#define QUILL_COMMAND_CAT(a, b) QUILL_COMMAND_CAT2(a, b)
#define QUILL_COMMAND(name, usage, fn)                                       \
  static const bool QUILL_COMMAND_CAT(quillCommandRegistered, __LINE__) = \
      ::quill::app::registerCommand({name, usage, fn})
