#pragma once
// The running server process: everything from the single-instance guard to
// the last line of the log. Runs on the main thread.

#include "host/startup.h"

namespace quill {

// Returns the process exit status.
int runQuillfzs(const StartupOptions& options, const std::string& executablePath);

}  // namespace quill
