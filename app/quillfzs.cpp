// quillfzs: the application server.

#include <signal.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "core/allocator.h"
#include "core/error.h"
#include "host/server_host.h"
#include "host/startup.h"

int main(int argc, char** argv) {
  quill::keepFreedMemoryForReuse();
  signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> args(argv + 1, argv + argc);
  quill::StartupOptions options;
  try {
    options = quill::parseCommandLine(args);
  } catch (const quill::QuillError& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 2;
  }
  if (options.help || options.version) {
    std::fputs(options.help ? quill::usageText().c_str() : quill::versionText().c_str(), stdout);
    return 0;
  }
  char exe[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  std::string exePath = n > 0 ? std::string(exe, static_cast<size_t>(n)) : std::string(argv[0]);
  return quill::runQuillfzs(options, exePath);
}
