// quillfzs: the application server.

#include <signal.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "core/allocator.h"
#include "core/error.h"
#include "host/server_host.h"
#include "host/startup.h"
#include "web/console_service.h"
#ifdef QUILL_HAVE_UI
#include "ui/display.h"
#include "ui/qt_front.h"
#endif

namespace {

// Whether this start serves clients with a window: not for --headless, nor
// for the runs that end at once (--set, --setup-demo, the registration
// switches), nor for the engine's TDS port alone (--tds-only).
bool wantsWindow(const quill::StartupOptions& options) {
  if (options.headless || options.setupDemo || options.tdsOnly || !options.setValues.empty()) return false;
  return options.mode == quill::StartMode::StandAlone || options.mode == quill::StartMode::Automation;
}

}  // namespace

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

  std::unique_ptr<quill::OperatorFront> front;
  if (wantsWindow(options)) {
#ifdef QUILL_HAVE_UI
    if (!quill::ui::displayAvailable()) {
      std::fprintf(stderr, "%s\n", quill::ui::kNoDisplayLine);
      return 2;
    }
    // The stop signals go to the server's signal thread, also from the
    // toolkit's threads: block them before the toolkit starts any.
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGHUP);
    sigaddset(&stops, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);
    front = quill::ui::makeQtFront(argc, argv);
#else
    std::fprintf(stderr, "quillfzs: this build has no window: start the server with --headless\n");
    return 2;
#endif
  }
  return quill::runQuillfzs(options, exePath, front.get(), quill::web::webConsoleStarter());
}
