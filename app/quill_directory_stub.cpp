// quill directory-stub: a stand-in directory server that answers the
// registration exchange, to try a server's registration without the real
// directory service.

#include <signal.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "app/command.h"
#include "core/encoding.h"
#include "remote/directory_stub.h"

namespace quill::app {
namespace {

// Shown after "usage: quill" when an argument is not understood, and registered as the command's
// summary.
const char* kUsage = "directory-stub [--port N] [--bind ADDR] [--reply TEXT | --silent]";

int run(int argc, char** argv) {
  int port = 2828;
  std::string bind = "127.0.0.1";
  std::string reply = "{@OK}";
  bool silent = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    bool hasValue = i + 1 < argc;
    if (arg == "--port" && hasValue) {
      // atoi turns text that is not a number into 0, so the range check below only rejects
      // negative values and values above 65535.
      port = std::atoi(argv[++i]);
    } else if (arg == "--bind" && hasValue) {
      bind = argv[++i];
    } else if (arg == "--reply" && hasValue) {
      reply = argv[++i];
    } else if (arg == "--silent") {
      silent = true;
    } else {
      std::fprintf(stderr, "usage: quill %s\n", kUsage);
      return 2;
    }
  }
  if (port < 0 || port > 65535) {
    std::fprintf(stderr, "quill directory-stub: invalid port %d\n", port);
    return 2;
  }
  // SIGINT and SIGTERM are blocked before the stub is built, so any thread it starts inherits the
  // mask and the signal is left for the sigwait below.
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGINT);
  sigaddset(&stops, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stops, nullptr);
  try {
    remote::DirectoryStub stub(utf8ToNarrow(reply), static_cast<uint16_t>(port), bind);
    stub.setSilent(silent);
    std::printf("directory stub on %s port %u, %s\n", bind.c_str(), static_cast<unsigned>(stub.port()),
                silent ? "silent" : ("reply " + reply).c_str());
    std::fflush(stdout);
    int sig = 0;
    // Blocks until SIGINT or SIGTERM arrives; only then are the requests the stub collected
    // printed, converted back to UTF-8.
    sigwait(&stops, &sig);
    for (const std::string& request : stub.requests()) std::printf("request %s\n", narrowToUtf8(request).c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quill directory-stub: %s\n", e.what());
    return 1;
  }
  return 0;
}

}  // namespace

QUILL_COMMAND("directory-stub", kUsage, run);

}  // namespace quill::app
